/*
 * Renders an exception as one line of text: the stream operator goes through PrintException, which
 * picks the prefix and code formatter by IsAgentError and leaves the braces to
 * PrintExceptionDetails.
 */
#include "bootstrapper/errors/exceptions.h"

#include "bootstrapper/errors/error_codes.h"

namespace Bootstrapper {

bool BootstrapperException::IsAgentError() const {
  // Both halves count: code 1000 with agent code 0 prints as a setup error.
  return code_ == AgentException::kCode && agentCode_ != 0;
}

void PrintExceptionDetails(std::ostream& out, const ExceptionDetails& details) {
  out << '{';
  bool first = true;
  for (const auto& entry : details) {
    if (!first) out << ',';
    first = false;
    out << entry.first << '=' << entry.second;
  }
  out << '}';
}

void PrintException(std::ostream& out, const BootstrapperException& e) {
  if (e.IsAgentError()) {
    out << "AgentException(code=" << FormatAgentErrorCode(e.GetAgentCode());
  } else {
    out << "BootstrapperException(code=" << FormatBootstrapperErrorCode(e.GetCode());
  }
  out << ", details=";
  PrintExceptionDetails(out, e.GetDetails());
  out << ')';
}

std::ostream& operator<<(std::ostream& out, const BootstrapperException& e) {
  PrintException(out, e);
  return out;
}

}  // namespace Bootstrapper
