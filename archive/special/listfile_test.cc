/*
 * Checks line splitting on plain strings and then the known-names list on small archives built in
 * memory. The helpers Archive and Known do most of the work: one builds two members with an
 * optional listfile, the other acquires the list, copies it as text and releases it. The cases
 * compare the hash table path with the HET path, where completeness and unknown names are treated
 * differently, and follow the acquire count up and down.
 */
#include "archive/special/listfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/api/enumerator.h"
#include "archive/api/tfile.h"
#include "archive/tests/stack_reader.h"
#include "archive/tests/tvk_fixture_builder.h"

namespace ArchiveTest {
namespace {

using namespace System_TFile;
using Strings = std::vector<std::string>;

// Takes its text by value because splitting writes terminators into it.
Strings Split(std::string text) {
  Strings out;
  SplitListfileLines(&text[0], text.size(), [&out](const char* line) { out.push_back(line); });
  return out;
}

// In "a\r\r\nb\n" the first '\r' ends "a", the second ends an empty line, and the '\n' after it is
// swallowed.
TEST(Listfile, LinesEndAtCarriageReturnOrLineFeed) {
  const struct {
    std::string text;
    Strings lines;
  } cases[] = {
      {"a\r\nb\nc", {"a", "b"}},  // a last line without an end is not taken
      {"a\rb\r", {"a", "b"}},
      {"a\n\nb\n", {"a", "b"}},  // empty lines name nothing
      {"a\r\r\nb\n", {"a", "b"}},
      {"a;b\r\nc d\r\n", {"a;b", "c d"}},  // ';' and spaces belong to names
      {"\r\n\r\n", {}},
      {"", {}},
      {"no end", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.lines, Split(c.text)) << c.text;
}

// The same text fed in pieces of every size splits the same way, a line
// end across two pieces included.
TEST(Listfile, PiecesSplitLikeTheWholeText) {
  // The run of 'x' is one byte over the limit, and the short line after it shows that splitting
  // recovers.
  const std::string text =
      "a\r\nbb\r\r\nccc\n\ndddd\re\n" + std::string(kMaxListfileLine + 1, 'x') + "\nf\n";
  const Strings whole = {"a", "bb", "ccc", "dddd", "e", "f"};  // the overlong line names nothing
  EXPECT_EQ(whole, Split(text));
  // With pieces of one byte each line is joined from the carry; larger pieces mix joined lines
  // with lines terminated in place.
  for (size_t piece = 1; piece <= 7; ++piece) {
    // A fresh copy for each size, since Feed changes the text it is given.
    std::string copy = text;
    Strings out;
    ListfileSplitter splitter;
    for (size_t at = 0; at < copy.size(); at += piece)
      splitter.Feed(
          &copy[at], std::min(piece, copy.size() - at),
          [&out](const char* line, size_t length) { out.push_back(std::string(line, length)); });
    EXPECT_EQ(whole, out) << piece;
  }
}

FixtureMember Member(const std::string& name, Bytes data) {
  FixtureMember m;
  m.name = name;
  m.data = std::move(data);
  return m;
}

// The known names of an archive as "name=index" while acquired.
Strings Known(HTARCHIVE archive, uint8_t* complete) {
  Strings out;
  ArchiveRecord* record = GetArchivePtr(true, archive);
  if (!record) return out;
  *complete = AcquireListfile(record);
  // Copied into strings because releasing empties the list.
  for (const KnownName& k : record->knownNames.list)
    out.push_back(std::string(k.name) + "=" + std::to_string(k.blockIndex));
  ReleaseListfile(record);
  // This was the sole acquire, so the release has to leave nothing behind.
  EXPECT_TRUE(record->knownNames.list.empty());
  ArchiveRecord::Release(record);
  return out;
}

// B.txt gets block index 0, a\c.txt index 1 and the listfile, if present, index 2. The
// expectations below rely on this order.
Bytes Archive(const std::string& listfile, bool het = false, bool withListfile = true) {
  FixtureOptions o;
  if (het) {
    o.version = 3;
    o.hetBet = true;
  }
  TvkFixtureBuilder builder(o);
  builder.Add(Member("B.txt", Bytes{1}));
  builder.Add(Member("a\\c.txt", Bytes{2}));
  if (withListfile) {
    FixtureMember l = Member("(listfile)", Bytes(listfile.begin(), listfile.end()));
    l.storage = MemberStorage::kSectored;
    builder.Add(l);
  }
  return builder.Build();
}

TEST(Listfile, KnownNamesComeSortedOnceWithTheirBlockIndex) {
  const std::string texts[] = {
      "B.txt\r\na\\c.txt\r\n",
      "a\\c.txt\nB.txt\n",
      // Junk, unknown names, a duplicate in another case and the reserved
      // names change nothing.
      "\x01\xff\xfe "
      "junk\r\nb.TXT\r\nB.txt\r\nnot-there.bin\n(listfile)\n(attributes)\na\\c.txt\r\n",
  };
  for (const std::string& text : texts) {
    MemoryArchive archive;
    ASSERT_TRUE(archive.Open(Archive(text), 0));
    uint8_t complete = 0;
    const Strings known = Known(archive.handle(), &complete);
    EXPECT_EQ(1, complete) << text;
    // The two members and "(listfile)" itself. "(attributes)" is in one text but not in the
    // archive, so it is not listed.
    ASSERT_EQ(3u, known.size()) << text;
    EXPECT_EQ("(listfile)=-1", known[0]);
    EXPECT_EQ("a\\c.txt=1", known[1]);
    // The first spelling in the text is kept, which is b.TXT in the third case.
    EXPECT_TRUE(known[2] == "B.txt=0" || known[2] == "b.TXT=0") << known[2];
  }
}

// A name written with '/' or in another case names the same member: it is
// known, listed and written back once, with '\\'.
TEST(Listfile, ANameWithSlashesIsKnownOnceWithBackslashes) {
  for (bool het : {false, true}) {
    MemoryArchive archive;
    // Three of the four lines name the same member and have to collapse into one entry.
    ASSERT_TRUE(archive.Open(Archive("B.txt\r\na/c.txt\r\na\\c.txt\r\nA/C.TXT\r\n", het), 0x400));
    uint8_t complete = 0;
    const Strings known = Known(archive.handle(), &complete);
    Strings members;
    // Drops "(listfile)=-1", which the hash table path adds and the HET path does not.
    for (const std::string& k : known)
      if (k.find("=-1") == std::string::npos) members.push_back(k);
    EXPECT_EQ((Strings{"a\\c.txt=1", "B.txt=0"}), members) << het;
    Korvath::Tavrak::Enumerator* e = nullptr;
    ASSERT_TRUE(TFileOpenArchiveEnumerator("", 3, archive.handle(), &e));
    Strings listed;
    char name[261];
    while (e->Next(name, sizeof name) == Korvath::Tavrak::kEnumMember) listed.push_back(name);
    TFileCloseArchiveEnumerator(e);
    // Sorted here so that the enumeration order does not matter. This sort respects case and puts
    // 'B' before 'a', the reverse of the known-names order above.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ((Strings{"B.txt", "a\\c.txt"}), listed) << het;
  }
}

TEST(Listfile, AListfileThatMissesAMemberIsIncomplete) {
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(Archive("B.txt\r\n"), 0));
  // Starts at the opposite of the expected result, so the 0 must come from the acquire.
  uint8_t complete = 1;
  EXPECT_EQ((Strings{"(listfile)=-1", "B.txt=0"}), Known(archive.handle(), &complete));
  EXPECT_EQ(0, complete);
  // Through the HET the listfile counts as complete; names it lacks are
  // just not listed.
  MemoryArchive het;
  ASSERT_TRUE(het.Open(Archive("B.txt\r\nunknown\r\n", true), 0x400));
  // "unknown" stays with -1 here, while the hash table path would leave it out.
  EXPECT_EQ((Strings{"B.txt=0", "unknown=-1"}), Known(het.handle(), &complete));
  EXPECT_EQ(1, complete);
}

TEST(Listfile, NoListfileLeavesNoNames) {
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(Archive("", false, false), 0));
  uint8_t complete = 1;
  EXPECT_TRUE(Known(archive.handle(), &complete).empty());
  // Both members' hash entries remain uncovered, which makes the list incomplete.
  EXPECT_EQ(0, complete);
}

TEST(Listfile, TheListLivesWhileAcquired) {
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(Archive("B.txt\r\na\\c.txt\r\n"), 0));
  ArchiveRecord* record = GetArchivePtr(true, archive.handle());
  ASSERT_TRUE(record);
  EXPECT_EQ(1, AcquireListfile(record));
  // The second acquire raises the count and returns the stored byte without building again.
  EXPECT_EQ(1, AcquireListfile(record));
  EXPECT_EQ(2, record->knownNames.acquireCount);
  ReleaseListfile(record);
  // One holder is left, so the two members and "(listfile)" are still there.
  EXPECT_EQ(3u, record->knownNames.list.size());
  // The index is stored as given; no block 7 has to exist.
  EXPECT_TRUE(AddKnownName(record, "made.txt", 7));
  EXPECT_EQ(4u, record->knownNames.list.size());
  ReleaseListfile(record);
  EXPECT_TRUE(record->knownNames.list.empty());
  // The byte is reset along with the list and is worked out again by the next first acquire.
  EXPECT_EQ(0, record->knownNames.listfileComplete);
  ReleaseListfile(record);  // one too many is ignored
  EXPECT_EQ(0, record->knownNames.acquireCount);
  ArchiveRecord::Release(record);
}

}  // namespace
}  // namespace ArchiveTest
