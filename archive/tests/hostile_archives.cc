/*
 * Builds small archives whose declared sizes far exceed their data, and runs the library's public
 * calls over one of them on disk. Each case starts from a valid archive of the fixture builder;
 * then a header count is overwritten, a member declares a false size, or a whole table is
 * replaced. The result carries the member to read and the open flags that bring the case into
 * play. The exercise opens, lists, reads and loads in that order and records each result instead
 * of stopping at a failure after the open.
 */
#include "archive/tests/hostile_archives.h"

#include <cstring>

#include "archive/api/enumerator.h"
#include "archive/api/tfile.h"
#include "archive/format/het_bet.h"
#include "archive/format/tvk_constants.h"
#include "archive/open/archive_open.h"
#include "core/hash/md5.h"

namespace ArchiveTest {
namespace {

using namespace System_TFile;

// Both offsets count from the archive header, so they are added to the layout's base, not to the
// start of the host.
constexpr size_t kHeaderHashEntries = 24;
constexpr size_t kHeaderBlockEntries = 28;

// A few listed members and a listfile, the usual content of a small archive.
TvkFixtureBuilder SmallArchive(FixtureOptions options, std::vector<FixtureMember> extra = {}) {
  TvkFixtureBuilder builder(options);
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    names.push_back("data\\file" + std::to_string(i) + ".bin");
    builder.Add(
        DataMember(names.back(), PatternBytes(6000 + 100 * i, i + 1), MemberStorage::kSectored));
  }
  for (FixtureMember& m : extra) {
    names.push_back(m.name);
    builder.Add(m);
  }
  builder.Add(DataMember("(listfile)", ListfileBytes(names), MemberStorage::kSectored));
  return builder;
}

HostileArchive Named(const char* label, Bytes host, const char* member,
                     uint32_t openFlags = 0x800) {
  HostileArchive a;
  a.label = label;
  a.host = std::move(host);
  a.member = member;
  a.openFlags = openFlags;
  return a;
}

// Replaces the BET of a version-3 host by one of `entryCount` entries of one
// bit each (all members at offset 0 or 1, one flag value, no name hashes):
// 2 MB of data for 2^24 entries that zlib stores in a few kilobytes. The new
// table goes at the end of the host; the header names it and its digest is
// made again.
void ReplaceBet(Bytes* host, const FixtureLayout& layout, uint32_t entryCount) {
  const uint64_t entryBytes = (uint64_t(entryCount) + 7) / 8;
  // The 4 bytes behind the fixed part hold the single flag value, and the entries follow at one
  // bit each: 2^24 entries take 2,097,152 bytes, all zero.
  Bytes data(kBetFixedSize + 4 + entryBytes, 0);
  Put32(data, 0, static_cast<uint32_t>(data.size()));
  Put32(data, 4, entryCount);
  // Entry layout: width 1, offsets of the five fields, widths {1, 0, 0, 0, 0}.
  Put32(data, 12, 1);
  // Field 0 takes bit 0 of an entry. The other four fields have width 0 and start at bit 1, the
  // end of the entry.
  for (int field = 1; field < 5; ++field) Put32(data, 16 + 4 * field, 1);
  Put32(data, 36, 1);
  // Hash layout of width 0, no hash bytes; one flag value.
  Put32(data, 72, 1);
  Put32(data, kBetFixedSize, 0x80000000);
  ArrayBuffer<uint8_t> stored;
  if (!EncodeExtTable(data.data(), uint32_t(data.size()), kBetMagic, kBlockTableKey, true, &stored))
    return;
  // Taken before the insert, so it is where the new table will start, counted from the archive
  // header.
  const uint64_t at = host->size() - layout.base;
  host->insert(host->end(), stored.data(), stored.data() + stored.size());
  const size_t header = static_cast<size_t>(layout.base);
  Put64(*host, header + 52, at);
  Put64(*host, header + 100, stored.size());
  // The digest covers the first 192 header bytes, the two fields just written among them, so it
  // has to come last.
  Korvath::Hash::MD5::Digest(&(*host)[header + 192], &(*host)[header], 192);
}

}  // namespace

// Written out by hand: a new enum value must be added here and given its case in the builder
// below.
std::vector<HostileCase> AllHostileCases() {
  return {HostileCase::kHashTableOf2To24,    HostileCase::kBlockTableOf2To23,
          HostileCase::kSingleUnitZlib400MB, HostileCase::kSingleUnitBzip2288MB,
          HostileCase::kBetOf2To24,          HostileCase::kSectorTableOf2To27,
          HostileCase::kListfileOfOneName,   HostileCase::kShippedMember};
}

