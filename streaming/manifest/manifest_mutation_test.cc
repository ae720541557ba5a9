// Feeds damaged manifests through parsing, nested downloads, linking, the
// server choice, the listings and the writers. Nothing may crash or hang,
// and whatever is accepted must keep the manifest's guarantees: file paths
// inside the data folder, usable locations and URL pieces, sorted schedules.
//
// The loop is seeded and reproducible. MANIFEST_MUTATION_ITERATIONS sets the
// number of inputs (default 2000, small enough for every test run) and
// MANIFEST_MUTATION_SEED the seed; the count tried is printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/file/file.h"
#include "streaming/manifest/manifest_checks.h"
#include "streaming/manifest/manifest_info.h"
#include "streaming/tests/manifest_builder.h"
#include "tests/support/temp_folder.h"

namespace Korvath {
namespace Streaming {
namespace {

using StreamingTest::ManifestBuilder;

// An unset or empty variable gives the fallback. Text that does not start with a number gives 0,
// which as an iteration count means that no input is tried.
uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  return std::strtoull(text, nullptr, 10);
}

// Every download answers with the current nested text (or fails), at once.
std::string gNested;
// Downloads made for the current input; the test sets it back to 0 for each one.
int gDownloads = 0;
// Calls the callback before returning, so no thread or wait is involved. Downloads 3, 6, 9 and so
// on fail even when there is nested text, which mixes failures with successes. A failure is
// reported through OnComplete; the return value stays true.
bool NestedDownload(URL::ServerList*, const char*, URL::DownloadCallback* callback) {
  ++gDownloads;
  if (gNested.empty() || gDownloads % 3 == 0) {
    callback->OnComplete(URL::RESULT_NOT_FOUND);
  } else {
    callback->OnData(gNested.data(), static_cast<uint32_t>(gNested.size()));
    callback->OnComplete(URL::RESULT_SUCCESS);
  }
  return true;
}
void NoSleep(uint32_t) {}
// The test moves this clock for each input, so server choice and schedules are tried at different
// times of day.
Time::Timestamp gNow = 0;
Time::Timestamp FakeNow() { return gNow; }
const ManifestPlatform kPlatform = {&NestedDownload, &NoSleep, &FakeNow, 0, 0};

// Well-formed starting texts. Damage to a valid manifest gets deeper into parsing and linking than
// random bytes, which would mostly stop at the first line.
std::vector<std::string> Fixtures() {
  std::vector<std::string> fixtures;
  fixtures.push_back(ManifestBuilder::Agent("http://127.0.0.1:8000/cdn/").Text());
  // Uses each kind of item together with the references between them. One time slot wraps past
  // midnight, and the split size is four times the MD5 size (65536 = 4 * 16384), so small changes
  // can break these relations.
  fixtures.push_back(
      ManifestBuilder()
          .Line("version", "2")
          .Item("server", "a",
                {{"location", "http://a.example/c/"},
                 {"timeslotid", "n"},
                 {"timeslotid", "d"},
                 {"candeactivate", "1"}})
          .Item("server", "b", {{"location", "https://b.example:443/c/"}, {"maxretry", "2"}})
          .Item("timeslot", "n", {{"starttime", "22:00"}, {"endtime", "2:00"}, {"usage", "30"}})
          .Item("timeslot", "d", {{"starttime", "8:00"}, {"endtime", "10:00"}, {"usage", "0"}})
          .Item("serverpath", "p", {{"path", "data/"}})
          .Item("transport", "t", {{"md5size", "16384"}, {"splitsize", "65536"}})
          .Item("file", "sub/one.bin",
                {{"name", "one.bin"},
                 {"size", "100000"},
                 {"path", "p"},
                 {"transportitem", "t"},
                 {"validserver", "a"},
                 {"priority", "1"},
                 {"tag", "x"}})
          .Item("file", "two.bin", {{"name", "two.bin"}, {"size", "5"}, {"flags", "3"}})
          .Item("parameter", "k", {{"value", "v"}})
          .Text());
  // Names further manifests, once by a relative name and once by a full URL, so that reading it
  // leads to NestedDownload.
  fixtures.push_back(
      ManifestBuilder()
          .Item("server", "s", {{"location", "http://s.example/"}})
          .Line("manifest_partial", "more.mfil")
          .Line("manifest", "http://s.example/nested-0123456789abcdef0123456789ABCDEF.mfil")
          .Item("file", "x/y/z.bin", {{"size", "1"}})
          .Text());
  return fixtures;
}

// Pieces that sit on the edges of the parsing rules: separators, path climbing, numbers just out
// of range, malformed UTF-8 and whole manifest lines. Those without a line break run into the text
// that follows them. The empty entry stands for a NUL byte, see Damage.
const char* const kTokens[] = {
    "=",
    "==",
    "\r\n",
    "\n",
    "\t",
    " ",
    "..",
    "../",
    "..\\",
    "/",
    "\\",
    ":",
    "C:",
    "\\\\srv\\",
    "-1",
    "0",
    "1",
    "2147483648",
    "99999999999999999999",
    "24:00",
    "25:61",
    "\xC0\xAF",
    "\xED\xA0\x80",
    "\xC3",
    "\x01",
    "version=1\n",
    "manifest=C:\\x.mfil\n",
    "manifest=http://h/m.mfil\n",
    "manifest_partial=p.mfil\n",
    "file=../../evil\n",
    "file=",
    "server=",
    "location=file://C:/\n",
    "\tlocation=http://h\n",
    "timeslotid=",
    "transportitem=",
    "splitsize=3\n",
    "size=",
    "",
};

// Draws all its choices from one generator, so the same seed and the same order of calls repeat a
// run exactly. Adding or moving a call to Below changes all inputs after it.
class Mutator {
 public:
  explicit Mutator(uint32_t seed) : rng_(seed) {}
  // A number from 0 to n - 1, or 0 when n is 0, which avoids a remainder by zero.
  uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(rng_() % n) : 0; }

