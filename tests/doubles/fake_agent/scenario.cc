/*
 * Turns a JSON scenario into an ordered list of rules and picks the reply for each request from
 * it. ParseScenario reads the settings, then the document's own rules, then appends the built-in
 * ones through the same ReadRules; that order alone gives the scenario's rules precedence.
 * ReplyTable::Take walks the list from the front, the first rule that fits wins, and the used-up
 * replies and marks change under its lock. The reading helpers report a fault by returning false
 * with a message.
 */
#include "tests/doubles/fake_agent/scenario.h"

#include <algorithm>

#include "contrib/cajun/json/elements.h"
#include "contrib/cajun/json/getters.h"
#include "contrib/cajun/json/reader.h"
#include "contrib/cajun/json/writer.h"
#include "tests/doubles/fake_agent/install_form.h"

namespace FakeAgent {
namespace {

// An agent with one installed, current game: every request of the setup's
// usual road gets an answer that lets it move on. Unknown endpoints get 200
// "{}", never 404, which a client would take as "start over".
constexpr char kDefaultRules[] = R"({"rules": [
 {"method": "GET", "path": "/agent", "replies": [{"handshake": true}]},
 {"method": "POST", "path": "/agent", "replies": [{"body": "{}"}]},
 {"method": "DELETE", "path": "/agent", "replies": [{"body": "{}"}]},
 {"method": "GET", "path": "/game",
  "replies": [{"body": "{\"${uid}\": {\"link\": \"/game/${uid}\"}}"}]},
 {"method": "GET", "path": "/game/${uid}",
  "replies": [{"body": "{\"playable\": true, \"download_complete\": true, \"patch_application_complete\": true, \"update_method\": \"patch on demand\", \"install_dir\": \"C:/Games/Voidmarch\", \"local_version\": \"1.2.0.12345\", \"current_version\": 12345, \"selected_locale\": \"enUS\", \"operations\": []}"}]},
 {"method": "GET", "path": "/game/*", "replies": [{"status": 404, "body": "{}"}]},
 {"method": "POST", "path": "/version",
  "replies": [{"body": "{\"response_uri\": \"/version/${uid}/1\"}"}]},
 {"method": "GET", "path": "/version/*",
  "replies": [{"body": "{\"state\": 1004, \"playable\": true, \"needs_rebase\": false, \"local_version\": \"1.2.0.12345\", \"current_version\": 12345}"}]},
 {"method": "POST", "path": "/update",
  "replies": [{"body": "{\"response_uri\": \"/update/${uid}/1\"}"}]},
 {"method": "GET", "path": "/update/*", "replies": [{"body": "{\"state\": 1004, \"progress\": 1.0}"}]},
 {"method": "POST", "path": "/install", "replies": [{"status": 201, "body": "${install_form}"}]},
 {"method": "POST", "path": "/install/*", "replies": [{"answers_form": true}]},
 {"method": "GET", "path": "/install/*", "replies": [{"body": "{\"state\": 1004, \"progress\": 1.0}"}]},
 {"method": "POST", "path": "/repair",
  "replies": [{"body": "{\"response_uri\": \"/repair/${uid}/1\"}"}]},
 {"method": "GET", "path": "/repair/*", "replies": [{"body": "{\"state\": 1004, \"progress\": 1.0}"}]},
 {"method": "POST", "path": "/gamesession",
  "replies": [{"body": "{\"response_uri\": \"/gamesession/${uid}/1\"}"}]},
 {"method": "GET", "path": "/gamesession/*", "replies": [{"body": "{}"}]},
 {"path": "*", "replies": [{"body": "{}"}]}
]})";

// Gives back false so that a caller can set the message and leave in one return statement.
bool Fail(std::string& error, const std::string& message) {
  error = message;
  return false;
}

// An absent member counts as success and leaves `out` alone, so whatever the caller put there
// beforehand is the default.
bool ReadUnsigned(const json::Object& object, const char* name, uint32_t& out, std::string& error) {
  auto it = object.Find(name);
  if (it == object.End()) return true;
  if (!it->element.IsNumber()) return Fail(error, std::string("\"") + name + "\" is not a number");
  double value = it->element.CastToNumber().Value();
  // Written as a negation so that NaN is refused too. The check has to precede the cast, since
  // converting a double outside the range of uint32_t is undefined; a fraction is cut off, so 1.9
  // gives 1.
  if (!(value >= 0 && value <= 4294967295.0))
    return Fail(error, std::string("\"") + name + "\" is out of range");
  out = static_cast<uint32_t>(value);
  return true;
}

