// Downloading manifests: retries, back-off, time-outs, digests and nesting,
// first against a scripted downloader, then against the content server.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/file/file.h"
#include "core/file/inode.h"
#include "streaming/manifest/manifest_info.h"
#include "streaming/tests/content_double.h"
#include "streaming/tests/error_records.h"
#include "streaming/tests/manifest_builder.h"
#include "streaming/url/download_url.h"
#include "tests/support/temp_folder.h"

namespace Korvath {
namespace Streaming {
namespace {

using StreamingTest::DigestName;
using StreamingTest::HasRecord;
using StreamingTest::ManifestBuilder;
using StreamingTest::Md5Hex;
using StreamingTest::ThreadRecords;

// One scripted answer. With started false the download function returns false and the other fields
// are ignored. With completes false the request starts, but neither the body nor the result
// reaches the callback.
struct Response {
  bool started = true;
  int32_t result = 0;
  std::string body;
  bool completes = true;
};

// The scripted network: answers by URL, the last answer repeating.
std::map<std::string, std::vector<Response>> gScript;
// gRequests and gTimeouts get one entry for each call of ScriptedDownload, before the answer is
// looked up, so requests that do not start count as well.
std::vector<std::string> gRequests;
std::vector<int32_t> gTimeouts;
uint64_t gSleptMs = 0;

// Does all its callback work before it returns, so the tested code finds the request already
// complete and has nothing to wait for. A URL without a script entry completes with
// RESULT_NOT_FOUND.
bool ScriptedDownload(URL::ServerList* list, const char* path, URL::DownloadCallback* callback) {
  std::string url = path;
  if (list && url.compare(0, 7, "http://") != 0) {
    const auto servers = list->Servers();
    if (!servers.empty()) url = URL::JoinServerPath(servers.front().first, path);
  }
  gRequests.push_back(url);
  gTimeouts.push_back(callback->GetTimeoutMs());
  Response r;
  r.result = URL::RESULT_NOT_FOUND;
  auto it = gScript.find(url);
  if (it != gScript.end() && !it->second.empty()) {
    r = it->second.front();
    // r is already a copy, so the used answer can go. The last one stays, which lets a single
    // entry serve all ten attempts.
    if (it->second.size() > 1) it->second.erase(it->second.begin());
  }
  if (!r.started) return false;
  if (r.completes) {
    if (!r.body.empty()) callback->OnData(r.body.data(), static_cast<uint32_t>(r.body.size()));
    callback->OnComplete(r.result);
  }
  if (callback->WantsSentNotification()) callback->OnRequestSent();
  return true;
}

void CountSleep(uint32_t ms) { gSleptMs += ms; }
// The LL suffix makes the whole product 64-bit: 43,200 seconds times 1,000,000,000 is
// 43,200,000,000,000, far beyond a 32-bit int.
Time::Timestamp Noon() { return 12LL * 3600 * 1000000000LL; }

// Both wait bounds are 0. A scripted answer is complete when the download call returns, and one
// that does not complete is given up at once.
const ManifestPlatform kScripted = {&ScriptedDownload, &CountSleep, &Noon, 0, 0};

class ManifestDownloadTest : public ::testing::Test {
 protected:
  // The script and the counters are globals shared by the tests, and error records belong to the
  // thread, so all of them start empty here. The base directory is set directly because
  // ReadManifest, unlike Load, takes none.
  void SetUp() override {
    gScript.clear();
    gRequests.clear();
    gTimeouts.clear();
    gSleptMs = 0;
    File::ResetThreadErrorState();
    info.SetPlatform(&kScripted);
    info.baseDirectory = folder.Utf8();
    info.downloadCallback.sentWaitBoundMs = 0;
  }
  void TearDown() override { File::ResetThreadErrorState(); }