  // Applies one to four changes, each to the result of the one before, so damage can pile up. The
  // text is taken by value and the fixtures stay intact.
  std::string Damage(std::string text) {
    const int changes = 1 + static_cast<int>(Below(4));
    for (int i = 0; i < changes; ++i) {
      // The position may equal the size, which is valid for insert, erase and resize; only
      // overwriting a byte has to wrap it.
      const size_t at = Below(static_cast<uint32_t>(text.size() + 1));
      switch (Below(6)) {
        case 0:
          if (!text.empty()) text[at % text.size()] = static_cast<char>(rng_());
          break;
        case 1: {
          const size_t count = sizeof kTokens / sizeof kTokens[0];
          const char* token = kTokens[Below(count)];
          // A C string cannot carry a NUL byte, so the empty token is turned into a one-character
          // string here.
          text.insert(at, *token ? token : std::string(1, '\0'));
          break;
        }
        case 2:
          text.erase(at, Below(16));
          break;
        case 3: {  // repeat a slice elsewhere
          // The slice is at most 63 bytes, and substr shortens it at the end of the text. It is
          // copied before the insert, so the two places may overlap.
          const size_t from = Below(static_cast<uint32_t>(text.size() + 1));
          const std::string slice = text.substr(from, Below(64));
          text.insert(Below(static_cast<uint32_t>(text.size() + 1)), slice);
          break;
        }
        case 4:
          text.resize(at);
          break;
        default:
          // A single byte from 0x80 to 0xFF between ASCII characters is never valid UTF-8.
          text.insert(at, std::string(1, static_cast<char>(0x80 + Below(0x80))));
          break;
      }
    }
    return text;
  }

