// The fake agent's install questions and its answer to the client's
// answers: final answers are accepted (200 "{}"); others get the form back
// (201) with the answers filled in, so that a client which fills in what is
// missing sees nothing missing and waits for the user.
#pragma once

#include <string>
#include <string_view>

namespace FakeAgent {

struct FormReply {
  int status = 200;
  std::string body;
};

// The form for a fresh install of `uid`, with "response_uri" = `answerPath`.
std::string InstallFormBody(const std::string& answerPath);

// The reply to an answers body; a body that is not a JSON object is
// answered 400.
FormReply AnswerInstallForm(std::string_view answers);

}  // namespace FakeAgent
