// Child runs of a test program: a test starts its own program again in a named
// child mode, so that process-wide behaviour (exit hooks, TLS callbacks,
// module shutdown) is observed from outside.
#pragma once

#include <string>
#include <vector>

namespace TestSupport {

using ChildMain = int (*)(const std::vector<std::wstring>& args);

// Registers a child mode; used through TEST_CHILD at namespace scope.
struct ChildRegistrar {
  ChildRegistrar(const char* name, ChildMain main);
};

// Runs the current test program as child `name` with `args` (each passed as
// one argument, quoted by the Windows rules) and waits up to `timeoutMs`.
// Returns the child's exit code, or -1 when it could not be started or timed
// out (then it is terminated). Standard output and error of the child are
// captured into `output` when it is not null.
int RunChild(const char* name, const std::vector<std::wstring>& args = {},
             std::string* output = nullptr, unsigned timeoutMs = 60000);

// The same with another copy of the test program at `program` (for example
// one whose resources or certificate table a test changed).
int RunChildOf(const std::wstring& program, const char* name,
               const std::vector<std::wstring>& args = {}, std::string* output = nullptr,
               unsigned timeoutMs = 60000);

// Dispatches to a registered child when the command line asks for one.
// Returns true and sets `exitCode` when it ran a child.
bool RunChildIfRequested(int* exitCode);

}  // namespace TestSupport

#define TEST_CHILD(name)                                                               \
  static int name##_ChildMain(const std::vector<std::wstring>& args);                  \
  static ::TestSupport::ChildRegistrar name##_ChildRegistrar(#name, name##_ChildMain); \
  static int name##_ChildMain(const std::vector<std::wstring>& args)