  // Serves `body` at "http://h/dir/<stem>-<md5>.mfil" and returns that URL.
  std::string Serve(const std::string& stem, const std::string& body) {
    const std::string url = "http://h/dir/" + DigestName(stem, body);
    // The digest in the name matches the body, so ValidateMD5 accepts it without leaving a warning
    // record.
    gScript[url] = {Response{true, 0, body, true}};
    return url;
  }
  // Computes the id the way AddItem does, from the absolute path of the base folder joined with
  // the item's name, because info.files is keyed by that id and not by the name.
  uint32_t IdOf(const std::string& key) {
    return Inode::GetInode(File::GetAbsolutePath((folder.Utf8() + "\\" + key).c_str()).c_str());
  }
  int CountRecords(const std::string& prefix) {
    int n = 0;
    for (const auto& r : ThreadRecords())
      if (r.message.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }

  TestSupport::TempFolder folder;
  ManifestInfo info;
};

TEST_F(ManifestDownloadTest, FirstTrySuccess) {
  const std::string url = Serve("agent", ManifestBuilder::Agent("http://h/cdn/").Text());
  // A null base keeps the directory that SetUp stored.
  ASSERT_TRUE(info.Load(url.c_str(), nullptr));
  EXPECT_EQ(1u, gRequests.size());
  EXPECT_EQ(0u, gSleptMs);
  EXPECT_NE(nullptr, info.FindFile(IdOf("SetupWin.tvk")));
  // No records also means no warning about a missing digest, so the name's digest really was
  // compared.
  EXPECT_TRUE(ThreadRecords().empty());
}

// The name carries the digest of other text, so each transfer succeeds and then fails validation.
// The delays run 100, 200, 400 and so on up to 51200 ms, one after each of the ten attempts, the
// last included: 100 * 1023 = 102300.
TEST_F(ManifestDownloadTest, DigestMismatchRetriesTenTimesWithBackoff) {
  const std::string url = "http://h/dir/agent-" + Md5Hex("other") + ".mfil";
  gScript[url] = {Response{true, 0, "version=2\n", true}};
  EXPECT_FALSE(info.ReadManifest(url));
  EXPECT_EQ(10u, gRequests.size());
  EXPECT_EQ(102300u, gSleptMs);
  EXPECT_EQ(10,
            CountRecords(
                "Korvath::Streaming::ManifestInfo::ReadIndirectFile - MD5 validation failed for "));
  // A digest mismatch leaves the transfer result at 0, hence a closing record that has no error to
  // report.
  EXPECT_TRUE(HasRecord("FileManifest::ReadIndirectFile - DownloadURL failed with no error"));
  EXPECT_TRUE(info.servers.empty());
}

// Only a time-out doubles the limit for the next attempt: 60000 ms for the first, 120000 for the
// second and 60000 * 512 = 30720000 for the tenth, which still fits an int32_t.
TEST_F(ManifestDownloadTest, TimeoutsDoubleTheNextTimeout) {
  const std::string url = "http://h/dir/slow.mfil";
  gScript[url] = {Response{true, URL::RESULT_TIMEOUT, "", true}};
  EXPECT_FALSE(info.ReadManifest(url));
  ASSERT_EQ(10u, gTimeouts.size());
  for (size_t i = 0; i < gTimeouts.size(); ++i) EXPECT_EQ(60000 << i, gTimeouts[i]) << i;
  const auto records = ThreadRecords();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ("FileManifest::ReadIndirectFile - DownloadURL failed - slow.mfil",
            records.back().message);
  // The closing record repeats the result of the last attempt, here RESULT_TIMEOUT.
  EXPECT_EQ(2u, records.back().code);
}

// No script entry exists, so every attempt ends in RESULT_NOT_FOUND. Each one leaves a record from
// the transport source (21); the closing record has the same code but comes from the streaming
// source (20).
TEST_F(ManifestDownloadTest, NotFoundIsReportedWithItsCode) {
  EXPECT_FALSE(info.ReadManifest("http://h/dir/missing.mfil"));
  int attempts = 0;
  for (const auto& r : ThreadRecords()) {
    if (r.message ==
        "Korvath::Streaming::ManifestInfo::ReadIndirectFile - HTTP Download failed for "
        "missing.mfil. Error Code: 3") {
      ++attempts;
      EXPECT_EQ(3u, r.code);
      EXPECT_EQ(21u, r.source);
    }
  }
  EXPECT_EQ(10, attempts);
  const auto last = ThreadRecords().back();
  EXPECT_EQ("FileManifest::ReadIndirectFile - DownloadURL failed - missing.mfil", last.message);
  EXPECT_EQ(3u, last.code);
  EXPECT_EQ(20u, last.source);
}

// Three answers in turn: a failed transfer, a body that does not match the digest, then the right
// one. The two failures cost 100 + 200 = 300 ms of back-off, and the success adds none.
TEST_F(ManifestDownloadTest, RecoversAfterFailedAttempts) {
  const std::string body = "file=a.bin\n\tsize=4\n";
  const std::string url = "http://h/dir/" + DigestName("a", body);
  gScript[url] = {Response{true, URL::RESULT_FAILURE, "", true}, Response{true, 0, "junk", true},
                  Response{true, 0, body, true}};
  ASSERT_TRUE(info.ReadManifest(url));
  EXPECT_EQ(3u, gRequests.size());
  EXPECT_EQ(300u, gSleptMs);
  EXPECT_EQ(4, info.FindFile(IdOf("a.bin"))->size);
}

// A download call that returns false counts as RESULT_FAILURE, code 1, and is retried like a
// failed transfer.
TEST_F(ManifestDownloadTest, UnstartedRequestsFail) {
  gScript["http://h/dir/x.mfil"] = {Response{false, 0, "", true}};
  EXPECT_FALSE(info.ReadManifest("http://h/dir/x.mfil"));
  EXPECT_EQ(10u, gRequests.size());
  EXPECT_EQ(1u, ThreadRecords().back().code);
}

// This failure is not retried: a request that is still running may go on writing into the
// callback, so a second one must not share it.
TEST_F(ManifestDownloadTest, ADownloadThatNeverEndsIsAbandoned) {
  gScript["http://h/dir/x.mfil"] = {Response{true, 0, "", false}};
  EXPECT_FALSE(info.ReadManifest("http://h/dir/x.mfil"));
  EXPECT_EQ(1u, gRequests.size());
  EXPECT_TRUE(info.downloadCallback.IsCancelled());
  EXPECT_TRUE(HasRecord("FileManifest::ReadIndirectFile - DownloadURL did not finish - x.mfil"));
}

// ReadIndirectFile looks at the flag before it resets the callback, so a cancel set beforehand is
// still seen.
TEST_F(ManifestDownloadTest, CancelledCallbackDownloadsNothing) {
  info.downloadCallback.cancelled = 1;
  EXPECT_FALSE(info.ReadManifest(Serve("a", "file=a.bin\n")));
  EXPECT_TRUE(gRequests.empty());
}

// Both downloads go through one callback and its body buffer. The fifty parameters leave plenty of
// outer text after the nested line, so a parser still reading from the shared buffer would lose
// them.
TEST_F(ManifestDownloadTest, NestedDownloadDoesNotDisturbTheOuterText) {
  const std::string inner = ManifestBuilder().Item("file", "inner.bin", {{"size", "3"}}).Text();
  const std::string innerUrl = Serve("inner", inner);
  ManifestBuilder outer;
  outer.Item("file", "before.bin", {{"size", "1"}});
  outer.Line("manifest", innerUrl);
  outer.Item("file", "after.bin", {{"size", "2"}});
  for (int i = 0; i < 50; ++i) outer.Item("parameter", "p" + std::to_string(i), {{"value", "v"}});
  ASSERT_TRUE(info.ReadManifest(Serve("outer", outer.Text())));
  EXPECT_NE(nullptr, info.FindFile(IdOf("before.bin")));
  EXPECT_NE(nullptr, info.FindFile(IdOf("inner.bin")));
  EXPECT_NE(nullptr, info.FindFile(IdOf("after.bin")));
  EXPECT_EQ(50u, info.parameters.size());
}

// The nested line names the URL being read, so EnterSource refuses it before a second request goes
// out. The outer read then fails for good, since retries cover the download and not the parse.
TEST_F(ManifestDownloadTest, SelfInclusionIsRefused) {
  gScript["http://h/dir/self.mfil"] = {
      Response{true, 0, "manifest=http://h/dir/self.mfil\n", true}};
  EXPECT_FALSE(info.ReadManifest("http://h/dir/self.mfil"));
  EXPECT_EQ(1u, gRequests.size());
  EXPECT_TRUE(HasRecord("ManifestInfo - manifest http://h/dir/self.mfil is read twice"));
}

// Each case has a URL of its own, because one already read by this ManifestInfo would be refused
// as a repeat; ReadManifest does not forget earlier reads the way Load does.
TEST_F(ManifestDownloadTest, DownloadedManifestsStayOffLocalResources) {
  EXPECT_FALSE(info.ReadManifest(Serve("a", "manifest=C:\\Windows\\win.ini\n")));
  EXPECT_TRUE(
      HasRecord("ManifestInfo::ReadManifest - a downloaded manifest may not read the local file "
                "C:\\Windows\\win.ini"));
  EXPECT_FALSE(info.ReadManifest(Serve("b", "server=s\n\tlocation=file://C:/Windows/\n")));
  EXPECT_FALSE(info.ReadManifest(Serve("c", "manifest_partial=file://C:/x.mfil\n")));
  // The same item with an https location passes, which shows that the value and not the tag caused
  // the refusal of the file URL.
  EXPECT_TRUE(info.ReadManifest(Serve("d", "server=s\n\tlocation=https://cdn.example/x/\n")));
}

// Server b stands first in the text, but the map of servers is sorted by key, so a enters the
// server list first and its location is joined with the bare name.
TEST_F(ManifestDownloadTest, PartialManifestsComeFromTheServers) {
  const std::string more = "file=more.bin\n\tsize=5\n";
  const std::string name = DigestName("more", more);
  gScript["http://a.example/c/" + name] = {Response{true, 0, more, true}};
  const std::string text = ManifestBuilder()
                               .Item("server", "b", {{"location", "http://b.example/c/"}})
                               .Item("server", "a", {{"location", "http://a.example/c/"}})
                               .Line("manifest_partial", name)
                               .Text();
  ASSERT_TRUE(info.ReadDirectFileFromBuffer(text.data(), text.size()));
  ASSERT_EQ(1u, gRequests.size());
  EXPECT_EQ("http://a.example/c/" + name, gRequests[0]);  // servers in name order
  EXPECT_NE(nullptr, info.FindFile(IdOf("more.bin")));
}

// With no server known yet, the value is read as a complete URL through a server list of its own.
TEST_F(ManifestDownloadTest, PartialManifestWithoutServersIsAUrl) {
  const std::string url = Serve("more", "file=more.bin\n\tsize=5\n");
  const std::string text = "manifest_partial=" + url + "\n";
  ASSERT_TRUE(info.ReadDirectFileFromBuffer(text.data(), text.size()));
  EXPECT_EQ(url, gRequests.at(0));
  EXPECT_NE(nullptr, info.FindFile(IdOf("more.bin")));
}

// Only a complete digest that differs gives false. Names without 32 hex digits after the last dash
// pass with a warning: 31 digits fail at the dot, and in the long descriptive name the "a" of
// "all" is a hex digit but the "l" is not.
TEST_F(ManifestDownloadTest, ValidateMD5Names) {
  const std::string body = "version=2\n";
  const std::string upper = Md5Hex(body), lower = Md5Hex(body, true);
  const std::string wrong = Md5Hex("x");
  struct Case {
    std::string name;
    bool ok;
    bool warned;
  } cases[] = {
      {"agent-" + upper + ".mfil", true, false},
      {"agent-" + lower + ".mfil", true, false},
      {"dir\\sub\\agent-" + lower, true, false},
      {"a-b-c-" + upper + "-x.mfil", true, true},  // the last '-' has no digest after it
      {"agent-" + wrong + ".mfil", false, false},
      {"my-" + wrong.substr(0, 31) + ".mfil", true, true},
      {"agent.mfil", true, true},
      {"dir/", true, true},
      {"descriptive-file-name-without-any-digest-at-all.mfil", true, true},
  };
  for (const Case& c : cases) {
    // Records pile up on the thread, so without this a warning for an earlier name would count for
    // the next one.
    File::ResetThreadErrorState();
    EXPECT_EQ(c.ok, info.ValidateMD5(c.name, body.data(), body.size())) << c.name;
    EXPECT_EQ(c.warned, !ThreadRecords().empty()) << c.name;
  }
  File::ResetThreadErrorState();
  info.ValidateMD5("dir/", body.data(), body.size());
  EXPECT_TRUE(
      HasRecord("Korvath::Streaming::ManifestInfo::ValidateMD5 - Warning, failed to find file name "
                "from dir/"));
}

// Sixteen pieces of 1 << 20 bytes fill the callback to exactly 16777216 bytes. One byte more is
// refused and is not added to received.
TEST(ManifestHttpCallback, CapsTheBodyAndResets) {
  System_Streaming::HttpCallback callback;
  EXPECT_EQ(60000, callback.GetTimeoutMs());
  EXPECT_TRUE(callback.WantsSentNotification());
  std::string piece(1 << 20, 'x');
  for (int i = 0; i < 16; ++i)
    ASSERT_TRUE(callback.OnData(piece.data(), static_cast<uint32_t>(piece.size())));
  EXPECT_FALSE(callback.OnData("y", 1));
  EXPECT_EQ(16u << 20, callback.received.load());
  callback.OnComplete(5);
  // A bound of 0 only asks whether completion has already happened.
  EXPECT_TRUE(callback.WaitForCompletion(0));
  // Moved off its default so that the check after Reset proves the timeout was restored.
  callback.timeout = 1;
  callback.Reset();
  EXPECT_TRUE(callback.body.empty());
  EXPECT_EQ(0, callback.result.load());
  EXPECT_EQ(60000, callback.timeout);
  EXPECT_FALSE(callback.WaitForCompletion(0));
}

// Against the content server: real requests through the downloader, with
// the back-off's sleeps skipped.
void SkipSleep(uint32_t) {}
Time::Timestamp WallNow() { return Time::Now(); }
// Real requests need real wait bounds, unlike those of kScripted. With the sleeps kept, a test in
// which all ten attempts fail would spend 102.3 seconds in back-off.
const ManifestPlatform kNetwork = {&URL::DownloadURL, &SkipSleep, &WallNow, 120000, 30000};

class ManifestServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so nothing is requested without a
    // port.
    ASSERT_NE(0, StreamingTest::ContentPort());
    File::ResetThreadErrorState();
    info.SetPlatform(&kNetwork);
    info.downloadCallback.sentWaitBoundMs = 120000;
  }
  std::string Base() { return StreamingTest::ContentBase() + "/c/" + client + "/"; }
  uint32_t IdOf(const std::string& key) {
    return Inode::GetInode(File::GetAbsolutePath((folder.Utf8() + "\\" + key).c_str()).c_str());
  }

