// The setup's failures: an error code with named details that fill the
// placeholders of its message. Values: thrown, caught by reference, copied.
// `what` keeps the standard behaviour; no message text is stored.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <ostream>
#include <string>

namespace Bootstrapper {

// Detail name -> text, in byte-wise order of the names.
using ExceptionDetails = std::map<std::string, std::string>;

class BootstrapperException : public std::exception {
 public:
  explicit BootstrapperException(int32_t code, ExceptionDetails details = {})
      : code_(code), details_(std::move(details)) {}

  int32_t GetCode() const { return code_; }
  // 0 unless the exception came from the agent (code 1000).
  int32_t GetAgentCode() const { return agentCode_; }
  const ExceptionDetails& GetDetails() const { return details_; }
  bool IsFatal() const { return fatal_; }

  // Whether it names an agent code: code 1000 with a non-zero agent code.
  bool IsAgentError() const;

 protected:
  BootstrapperException(int32_t code, int32_t agentCode, ExceptionDetails details, bool fatal)
      : code_(code), agentCode_(agentCode), details_(std::move(details)), fatal_(fatal) {}

 private:
  int32_t code_;
  int32_t agentCode_ = 0;
  ExceptionDetails details_;
  bool fatal_ = false;
};

// A failure the agent reported, under setup code 1000.
class AgentException : public BootstrapperException {
 public:
  static constexpr int32_t kCode = 1000;
  explicit AgentException(int32_t agentCode, ExceptionDetails details = {})
      : BootstrapperException(kCode, agentCode, std::move(details), false) {}
};

// The setup's own conditions, which may be fatal.
class NativeException : public BootstrapperException {
 public:
  NativeException(int32_t code, ExceptionDetails details, bool fatal)
      : BootstrapperException(code, 0, std::move(details), fatal) {}
};

// "{a=1,b=2}" in key order; "{}" when empty.
void PrintExceptionDetails(std::ostream& out, const ExceptionDetails& details);

// The log form: "AgentException(code=KWQGMVAGT00000A2A, details={...})" for
// an agent error, else "BootstrapperException(code=KWQGMVBTS0000000C,
// details={...})".
void PrintException(std::ostream& out, const BootstrapperException& e);

std::ostream& operator<<(std::ostream& out, const BootstrapperException& e);

}  // namespace Bootstrapper