 private:
  std::mt19937 rng_;
};

bool Sorted(const Manifests::ServerItem& server) {
  for (size_t i = 1; i < server.schedule.size(); ++i)
    if (server.schedule[i].timeOfDay < server.schedule[i - 1].timeOfDay) return false;
  return true;
}

TEST(ManifestMutation, DamagedManifestsAreRefusedOrSafe) {
  const uint64_t iterations = EnvNumber("MANIFEST_MUTATION_ITERATIONS", 2000);
  const uint32_t seed = static_cast<uint32_t>(EnvNumber("MANIFEST_MUTATION_SEED", 20261219));
  TestSupport::TempFolder folder;
  // Local paths of files are absolute, so the folder they are compared with must be absolute too.
  const std::string base = File::GetAbsolutePath(folder.Utf8().c_str());
  const std::vector<std::string> fixtures = Fixtures();
  Mutator mutator(seed);
  uint64_t accepted = 0;
  uint64_t tried = 0;
  for (; tried < iterations; ++tried) {
    const std::string text =
        mutator.Damage(fixtures[mutator.Below(static_cast<uint32_t>(fixtures.size()))]);
    // About half of the inputs get no nested text, and then each of their downloads fails.
    gNested = mutator.Below(2)
                  ? mutator.Damage(fixtures[mutator.Below(static_cast<uint32_t>(fixtures.size()))])
                  : std::string();
    // Starting from 0 keeps the pattern of failing downloads the same for an input, whatever the
    // inputs before it did.
    gDownloads = 0;
    // A whole minute from 0:00 to 23:59 on day zero, so the value also serves directly as a time
    // of day for GetUsageAt below.
    gNow = static_cast<int64_t>(mutator.Below(24 * 60)) * 60 * 1000000000LL;
    File::ResetThreadErrorState();

    ManifestInfo info;
    info.SetPlatform(&kPlatform);
    info.downloadCallback.sentWaitBoundMs = 0;
    info.baseDirectory = folder.Utf8();
    const bool parsed = info.ReadDirectFileFromBuffer(text.data(), text.size());
    const bool linked = parsed && info.Link();
    if (linked) ++accepted;
    // The nested text may itself name further manifests, and each download answers with that same
    // text. Without a limit on reads and attempts such an input would never end.
    ASSERT_LE(gDownloads, ManifestInfo::kMaxReads * ManifestInfo::kDownloadAttempts);

    // These checks run even when parsing or linking failed: whatever the object holds by then must
    // already keep the rules.
    for (const auto& entry : info.files) {
      const Manifests::FileItem& file = *entry.second;
      ASSERT_TRUE(Manifests::IsSafeRelativeName(file.key)) << file.key;
      ASSERT_TRUE(Manifests::IsInsideFolder(file.localPath, base)) << file.localPath;
      ASSERT_GE(file.size, 0);
      ASSERT_TRUE(Manifests::IsSafeUrlPiece(file.name));
      const std::string url = info.GetFileUrl(entry.first);
      ASSERT_EQ(std::string::npos, url.find_first_of("\r\n"));
      char buffer[64];
      file.Write(buffer, sizeof buffer);
      // The split size is a multiple of the MD5 size only once linking has succeeded; the
      // "splitsize=3" token is there to break this. The test for a positive size also avoids a
      // remainder by zero.
      if (file.transport && file.transport->md5Size > 0 && linked) {
        ASSERT_EQ(0, file.transport->splitSize % file.transport->md5Size);
      }
    }
    for (const auto& entry : info.servers) {
      const Manifests::ServerItem& server = *entry.second;
      ASSERT_TRUE(server.location.empty() || Manifests::IsAllowedLocation(server.location, true))
          << server.location;
      ASSERT_TRUE(Sorted(server));
      ASSERT_GE(server.GetUsageAt(gNow), 0);
      char buffer[32];
      server.Write(buffer, sizeof buffer);
    }
    for (const auto& entry : info.serverPaths)
      ASSERT_TRUE(Manifests::IsSafeUrlPiece(entry.second->path));
    // The results are not examined; these calls only have to return, whatever state the damaged
    // input left behind.
    info.ChooseServer({});
    info.ListFiles(folder.Utf8());
    info.ListDirectories(folder.Utf8());
  }
  File::ResetThreadErrorState();
  std::printf("manifest mutation: %llu inputs tried (seed %u), %llu accepted\n",
              static_cast<unsigned long long>(tried), seed,
              static_cast<unsigned long long>(accepted));
  EXPECT_EQ(iterations, tried);
}

}  // namespace
}  // namespace Streaming
}  // namespace Korvath
