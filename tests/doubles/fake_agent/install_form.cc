/*
 * Builds the JSON install form and judges a client's answers to it. InstallFormBody and
 * AnswerInstallForm share Form, which copies the answers it recognises into a fixed skeleton; the
 * first passes it an empty object, the second the parsed request. Nothing is kept between calls,
 * so a form sent back reflects the answers of that one request.
 */
#include "tests/doubles/fake_agent/install_form.h"

#include "contrib/cajun/json/elements.h"
#include "contrib/cajun/json/getters.h"
#include "contrib/cajun/json/reader.h"
#include "contrib/cajun/json/writer.h"

namespace FakeAgent {
namespace {

json::Array Strings(std::initializer_list<const char*> values) {
  json::Array array;
  for (const char* v : values) array.Insert(json::String(v));
  return array;
}

// The questions; `answers` (may be empty) fills in the values given so far.
json::Object Form(const json::Object& answers) {
  // An absent answer leaves the value set here, so an empty object yields false and empty strings.
  bool eula = false;
  json::TryGetBool(answers, "eula", eula);
  std::string gameDir, tome;
  json::TryGetString(answers, "game_dir", gameDir);
  json::TryGetString(answers, "tome_torrent", tome);
  json::Array language;
  auto chosen = answers.Find("language");
  // Anything but an array leaves the list empty; the elements of an array are copied unchecked.
  if (chosen != answers.End() && chosen->element.IsArray())
    language = chosen->element.CastToArray();

  // Answers arrive flat and go back nested: a top-level "tome_torrent" of "t" becomes "tome_path"
  // / "tome_torrent".
  json::Object form;
  json::Object& e = form.FindOrInsert("eula").ConvertToObject();
  e.FindOrInsert("url") = json::String("http://127.0.0.1/eula");
  e.FindOrInsert("eula") = json::Boolean(eula);
  json::Object& g = form.FindOrInsert("game_dir").ConvertToObject();
  g.FindOrInsert("required_space") = json::Number(1000000000.0);
  g.FindOrInsert("default") = json::String("C:/Games/");
  g.FindOrInsert("dirname") = json::String("Voidmarch");
  g.FindOrInsert("game_dir") = json::String(gameDir);
  json::Object& l = form.FindOrInsert("language").ConvertToObject();
  l.FindOrInsert("list") = Strings({"enUS", "deDE"});
  l.FindOrInsert("default") = Strings({"enUS"});
  l.FindOrInsert("language") = language;
  json::Object& t = form.FindOrInsert("tome_path").ConvertToObject();
  t.FindOrInsert("tome_torrent") = json::String(tome);
  form.FindOrInsert("finalized") = json::Boolean(false);
  return form;
}

}  // namespace

std::string InstallFormBody(const std::string& answerPath) {
  json::Object document;
  document.FindOrInsert("response_uri") = json::String(answerPath);
  document.FindOrInsert("form") = Form(json::Object());
  std::string text;
  json::Writer::Write(document, text);
  return text;
}

FormReply AnswerInstallForm(std::string_view answers) {
  FormReply reply;
  json::Object parsed;
  // The reader throws on malformed text and also when the root is not an object, as with "[1]".
  try {
    json::Reader::Read(answers, parsed);
  } catch (const json::Exception&) {
    reply.status = 400;
    reply.body = "{}";
    return reply;
  }
  bool finalized = false;
  json::TryGetBool(parsed, "finalized", finalized);
  // The flag alone decides; the other answers are not examined, and the status stays at its
  // default of 200.
  if (finalized) {
    reply.body = "{}";
    return reply;
  }
  json::Object document;
  document.FindOrInsert("form") = Form(parsed);
  reply.status = 201;
  json::Writer::Write(document, reply.body);
  return reply;
}

}  // namespace FakeAgent
