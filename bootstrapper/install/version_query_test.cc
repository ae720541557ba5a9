// The version query against the fake patch service, and its parser.
#include "bootstrapper/install/version_query.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bootstrapper/errors/exceptions.h"
#include "bootstrapper/locator/locator.h"
#include "bootstrapper/tests/bootstrap_fakes.h"
#include "bootstrapper/install/versioner.h"
#include "core/base/win32.h"
#include "streaming/url/downloader.h"
#include "streaming/url/http_post_callback.h"
#include "tests/support/doubles.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"

namespace Bootstrapper {
namespace {

// The document Versioner is expected to post, with cdn before Win. It is compared both with the
// builder's output and with what the service double received.
constexpr char kBody[] =
    "<version program=\"CLNT\"><record program=\"Agnt\" component=\"cdn\" version=\"1\" />"
    "<record program=\"Agnt\" component=\"Win\" version=\"1\" /></version>";

// A port of 0 means that the double is not running, which SetUp turns into a failure.
int PatchPort() { return TestSupport::DoublePort("patch_service"); }

std::string Base() { return "http://127.0.0.1:" + std::to_string(PatchPort()); }

// The id is part of both the posted URL and the hit listing's URL, so the hits counted by one test
// are not mixed with those of another.
std::string UniqueClient() { return TestSupport::UniqueClientId(); }

struct Hit {
  std::string method, body;
  bool bodyOk = false;
};

std::vector<Hit> FetchHits(const std::string& client) {
  Korvath::URL::HttpPostCallback callback("");
  const std::string url = Base() + "/_hits_text/" + client;
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. If the request fails, the failure is recorded and the function goes on.
  EXPECT_TRUE(Korvath::URL::PerformRequest(url.c_str(), &callback));
  std::vector<Hit> hits;
  for (const auto& recorded : TestSupport::ParseHitListing(callback.replyText)) {
    Hit hit;
    // Fields with other names are ignored and missing ones leave the defaults, so bodyOk is true
    // only when the listing says exactly "true".
    for (const auto& field : recorded.fields) {
      if (field.first == "method") hit.method = field.second;
      if (field.first == "body") hit.body = field.second;
      if (field.first == "body_ok") hit.bodyOk = field.second == "true";
    }
    hits.push_back(hit);
  }
  return hits;
}

// Parallel lists, one entry per report. Tests that install their own shorter reporter fill only
// texts.
struct Reported {
  std::vector<std::string> texts, urls;
  std::vector<int32_t> kinds;
};

class VersionerTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on to post to port
  // 0.
  void SetUp() override { ASSERT_NE(0, PatchPort()) << "no patch service double"; }

  // A Versioner posting to the scenario, its analytics errors recorded.
  std::unique_ptr<Versioner> Make(const std::string& scenario) {
    // Built from the current client, so a test that wants a fresh hit count must change client
    // before calling Make.
    url = Base() + "/p/" + client + "/" + scenario + "/patch";
    std::unique_ptr<Versioner> v(new Versioner(url));
    // Replaces the analytics reporter, so failures land in the fixture. The lambda keeps a pointer
    // to the fixture, which must outlive the Versioner.
    v->GetVersionQuery().reportError = [this](int32_t kind, const std::string& text,
                                              const std::string& extra) {
      reported.kinds.push_back(kind);
      reported.texts.push_back(text);
      reported.urls.push_back(extra);
    };
    return v;
  }
  // Runs GetAgentInfo; the thrown code, or 0.
  int32_t Run(Versioner& v) {
    // A result of 0 only means that nothing was thrown. A reply without usable records gives 0
    // too, so tests must also look at manifest and build.
    try {
      v.GetAgentInfo(&manifest, &build);
    } catch (const BootstrapperException& e) {
      return e.GetCode();
    }
    return 0;
  }