  // A client id for each fixture keeps its stored content and its recorded hits apart from those
  // of other tests.
  std::string client = StreamingTest::UniqueClientId();
  TestSupport::TempFolder folder;
  ManifestInfo info;
};

TEST_F(ManifestServerTest, LoadsTheAgentManifest) {
  const std::string text = ManifestBuilder::Agent(Base() + "cdn/").Text();
  const std::string name = "agent/" + DigestName("agent", text);
  ASSERT_TRUE(StreamingTest::PutContent(client, name, text));
  ASSERT_TRUE(info.Load((Base() + name).c_str(), folder.Utf8().c_str()));
  EXPECT_EQ(Base() + "cdn/agent/SetupWin.tvk", info.GetFileUrl(IdOf("SetupWin.tvk")));
  const auto hits = StreamingTest::FetchHits(client);
  // A single hit shows that the first answer was accepted.
  ASSERT_EQ(1u, hits.size());
  EXPECT_EQ("GET", hits[0].method);
  EXPECT_EQ("/c/" + client + "/" + name, hits[0].path);
}

// The server item has to precede the manifest_partial line, since the server list is filled from
// the items read so far.
TEST_F(ManifestServerTest, PartialManifestFromTheListedServer) {
  const std::string more = ManifestBuilder().Item("file", "more.bin", {{"size", "9"}}).Text();
  const std::string moreName = DigestName("more", more);
  const std::string outer = ManifestBuilder()
                                .Item("server", "local", {{"location", Base()}})
                                .Line("manifest_partial", moreName)
                                .Text();
  const std::string outerName = DigestName("outer", outer);
  ASSERT_TRUE(StreamingTest::PutContent(client, moreName, more));
  ASSERT_TRUE(StreamingTest::PutContent(client, outerName, outer));
  ASSERT_TRUE(info.Load((Base() + outerName).c_str(), folder.Utf8().c_str()));
  ASSERT_NE(nullptr, info.FindFile(IdOf("more.bin")));
  EXPECT_EQ(9, info.FindFile(IdOf("more.bin"))->size);
  EXPECT_EQ(2u, StreamingTest::FetchHits(client).size());
}

// The transfer itself succeeds, but the name promises the digest of other text, so all ten
// attempts fail in ValidateMD5.
TEST_F(ManifestServerTest, CorruptBodyFailsAfterTenRequests) {
  const std::string name = "agent-" + Md5Hex("not this") + ".mfil";
  ASSERT_TRUE(StreamingTest::PutContent(client, name, "version=2\n"));
  EXPECT_FALSE(info.Load((Base() + name).c_str(), folder.Utf8().c_str()));
  EXPECT_EQ(10u, StreamingTest::FetchHits(client).size());
  EXPECT_TRUE(HasRecord("FileManifest::ReadIndirectFile - DownloadURL failed with no error"));
}

// The 404 answer reaches the callback as result 3 and is retried like the other failed transfers.
TEST_F(ManifestServerTest, NotFoundFails) {
  EXPECT_FALSE(info.Load((Base() + "missing.mfil?status=404").c_str(), folder.Utf8().c_str()));
  EXPECT_EQ(10u, StreamingTest::FetchHits(client).size());
  EXPECT_EQ(3u, ThreadRecords().back().code);
}

}  // namespace
}  // namespace Streaming
}  // namespace Korvath