HostileArchive BuildHostileArchive(HostileCase which, bool large) {
  FixtureOptions options;
  options.compressTables = true;
  switch (which) {
    case HostileCase::kHashTableOf2To24: {
      FixtureLayout layout;
      Bytes host = SmallArchive(options).Build(&layout);
      // Only the count grows. The compressed table behind it keeps its few stored bytes.
      Put32(host, layout.base + kHeaderHashEntries, 1u << 24);
      return Named("hash table of 2^24 slots", std::move(host), "data\\file0.bin");
    }
    case HostileCase::kBlockTableOf2To23: {
      FixtureLayout layout;
      Bytes host = SmallArchive(options).Build(&layout);
      Put32(host, layout.base + kHeaderBlockEntries, 1u << 23);
      // The header's own check wants room for a hi-block word per entry.
      host.resize(host.size() + (2u << 23), 0);
      return Named("block table of 2^23 entries", std::move(host), "data\\file0.bin");
    }
    case HostileCase::kSingleUnitZlib400MB:
    case HostileCase::kSingleUnitBzip2288MB: {
      const bool zlib = which == HostileCase::kSingleUnitZlib400MB;
      FixtureMember unit =
          DataMember("unit.bin", Bytes(large ? 64 << 10 : 4096, 0), MemberStorage::kSingleUnit);
      unit.method = zlib ? 0x02 : 0x10;
      // The stored data is a run of zeros, 64 KB or 4 KB long, while the member claims 400 or 288
      // MB, so the stream ends long before the claimed size.
      unit.declaredSize = zlib ? 400ll << 20 : 288ll << 20;
      return Named(zlib ? "single unit of 400 MB, zlib" : "single unit of 288 MB, bzip2",
                   SmallArchive(options, {unit}).Build(), "unit.bin");
    }
    case HostileCase::kBetOf2To24: {
      options.version = 3;
      options.hetBet = true;
      FixtureLayout layout;
      Bytes host = SmallArchive(options).Build(&layout);
      ReplaceBet(&host, layout, 1u << 24);
      // With every per-entry array of the BET asked for.
      return Named("BET of 2^24 entries", std::move(host), "data\\file0.bin",
                   0x800 | 0x400 | kOpenBetMd5 | kOpenBetCrc | kOpenBetFileTime | kOpenBetDelta |
                       kOpenBetCheckBits);
    }
    case HostileCase::kSectorTableOf2To27: {
      options.version = 3;
      options.hetBet = true;
      FixtureMember member =
          DataMember("huge.bin", PatternBytes(3 * 4096, 7), MemberStorage::kSectored);
      // In sectors of 4096 bytes, 2^39 bytes make 2^27 sectors, but only three sectors of data are
      // stored. The size does not fit in 32 bits, and the open flags ask for the HET and BET that
      // carry it.
      member.declaredSize = 1ll << 39;
      return Named("member of 2^39 bytes, sector table of 2^27 entries",
                   SmallArchive(options, {member}).Build(), "huge.bin", 0x800 | 0x400);
    }
    case HostileCase::kListfileOfOneName: {
      // "a\n" 32 M times is the largest listfile the library reads (64 MB).
      const size_t copies = large ? 32u << 20 : 1u << 20;
      Bytes text(2 * copies);
      for (size_t i = 0; i < copies; ++i) {
        text[2 * i] = 'a';
        text[2 * i + 1] = '\n';
      }
      // Built directly, because SmallArchive would add a listfile of its own.
      TvkFixtureBuilder builder(options);
      builder.Add(DataMember("a", PatternBytes(100, 3), MemberStorage::kSectored));
      builder.Add(DataMember("(listfile)", text, MemberStorage::kSectored));
      return Named("listfile of one name repeated", builder.Build(), "a");
    }
    case HostileCase::kShippedMember: {
      FixtureMember member = DataMember("Agent.exe", PatternBytes(large ? 32u << 20 : 1u << 20, 5),
                                        MemberStorage::kSectored);
      return Named("control: a legitimate member of 32 MB", SmallArchive(options, {member}).Build(),
                   "Agent.exe");
    }
  }
  return {};
}

// Leaves early only when the open fails, as there is no handle to use then. The load is tried even
// if the piecewise read failed, because the two results are expected separately.
HostileOutcome ExerciseHostileArchive(const std::string& path, const HostileArchive& archive) {
  HostileOutcome outcome;
  HTARCHIVE handle = 0;
  outcome.opened = TFileOpenArchive(path.c_str(), 1, archive.openFlags, &handle);
  if (!outcome.opened) return outcome;
  Korvath::Tavrak::Enumerator* enumerator = nullptr;
  if (TFileOpenArchiveEnumerator("", 7, handle, &enumerator)) {
    char name[261];
    // Goes on while a member or a folder comes back; any other status, the end or an error, stops
    // the count.
    for (int32_t status;
         (status = enumerator->Next(name, sizeof name)) == Korvath::Tavrak::kEnumMember ||
         status == Korvath::Tavrak::kEnumFolder;)
      ++outcome.listed;
    TFileCloseArchiveEnumerator(enumerator);
  }
  HTFILE file = nullptr;
  if (TFileOpenFile(archive.member.c_str(), 0, handle, &file)) {
    Bytes piece(4096);
    uint32_t got = 0;
    // A call that succeeds with 0 bytes does not count as a read.
    outcome.readPiece = TFileReadFile(file, piece.data(), uint32_t(piece.size()), &got) && got > 0;
    TFileCloseFile(file);
  }
  void* buffer = nullptr;
  outcome.loaded =
      TFileLoadFile(archive.member.c_str(), &buffer, handle, &outcome.loadedSize, 0, 0);
  TFileUnloadFile(buffer);
  // Closed last, after the enumerator and the file opened from this handle.
  TFileCloseArchive(handle);
  return outcome;
}

}  // namespace ArchiveTest