// An absent member leaves the optional empty, which keeps "not given" apart from a given empty
// string.
bool ReadOptionalString(const json::Object& object, const char* name,
                        std::optional<std::string>& out, std::string& error) {
  auto it = object.Find(name);
  if (it == object.End()) return true;
  if (!it->element.IsString()) return Fail(error, std::string("\"") + name + "\" is not a string");
  out = it->element.CastToString().Value();
  return true;
}

bool ReadReply(const json::UnknownElement& element, Reply& reply, std::string& error) {
  if (!element.IsObject()) return Fail(error, "a reply is not an object");
  const json::Object& object = element.CastToObject();
  uint32_t status = 200;
  if (!ReadUnsigned(object, "status", status, error)) return false;
  if (status < 100 || status > 999)
    return Fail(error, "a reply's \"status\" is not an HTTP status");
  reply.status = static_cast<int>(status);
  auto body = object.Find("body");
  if (body != object.End()) {
    if (body->element.IsString()) {
      reply.body = body->element.CastToString().Value();
    } else if (body->element.IsObject()) {
      // Drops the default "{}" so that only the written object ends up in the body.
      reply.body.clear();
      json::Writer::Write(body->element.CastToObject(), reply.body);
    } else {
      return Fail(error, "a reply's \"body\" is neither text nor an object");
    }
  }
  if (!ReadUnsigned(object, "delay_ms", reply.delayMs, error)) return false;
  // The results of these reads are not checked, so leaving out a flag or the mark is no fault.
  json::TryGetBool(object, "handshake", reply.handshake);
  json::TryGetBool(object, "answers_form", reply.answersForm);
  json::TryGetBool(object, "drop", reply.drop);
  json::TryGetBool(object, "stall", reply.stall);
  json::TryGetBool(object, "once", reply.once);
  json::TryGetString(object, "mark", reply.mark);
  json::TryGetBool(object, "exit", reply.exit);
  return true;
}

// Appends to `rules` without clearing it, because ParseScenario calls it twice on the same vector.
// On a fault the rules read so far stay in there; the caller then drops its whole local scenario.
bool ReadRules(const json::Object& document, const std::string& uid, std::vector<Rule>& rules,
               std::string& error) {
  auto it = document.Find("rules");
  if (it == document.End()) return true;
  if (!it->element.IsArray()) return Fail(error, "\"rules\" is not an array");
  // Only these two names are filled in at reading time. Others, such as ${pid}, pass through
  // ExpandNames unchanged and can still be filled in later. With uid "g1" the form is made for
  // "/install/g1/1".
  const std::vector<std::pair<std::string, std::string>> names = {
      {"uid", uid}, {"install_form", InstallFormBody("/install/" + uid + "/1")}};
  for (const auto& entry : it->element.CastToArray()) {
    if (!entry.IsObject()) return Fail(error, "a rule is not an object");
    const json::Object& object = entry.CastToObject();
    Rule rule;
    std::string method;
    // Both "*" and an absent method leave rule.method empty, which Take reads as any method.
    if (json::TryGetString(object, "method", method) && method != "*") rule.method = method;
    std::string path;
    if (!json::TryGetString(object, "path", path)) return Fail(error, "a rule has no \"path\"");
    rule.path = ExpandNames(path, names);
    json::TryGetString(object, "after", rule.after);
    auto replies = object.Find("replies");
    auto single = object.Find("reply");
    // "reply" is a short form for a list of one; when both members are present, "replies" is used
    // and "reply" is ignored.
    if (replies != object.End()) {
      if (!replies->element.IsArray()) return Fail(error, "a rule's \"replies\" is not an array");
      for (const auto& r : replies->element.CastToArray()) {
        Reply reply;
        if (!ReadReply(r, reply, error)) return false;
        reply.body = ExpandNames(reply.body, names);
        rule.replies.push_back(std::move(reply));
      }
    } else if (single != object.End()) {
      Reply reply;
      if (!ReadReply(single->element, reply, error)) return false;
      reply.body = ExpandNames(reply.body, names);
      rule.replies.push_back(std::move(reply));
    }
    // Catches an empty "replies" array as well as a rule with neither member. The message shows
    // the path as written, before names were filled in.
    if (rule.replies.empty()) return Fail(error, "the rule for " + path + " has no reply");
    rules.push_back(std::move(rule));
  }
  return true;
}

bool ReadDocument(std::string_view text, json::Object& document, std::string& error) {
  // The reader reports bad text by throwing; here that becomes the same false and message that the
  // other helpers give.
  try {
    json::Reader::Read(text, document);
  } catch (const json::Exception& e) {
    return Fail(error, std::string("not a JSON object: ") + e.what());
  }
  return true;
}

}  // namespace

