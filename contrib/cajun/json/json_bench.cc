// Reading and writing JSON, beside RapidJSON's DOM on the same documents: a
// small reply of the kind the agent sends, and a 1 MB document.
#include <string>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "contrib/cajun/json/reader.h"
#include "contrib/cajun/json/writer.h"

namespace {

// One game record, varied by i so that the records differ in text and length. Odd values give
// installed true; i = 3 gives a download_fraction of 0.375000, as std::to_string prints six
// decimals.
std::string GameRecord(int i) {
  std::string n = std::to_string(i);
  return "{\"uid\":\"u" + n +
         "\",\"product\":\"Voidmarch: Ashen Tide\",\"installed\":" + (i % 2 ? "true" : "false") +
         ",\"version\":\"1.0." + n +
         ".2810\",\"install_dir\":\"C:\\\\Program Files (x86)\\\\Voidmarch " + n +
         "\",\"playable\":true,\"download_fraction\":" + std::to_string(i * 0.125) +
         ",\"bytes_total\":" + std::to_string(1048576LL * (i + 3)) +
         ",\"locales\":[\"enUS\",\"deDE\",\"frFR\"],\"error\":null}";
}

// About 2 KB: the progress reply of an install operation with a games list.
const std::string& AgentReply() {
  // Built once, on the first call, and returned by reference from then on, so repeated runs read
  // identical bytes.
  static const std::string text = [] {
    std::string reply =
        "{\"response_uri\":\"/install/u4/17\",\"state\":\"downloading\","
        "\"progress\":{\"state\":\"downloading\",\"download_fraction\":0.4375,"
        "\"install_fraction\":0.0,\"bytes_downloaded\":734003200,\"bytes_total\":1677721600,"
        "\"download_rate\":5242880.5,\"paused\":false,\"playable\":false,"
        "\"message\":\"Downloading \\\"Voidmarch\\\"\\n\"},\"authorization\":null,"
        "\"games\":[";
    // The size is tested before each record is added, so the text ends with a whole record and may
    // pass 1900 bytes by up to one record. No comma precedes the first.
    for (int i = 0; reply.size() < 1900; ++i) reply += (i ? "," : "") + GameRecord(i);
    return reply + "]}";
  }();
  return text;
}

// About 1 MB: an array of records with nested objects, arrays and escapes.
const std::string& LargeDocument() {
  static const std::string text = [] {
    std::string doc = "{\"records\":[";
    // As in AgentReply, the limit is checked between records, so the document ends slightly above
    // 1 MB and stays well formed.
    for (int i = 0; doc.size() < 1024 * 1024; ++i) {
      std::string n = std::to_string(i);
      doc += (i ? "," : "");
      // The fields are chosen to vary the number forms: score is negative up to i = 5 (-0.75) and
      // positive from i = 6 (0.5), and y runs from 0 down to -479, since the minus applies before
      // the remainder. The nested game repeats every 50 records.
      doc +=
          "{\"id\":" + n + ",\"name\":\"record " + n +
          "\",\"score\":" + std::to_string(i * 1.25 - 7) +
          ",\"active\":" + (i % 3 ? "true" : "false") +
          ",\"tags\":[\"alpha\",\"beta\",\"gamma\"],\"point\":{\"x\":" + std::to_string(i % 640) +
          ",\"y\":" + std::to_string(-i % 480) +
          ",\"note\":\"tab\\there\\nnext\"},\"game\":" + GameRecord(i % 50) + "}";
    }
    return doc + "]}";
  }();
  return text;
}

// The object is created and destroyed inside the loop, so the time includes freeing the tree as
// well as building it.
void ReadWithJson(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    json::Object object;
    json::Reader::Read(text, object);
    benchmark::DoNotOptimize(object);
  }
  // For reading, throughput is counted in bytes of input text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

// Uses a new Document in each iteration, so its allocation and release are timed, as they are for
// the tree in ReadWithJson. Parse leaves the source text unchanged, so it can be read again.
void ReadWithRapidJson(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    if (document.HasParseError()) state.SkipWithError("RapidJSON parse error");
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

// Parsing happens once, before the timed loop. Clearing the string normally keeps its capacity, so
// after the first iteration mostly the writing itself is measured.
void WriteWithJson(benchmark::State& state, const std::string& text) {
  json::Object object;
  json::Reader::Read(text, object);
  std::string output;
  for (auto _ : state) {
    output.clear();
    json::Writer::Write(object, output);
    benchmark::DoNotOptimize(output.data());
  }
  // For writing, throughput is counted in bytes produced; output still holds the text of the last
  // iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * output.size());
}

void WriteWithRapidJson(benchmark::State& state, const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.data(), text.size());
  // Kept outside the loop because each StringBuffer is destroyed at the end of its iteration,
  // before the byte count is reported.
  size_t written = 0;
  for (auto _ : state) {
    // The buffer starts empty in each iteration, so its growth is part of the measured time.
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent('\t', 1);
    document.Accept(writer);
    written = buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * written);
}

// The document is an argument, so its construction on first use is over before the timed loop
// begins.
void BM_JsonReadAgentReply(benchmark::State& state) { ReadWithJson(state, AgentReply()); }
void BM_RapidJsonReadAgentReply(benchmark::State& state) { ReadWithRapidJson(state, AgentReply()); }
void BM_JsonReadLargeDocument(benchmark::State& state) { ReadWithJson(state, LargeDocument()); }
void BM_RapidJsonReadLargeDocument(benchmark::State& state) {
  ReadWithRapidJson(state, LargeDocument());
}
void BM_JsonWriteAgentReply(benchmark::State& state) { WriteWithJson(state, AgentReply()); }
void BM_RapidJsonWriteAgentReply(benchmark::State& state) {
  WriteWithRapidJson(state, AgentReply());
}
void BM_JsonWriteLargeDocument(benchmark::State& state) { WriteWithJson(state, LargeDocument()); }
void BM_RapidJsonWriteLargeDocument(benchmark::State& state) {
  WriteWithRapidJson(state, LargeDocument());
}

// Registered in pairs, as benchmarks run in registration order and each result then prints next to
// its counterpart.
BENCHMARK(BM_JsonReadAgentReply);
BENCHMARK(BM_RapidJsonReadAgentReply);
BENCHMARK(BM_JsonReadLargeDocument);
BENCHMARK(BM_RapidJsonReadLargeDocument);
BENCHMARK(BM_JsonWriteAgentReply);
BENCHMARK(BM_RapidJsonWriteAgentReply);
BENCHMARK(BM_JsonWriteLargeDocument);
BENCHMARK(BM_RapidJsonWriteLargeDocument);

}  // namespace
