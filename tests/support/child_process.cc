/*
 * Starts a test program again as a child and, inside that child, picks the function to run.
 * Registrars fill a map from names to functions; RunChildOf puts the flag with the name in front
 * of the other arguments, and RunChildIfRequested in the new process parses them back and calls
 * the function. The child's program must therefore call RunChildIfRequested, and must have
 * registered the same name.
 */
#include "tests/support/child_process.h"

#include <map>

#include "core/process/launch.h"
#include "core/system/text.h"
#include "core/base/win32.h"

#include <shellapi.h>

namespace TestSupport {
namespace {

// A function-local static exists from its first use, so registrars in different source files can
// run in any order.
std::map<std::string, ChildMain>& Registry() {
  static std::map<std::string, ChildMain> registry;
  return registry;
}

const wchar_t kChildFlag[] = L"--test-child=";

}  // namespace

ChildRegistrar::ChildRegistrar(const char* name, ChildMain main) { Registry()[name] = main; }

int RunChild(const char* name, const std::vector<std::wstring>& args, std::string* output,
             unsigned timeoutMs) {
  wchar_t self[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, self, sizeof self / sizeof self[0]);
  // A result equal to the buffer size means that the path was cut off.
  if (n == 0 || n >= sizeof self / sizeof self[0]) return -1;
  return RunChildOf(self, name, args, output, timeoutMs);
}

int RunChildOf(const std::wstring& program, const char* name, const std::vector<std::wstring>& args,
               std::string* output, unsigned timeoutMs) {
  std::vector<std::string> all = {Korvath::System::ToUtf8(program),
                                  Korvath::System::ToUtf8(kChildFlag) + name};
  for (const auto& a : args) all.push_back(Korvath::System::ToUtf8(a));
  std::wstring cmd;
  if (!Korvath::System::ToUtf16(Korvath::Process::QuoteArguments(all), &cmd)) return -1;

  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (output && !CreatePipe(&readEnd, &writeEnd, &sa, 0)) return -1;
  // The child should inherit only the write end.
  if (readEnd) SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW si = {};
  si.cb = sizeof si;
  if (output) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may change the command line in place, so it gets a writable, zero-terminated
  // copy.
  std::vector<wchar_t> buf(cmd.begin(), cmd.end());
  buf.push_back(0);
  BOOL ok = CreateProcessW(program.c_str(), buf.data(), nullptr, nullptr, output != nullptr, 0,
                           nullptr, nullptr, &si, &pi);
  // While the parent holds a write end, the read loop below would never see the end of the pipe.
  if (writeEnd) CloseHandle(writeEnd);
  if (!ok) {
    if (readEnd) CloseHandle(readEnd);
    return -1;
  }
  if (output) {
    char chunk[4096];
    DWORD got = 0;
    // Output is drained before the wait, because a child facing a full pipe would block and not
    // exit.
    while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0)
      output->append(chunk, got);
    CloseHandle(readEnd);
  }
  int code = -1;
  if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0) {
    DWORD exit = 0;
    GetExitCodeProcess(pi.hProcess, &exit);
    code = static_cast<int>(exit);
  } else {
    TerminateProcess(pi.hProcess, 1);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

bool RunChildIfRequested(int* exitCode) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return false;
  bool ran = false;
  const size_t flagLen = wcslen(kChildFlag);
  if (argc >= 2 && wcsncmp(argv[1], kChildFlag, flagLen) == 0) {
    std::string name;
    for (const wchar_t* p = argv[1] + flagLen; *p; ++p) name.push_back(static_cast<char>(*p));
    std::vector<std::wstring> args(argv + 2, argv + argc);
    // An unknown name still counts as a child run, with exit code 125.
    auto it = Registry().find(name);
    *exitCode = it == Registry().end() ? 125 : it->second(args);
    ran = true;
  }
  LocalFree(argv);
  return ran;
}

}  // namespace TestSupport