// Works on a local Scenario and moves it to `out` at the very end, so a failed parse leaves `out`
// as it was. An empty text skips the reader and leaves an empty document, in which every member is
// absent and takes its default.
bool ParseScenario(std::string_view text, Scenario& out, std::string& error) {
  Scenario scenario;
  json::Object document;
  if (!text.empty() && !ReadDocument(text, document, error)) return false;
  std::string uid;
  if (json::TryGetString(document, "uid", uid)) scenario.uid = uid;
  // Looked up first because ReadUnsigned does not tell an absent member from a 0: "port": 0 gives
  // an optional holding 0, no "port" leaves it empty.
  auto port = document.Find("port");
  if (port != document.End()) {
    uint32_t value = 0;
    if (!ReadUnsigned(document, "port", value, error)) return false;
    if (value > 65535) return Fail(error, "\"port\" is out of range");
    scenario.port = static_cast<int>(value);
  }
  if (!ReadOptionalString(document, "user_id", scenario.userId, error) ||
      !ReadOptionalString(document, "authorization", scenario.authorization, error) ||
      !ReadOptionalString(document, "version", scenario.version, error) ||
      !ReadUnsigned(document, "idle_timeout_ms", scenario.idleTimeoutMs, error) ||
      !ReadUnsigned(document, "stall_limit_ms", scenario.stallLimitMs, error))
    return false;
  json::TryGetBool(document, "check_token", scenario.checkToken);
  json::TryGetBool(document, "exit_on_delete", scenario.exitOnDelete);
  json::TryGetBool(document, "stay_dead", scenario.stayDead);
  // The uid has to be read before this call, as ReadRules writes it into paths and bodies.
  if (!ReadRules(document, scenario.uid, scenario.rules, error)) return false;

  bool defaults = true;
  json::TryGetBool(document, "defaults", defaults);
  if (defaults) {
    json::Object builtIn;
    std::string builtInError;
    if (!ReadDocument(kDefaultRules, builtIn, builtInError) ||
        !ReadRules(builtIn, scenario.uid, scenario.rules, builtInError))
      return Fail(error, "built-in rules: " + builtInError);
  }
  out = std::move(scenario);
  return true;
}

// Example: "/a*b*c" on "/aXbYbc". The first '*' takes "X" so that 'b' fits; the second first takes
// nothing, fails on 'Y' and then on 'b', and so grows to "Yb" before 'c' fits at the end.
bool MatchPattern(std::string_view pattern, std::string_view text) {
  // Iterative glob with one back-track point: the last '*' seen.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // Tested before the literal comparison, so that a '*' in the pattern stays a wildcard even
    // where the text holds a '*' as well.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the last '*' take one more character and tries the rest of the pattern again. Earlier
      // stars need no retry: their shortest match leaves the most text for what follows.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Makes a single pass over `text`: an inserted value is not searched again, so a ${...} inside a
// value stays as it is until another call.
std::string ExpandNames(std::string_view text,
                        const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      size_t close = text.find('}', i + 2);
      if (close != std::string_view::npos) {
        std::string_view name = text.substr(i + 2, close - i - 2);
        const std::string* value = nullptr;
        // The loop runs to the end, so the last entry wins if a name is listed twice.
        for (const auto& v : values)
          if (v.first == name) value = &v.second;
        if (value) {
          out += *value;
          i = close + 1;
          continue;
        }
      }
    }
    // An unknown or unclosed name also gets here, and just its '$' is copied before the search
    // goes on. With uid "u4", "${a${uid}" therefore becomes "${au4".
    out.push_back(text[i++]);
  }
  return out;
}

std::optional<Reply> ReplyTable::Take(std::string_view method, std::string_view path) {
  std::lock_guard<std::mutex> guard(lock_);
  for (size_t i = 0; i < rules_.size(); ++i) {
    const Rule& rule = rules_[i];
    // The index reaches the size once the last reply was a used-up "once" reply; the request then
    // falls through to later rules.
    if (next_[i] >= rule.replies.size()) continue;
    if (!rule.method.empty() && rule.method != method) continue;
    if (!MatchPattern(rule.path, path)) continue;
    if (!rule.after.empty() && std::find(marks_.begin(), marks_.end(), rule.after) == marks_.end())
      continue;
    const Reply& reply = rule.replies[next_[i]];
    // A reply without "once" keeps its place for good, so replies listed after it are never
    // reached.
    if (reply.once) ++next_[i];
    // The mark is set when the reply is chosen, before the caller does anything with it, and is
    // kept once however often the reply repeats. Rules waiting for it can match from the next call
    // on.
    if (!reply.mark.empty() && std::find(marks_.begin(), marks_.end(), reply.mark) == marks_.end())
      marks_.push_back(reply.mark);
    // Returns a copy, made while the lock is still held, so the caller can change its body without
    // touching the table.
    return reply;
  }
  return std::nullopt;
}

}  // namespace FakeAgent