  std::string client = UniqueClient();
  std::string url;
  Reported reported;
  std::string manifest;
  int32_t build = 0;
};

TEST(VersionRequest, BodyIsTheExactDocument) {
  EXPECT_EQ(kBody, BuildVersionRequestBody(
                       {VersionRecord("Agnt", "cdn", "1"), VersionRecord("Agnt", "Win", "1")}));
}

TEST(VersionRecord, CodesArePaddedAndOrderedBigEndian) {
  VersionRecord a("Agnt", "Win", "1"), b("Agnt", "cdn", "1"), c("Ag", "Win", "1");
  EXPECT_EQ(0x41676E74u, CodeNumber(a.program));
  EXPECT_EQ("Ag", c.ProgramText());
  EXPECT_EQ(0x41670000u, CodeNumber(c.program));
  EXPECT_TRUE(a < b);  // 'W' < 'c'
  // The padding zeros make a short code sort before a longer one that begins with it: 0x41670000
  // is below 0x41676E74.
  EXPECT_TRUE(c < a);
}

TEST(SplitFields, BlanksAndEmptyPieces) {
  using F = std::vector<std::string>;
  // The blanks before a and b are skipped, and the closing ';' still opens a last, empty field.
  EXPECT_EQ((F{"a", "b", "c", ""}), SplitFields(" a; b;c;"));
  EXPECT_EQ((F{""}), SplitFields(""));
  // Blanks are skipped only at the start of a piece, so "a " and "b  " keep their ends while the
  // piece made only of blanks becomes empty.
  EXPECT_EQ((F{"a ", "", "b  "}), SplitFields("\t a ;  ;b  "));
}

TEST(VersionResponseParser, MatchesFirstRecordInProgramComponentOrderOnly) {
  const std::vector<VersionRecord> req = {VersionRecord("Agnt", "cdn", "1"),
                                          VersionRecord("Agnt", "Win", "1")};
  VersionResponseParser p(req);
  // The second Win finds its request already used. The last two records name cdn, which is still
  // free, so they fail solely through attribute order and letter case.
  ASSERT_TRUE(
      p.Parse("<r><x><record program=\"Agnt\" component=\"Win\">one</record></x>"
              "<record program=\"Agnt\" component=\"Win\">two</record>"
              "<record component=\"cdn\" program=\"Agnt\">swapped</record>"
              "<record program=\"agnt\" component=\"cdn\">case</record></r>"));
  ASSERT_EQ(1u, p.Entries().size());
  EXPECT_EQ("Win", p.Entries()[0].record.ComponentText());
  EXPECT_EQ("one", p.Entries()[0].text);
}

TEST(VersionResponseParser, TextPiecesOfOneRecordAreKeptTogether) {
  VersionResponseParser p({VersionRecord("Agnt", "Win", "1")});
  // Expat cuts the text at the two references and delivers it in several pieces. An entry that
  // kept just the last piece would hold only "c".
  ASSERT_TRUE(p.Parse("<r><record program=\"Agnt\" component=\"Win\">a&amp;b&#38;c</record></r>"));
  ASSERT_EQ(1u, p.Entries().size());
  EXPECT_EQ("a&b&c", p.Entries()[0].text);
}

TEST(VersionResponseParser, InvalidXmlAndInvalidUtf8Fail) {
  // The second and third replies are well-formed XML apart from their bytes, which are not valid
  // UTF-8, so a failure there comes from the encoding alone.
  for (const char* reply :
       {"not <xml", "<r><record program=\"Agnt\" component=\"Win\">\xc0\xaf</record></r>",
        "<r><record program=\"Agnt\" component=\"Win\">\xed\xa0\x80</record></r>"}) {
    VersionResponseParser p({VersionRecord("Agnt", "Win", "1")});
    EXPECT_FALSE(p.Parse(reply)) << reply;
  }
}

TEST_F(VersionerTest, RecordReplyGivesBuildAndManifest) {
  TestSupport::LogCapture log;
  auto v = Make("record");
  EXPECT_EQ(0, Run(*v));
  EXPECT_EQ(2811, build);
  EXPECT_EQ("http://127.0.0.1:8081/agent/agent-0123456789abcdef0123456789abcdef.mfil", manifest);
  // Comes from the reply's cdn record, while build and manifest come from the Win record.
  EXPECT_EQ("cdn0", v->GetCdnText());
  EXPECT_TRUE(reported.texts.empty());
  const auto hits = FetchHits(client);
  ASSERT_EQ(1u, hits.size());
  EXPECT_EQ("POST", hits[0].method);
  EXPECT_EQ(kBody, hits[0].body);
  EXPECT_TRUE(hits[0].bodyOk);
  EXPECT_TRUE(log.Contains("D [Main] Post to patch service succeeded after 1 attempts. url=" + url +
                           " status=0"));
  EXPECT_TRUE(log.Contains(std::string("D [Main] Version query post data: ") + kBody));
  bool response = false;
  // Searching backwards from position 0 makes this a prefix test. Only the start of the reply is
  // compared, and Post has already taken out its line feeds.
  for (const std::string& line : log.Lines())
    response |= line.rfind("D [Main] Version query response: <?xml version=\"1.0\"?><patch><record",
                           0) == 0;
  EXPECT_TRUE(response);
}

TEST_F(VersionerTest, PatchUrlOptionPointsTheQueryAtItsServer) {
  TestSupport::TempFolder folder;
  BootstrapTest::FakePlatform platform(folder);
  // The URLs from Make carry a further "/patch", the name that is passed to GetPatchUrl below.
  auto line = BootstrapTest::MakeCommandLine(
      {"--patchurl=" + Base() + "/p/" + client + "/record", "--region=EU", "--locale=deDE"});
  Locator locator(line->Options(), BootstrapTest::GetProductSettings());
  Versioner v(locator.GetPatchUrl("patch"));
  v.GetAgentInfo(&manifest, &build);
  EXPECT_EQ(2811, build);
  EXPECT_EQ(1u, FetchHits(client).size());
}

TEST_F(VersionerTest, RefusalsOnEveryAttemptThrow41) {
  for (const char* status : {"404", "403", "400"}) {
    // Every status gets its own client and an emptied report list, otherwise the counts of 10 and
    // 1 would add up over the loop.
    client = UniqueClient();
    reported = Reported();
    auto v = Make(std::string("status-") + status);
    EXPECT_EQ(41, Run(*v)) << status;
    // A refusal is retried as often as any other failure, yet the whole query makes a single
    // report.
    EXPECT_EQ(10u, FetchHits(client).size());
    ASSERT_EQ(1u, reported.texts.size());
    EXPECT_EQ(std::string("http_patch_status_") + status, reported.texts[0]);
    EXPECT_EQ(2, reported.kinds[0]);
    EXPECT_EQ(url, reported.urls[0]);
  }
}

TEST_F(VersionerTest, ServerErrorThrows40) {
  auto v = Make("status-500");
  // The report has the same form as for a refusal; what differs is the code Versioner throws, 40
  // here against 41 for 400, 403 and 404.
  EXPECT_EQ(40, Run(*v));
  EXPECT_EQ(10u, FetchHits(client).size());
  ASSERT_EQ(1u, reported.texts.size());
  EXPECT_EQ("http_patch_status_500", reported.texts[0]);
}

TEST_F(VersionerTest, UnreachableServerThrows40) {
  // Nobody listens on port 1.
  auto v = std::unique_ptr<Versioner>(new Versioner("http://127.0.0.1:1/patch"));
  v->GetVersionQuery().reportError = [this](int32_t, const std::string& text, const std::string&) {
    reported.texts.push_back(text);
  };
  EXPECT_EQ(40, Run(*v));
  // The double sees none of these requests, so the attempts are read from the query itself.
  EXPECT_EQ(10, v->GetVersionQuery().Attempts());
  ASSERT_EQ(1u, reported.texts.size());
  // Without an HTTP answer the status stays 0, so the text carries the transfer result.
  EXPECT_EQ("http_patch_error_8", reported.texts[0]);
}

TEST_F(VersionerTest, RequestThatCannotStartReportsATransportFailure) {
  // Too long to be sent uncut: every attempt fails to start.
  Make("record");
  auto v = std::unique_ptr<Versioner>(new Versioner(url + "?" + std::string(2000, 'a')));
  v->GetVersionQuery().reportError = [this](int32_t, const std::string& text, const std::string&) {
    reported.texts.push_back(text);
  };
  EXPECT_EQ(40, Run(*v));
  EXPECT_TRUE(FetchHits(client).empty());
  ASSERT_EQ(1u, reported.texts.size());
  // The callback's result is unset when nothing started, so this 1 is the RESULT_FAILURE that Post
  // puts in its place.
  EXPECT_EQ("http_patch_error_1", reported.texts[0]);
}

TEST_F(VersionerTest, SuccessOnTheThirdAttempt) {
  auto v = Make("fail-2");
  EXPECT_EQ(0, Run(*v));
  // The two failed attempts leave hits but no report, since reporting waits for the outcome of the
  // whole query.
  EXPECT_EQ(3u, FetchHits(client).size());
  EXPECT_EQ(2811, build);
  EXPECT_TRUE(reported.texts.empty());
}

TEST_F(VersionerTest, RepliesWithoutUsableRecordsKeepTheOutputs) {
  for (const char* scenario : {"empty", "invalid", "bad-utf8", "swapped", "short"}) {
    client = UniqueClient();
    // Marker values: if they are still there after the call, GetAgentInfo wrote neither output.
    manifest = "before";
    build = 7;
    auto v = Make(scenario);
    EXPECT_EQ(0, Run(*v)) << scenario;
    // One hit shows that an unusable reply is not a reason to post again.
    EXPECT_EQ(1u, FetchHits(client).size()) << scenario;
    EXPECT_EQ("before", manifest) << scenario;
    EXPECT_EQ(7, build) << scenario;
  }
  EXPECT_TRUE(reported.texts.empty());
}

TEST_F(VersionerTest, ReplyFieldsAndDuplicates) {
  auto v = Make("duplicate");
  EXPECT_EQ(0, Run(*v));
  // Both values come from the first of the duplicate records, as the parser takes each requested
  // record once.
  EXPECT_EQ(1111, build);
  EXPECT_EQ("first", manifest);

  client = UniqueClient();
  v = Make("entities");
  EXPECT_EQ(0, Run(*v));
  EXPECT_EQ("http://h/m.mfil?a=1&b=2&c=3", manifest);

  client = UniqueClient();
  TestSupport::LogCapture log;
  v = Make("blanks");
  EXPECT_EQ(0, Run(*v));
  const auto* fields = v->GetVersionQuery().Find("Agnt", "Win");
  ASSERT_NE(nullptr, fields);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", ""}), *fields);
  // Four fields make 3 the highest index. Asking for field 5 logs a warning and does not throw, so
  // Run above still returns 0.
  EXPECT_TRUE(log.Contains("W [Main] Versioner called GetString with index out of range: 5 > 3"));
}

TEST_F(VersionerTest, QuitEndsTheAttempts) {
  auto v = Make("status-500");
  int calls = 0;
  // True from the fifth call on. The callback's IsCancelled may use up calls as well as the loop,
  // so the number of attempts is not fixed, but at most four can start.
  v->GetVersionQuery().quitRequested = [&calls] { return ++calls > 4; };
  EXPECT_EQ(40, Run(*v));
  EXPECT_LT(v->GetVersionQuery().Attempts(), 10);
  EXPECT_LT(FetchHits(client).size(), 10u);
  // The caller still gets code 40, but a quit leaves no analytics report.
  EXPECT_TRUE(reported.texts.empty());
}

}  // namespace
}  // namespace Bootstrapper
