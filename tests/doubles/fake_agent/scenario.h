// The fake agent's script: which reply each request gets. A scenario is a
// JSON document; its rules come first, then (unless "defaults" is false) the
// built-in rules that answer as an agent with one installed, current game.
//
//   {"uid": "u4", "port": 0, "user_id": "S-1-...", "authorization": "...",
//    "version": "1.0.0.42", "check_token": true, "exit_on_delete": true,
//    "idle_timeout_ms": 300000, "stall_limit_ms": 600000, "defaults": true,
//    "rules": [{"method": "GET", "path": "/game/*",
//               "replies": [{"status": 503, "once": true},
//                           {"status": 200, "body": {...}, "delay_ms": 20}]}]}
//
// A rule matches a method ("*" or absent: any) and a path pattern ('*'
// stands for any run of characters, matched against the whole path), and,
// when it names one with "after", only once a reply with that "mark" was
// sent (a scenario's state: "installed" after the last install poll). Its
// replies are used in order: a reply marked "once" answers one request and is
// then used up; any other reply answers every later request. A rule whose
// replies are all used up no longer matches. A reply has "status" (200),
// "body" (text, or a JSON object written out; "{}"), "handshake" (the body
// is the handshake document), "answers_form" (install answers: accepted with
// 200 when final, else 201 with the form echoing them), "delay_ms", "drop"
// (close the connection without an answer), "stall" (hold the connection
// unanswered, then close it after "stall_limit_ms" or when the fake ends),
// "mark" (sets a mark for rules with "after"), "exit" (the fake dies at
// once, without answering, exit code 4: an agent that crashes in the middle
// of an operation). With "stay_dead": true a fake that died that way leaves
// Agent.dead beside itself, and a fake started beside that file ends at once
// (code 3) without serving: an agent that cannot be started again.
//
// Scenario files for whole-program runs are in scenarios/ (copied beside
// Agent.exe into scenarios/, named by VOIDMARCH_FAKE_AGENT_SCENARIOS):
//   install.json           the game is not installed: POST /install answers 201
//                          with the form, the answers are echoed until final,
//                          then polls go 1001, 1001, 1003 to 1004 (300 ms
//                          apart) and the game record says installed after.
//   update.json            installed but out of date (record and version
//                          check say not playable); POST /update polls 25, 50,
//                          75 % then 1004, after which both say playable.
//   repair.json            POST /repair polls 30, 60 % then 1004.
//   register.json          POST /register waits once (1008), then 1009 with
//                          "result_uri".
//   uninstall.json         DELETE /game/<uid> polls until "uninstall_complete",
//                          then the game record answers 404.
//   unauthorized-once.json checks the token; the first GET /game/<uid> is
//                          answered 401 all the same (a token gone stale).
//   dies-mid-update.json   an update whose second poll kills the agent, which
//                          stays dead when started again (the run must end on
//                          an agent error).
//   slow-update.json       an update that stays at 10 % (each poll answered
//                          after 200 ms) until its job is deleted: a user who
//                          closes the window cancels it at the agent.
//   hangs-mid-update.json  an update whose second poll is never answered (an
//                          agent that hangs); a DELETE of the job is answered.
//
// Paths and bodies may name ${uid} and ${install_form} (the first install
// questions, with "response_uri" "/install/<uid>/1"), filled in when the
// scenario is read; bodies may also name ${pid}, ${port}, ${user_id},
// ${authorization}, ${version} and ${session}, filled in when the reply is
// sent.
#pragma once

#include <stdint.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace FakeAgent {

struct Reply {
  int status = 200;
  std::string body = "{}";
  bool handshake = false;
  bool answersForm = false;
  uint32_t delayMs = 0;
  bool drop = false;
  bool stall = false;
  bool once = false;
  std::string mark;  // set once this reply was chosen
  bool exit = false;
};

struct Rule {
  std::string method;  // empty: any method
  std::string path;    // pattern, ${uid} already filled in
  std::string after;   // empty, or the mark the rule waits for
  std::vector<Reply> replies;
};

struct Scenario {
  std::string uid = "u4";
  std::optional<int> port;
  std::optional<std::string> userId;
  std::optional<std::string> authorization;
  std::optional<std::string> version;
  bool checkToken = false;
  bool exitOnDelete = false;
  uint32_t idleTimeoutMs = 300000;  // 0: no idle time-out
  uint32_t stallLimitMs = 600000;
  bool stayDead = false;
  std::vector<Rule> rules;
};

// Reads a scenario (an empty text is the default scenario). Returns false
// with a message naming the fault when the text is not a valid scenario.
bool ParseScenario(std::string_view text, Scenario& out, std::string& error);

// Whole-string match of `pattern` ('*' = any run of characters) on `text`.
bool MatchPattern(std::string_view pattern, std::string_view text);

// Replaces every ${name} of `values` in `text`; unknown names stay as written.
std::string ExpandNames(std::string_view text,
                        const std::vector<std::pair<std::string, std::string>>& values);

// The rules of a scenario with the state of their sequences. Thread-safe.
class ReplyTable {
 public:
  explicit ReplyTable(std::vector<Rule> rules)
      : rules_(std::move(rules)), next_(rules_.size(), 0) {}

  // The reply for a request, or nothing when no rule matches; sets the
  // reply's mark.
  std::optional<Reply> Take(std::string_view method, std::string_view path);

 private:
  std::mutex lock_;
  std::vector<Rule> rules_;
  std::vector<size_t> next_;  // per rule: index of its current reply
  std::vector<std::string> marks_;
};

}  // namespace FakeAgent
