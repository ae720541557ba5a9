// Writes an agent archive the way a content server would hold it: a TVK
// archive with a complete listfile and the members' MD5s, its members added
// by the archive library's own writer.
//
//   make_agent_archive.exe <out.tvk> <member>=<file>... [--noise=<member>:<bytes>]
//   make_agent_archive.exe --decode <archive.tvk> <member>...
//
// A --noise member holds bytes that do not compress (to give an archive a
// size). Exit code 0 when the archive was written and read back equal.
// --decode times the raw codecs alone over the named members' stored
// sectors (held in memory) and prints "decoded <bytes> bytes in <ms> ms".
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "archive/api/tfile.h"
#include "archive/compression/tcomp.h"
#include "archive/format/tvk_records.h"
#include "archive/open/archive_open.h"
#include "archive/tests/tvk_fixture_builder.h"
#include "core/system/text.h"

namespace {

using ArchiveTest::Bytes;

// The skeleton is opened with kWritable to be filled; kReadOnly serves the read back and Decode.
constexpr uint32_t kWritable = 0x10 | 0x800;
constexpr uint32_t kReadOnly = 0x800;
constexpr uint32_t kSectors = 0x200;

// An empty file succeeds with an empty buffer. When the file cannot be opened, `out` keeps its old
// content.
bool ReadWhole(const std::wstring& path, Bytes* out) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// A failed open needs no check of its own: the stream is then already in a failed state, so the
// write does nothing and the result is false.
bool WriteWhole(const std::wstring& path, const Bytes& bytes) {
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// An archive with nothing but an empty listfile and attributes that carry
// MD5s, for the writer to fill.
Bytes Skeleton() {
  ArchiveTest::TvkFixtureBuilder builder;
  ArchiveTest::FixtureAttributes attributes;
  attributes.flags = 0x4;
  // One 16-byte slot for each of the two members added below.
  attributes.md5s = {Bytes(16, 0), Bytes(16, 0)};
  ArchiveTest::FixtureMember listfile;
  listfile.name = "(listfile)";
  listfile.data = ArchiveTest::ListfileBytes({});
  listfile.storage = ArchiveTest::MemberStorage::kSectored;
  builder.Add(listfile);
  ArchiveTest::FixtureMember attr;
  attr.name = "(attributes)";
  attr.data = ArchiveTest::AttributesBytes(attributes);
  builder.Add(attr);
  return builder.Build();
}

// The member's full size is declared at creation, before any data is written, so `data` must be
// complete here. An empty member is created and closed without a write.
bool Put(System_TFile::HTARCHIVE archive, const std::string& name, const Bytes& data) {
  HTFILE file = nullptr;
  if (!TFileCreateFile(name.c_str(), static_cast<uint32_t>(data.size()), archive, kSectors, &file))
    return false;
  const bool ok =
      data.empty() || TFileWriteFile(file, data.data(), static_cast<uint32_t>(data.size()));
  // The close stands first in the && so that it also runs after a failed write.
  return TFileCloseFile(file) && ok;
}

// The stored sectors of a sectored member, read straight from the file.
bool StoredSectors(const Bytes& host, const System_TFile::BlockEntry& entry, uint32_t sectorSize,
                   std::vector<std::pair<Bytes, uint32_t>>* sectors) {
  // Only compressed members that are split into sectors and not encrypted get past this test,
  // because the code below reads a plain offset table at the member's start.
  if ((entry.flags & System_TFile::kFlagCompressionMask) == 0 ||
      (entry.flags & System_TFile::kFlagSingleUnit) ||
      (entry.flags & System_TFile::kFlagEncryptedMask))
    return false;
  // Rounds up to whole sectors: 10000 bytes in sectors of 4096 give 14095 / 4096 = 3. The table
  // has one offset more than there are sectors, here 4 offsets or 16 bytes, so that the last
  // sector has an end too.
  const uint64_t n = (entry.memberSize + sectorSize - 1) / sectorSize;
  // The whole table must lie inside the file before it is copied out.
  if (entry.offset + (n + 1) * 4 > host.size()) return false;
  std::vector<uint32_t> table(n + 1);
  std::memcpy(table.data(), host.data() + entry.offset, (n + 1) * 4);
  for (uint64_t i = 0; i < n; ++i) {
    // Table offsets count from the member's start, not from the start of the file. Sector i ends
    // where sector i + 1 begins.
    const uint64_t first = entry.offset + table[i], last = entry.offset + table[i + 1];
    if (last < first || last > host.size()) return false;
    // Each stored sector is paired with its decoded size, which is the full sector size except for
    // a shorter last one: with 10000 bytes and i = 2, 10000 - 8192 leaves 1808.
    const uint64_t left = entry.memberSize - i * sectorSize;
    sectors->push_back({Bytes(host.begin() + first, host.begin() + last),
                        static_cast<uint32_t>(left < sectorSize ? left : sectorSize)});
  }
  return true;
}

// Collects the stored sectors of all named members first and starts the clock only then, so file
// reading and lookups stay out of the measured time. Exit codes: 2 for missing arguments or an
// unreadable file, 4 when the archive does not open, 5 for a member without usable sectors, 6 when
// a codec fails.
int Decode(int argc, wchar_t** argv) {
  Bytes host;
  if (argc < 4 || !ReadWhole(argv[2], &host)) return 2;
  const std::string path = Korvath::System::ToUtf8(argv[2]);
  System_TFile::HTARCHIVE archive = 0;
  if (!TFileOpenArchive(path.c_str(), 1, kReadOnly, &archive)) return 4;
  // A byte of 3, for example, gives 512 << 3 = 4096.
  const uint32_t sectorSize = 512u << host[14];  // the header's sector shift
  std::vector<std::pair<Bytes, uint32_t>> sectors;
  uint64_t total = 0;
  for (int i = 3; i < argc; ++i) {
    System_TFile::BlockEntry entry = {};
    const std::string name = Korvath::System::ToUtf8(argv[i]);
    if (!System_TFile::LookupFileBlockEntry(name.c_str(), nullptr, archive, 0, nullptr, nullptr,
                                            &entry) ||
        !StoredSectors(host, entry, sectorSize, &sectors)) {
      std::fprintf(stderr, "member %s has no sectors to decode\n", name.c_str());
      return 5;
    }
    total += entry.memberSize;
  }
  // The sectors are copies taken from `host`, so the archive is no longer needed.
  TFileCloseArchive(archive);
  // One buffer serves every sector, since no decoded size exceeds sectorSize.
  Bytes out(sectorSize);
  const auto start = std::chrono::steady_clock::now();
  for (const auto& s : sectors) {
    uint32_t size = s.second;
    // A sector whose stored size equals its decoded size was kept uncompressed, so it is copied
    // and does not go through the codecs.
    if (s.first.size() == s.second) {
      std::memcpy(out.data(), s.first.data(), size);
    } else if (!System_TComp::Decompress(out.data(), &size, s.first.data(),
                                         static_cast<uint32_t>(s.first.size()))) {
      return 6;
    }
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("decoded %llu bytes in %.1f ms\n", static_cast<unsigned long long>(total), ms);
  return 0;
}

}  // namespace

// Reads all inputs into memory, writes the skeleton, fills it through the library and then checks
// the result. Exit codes: 2 for bad arguments, 3 when an input cannot be read or the skeleton
// cannot be written, 4 when the archive cannot be opened, filled or closed, 5 when the read back
// fails.
int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wstring(argv[1]) == L"--decode") return Decode(argc, argv);
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: make_agent_archive <out.tvk> <member>=<file>... [--noise=<member>:<bytes>]\n");
    return 2;
  }
  const std::string out = Korvath::System::ToUtf8(argv[1]);
  std::vector<std::pair<std::string, Bytes>> members;
  // All arguments are handled before the output is touched, so an unreadable input leaves an
  // existing archive at that path as it was.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = Korvath::System::ToUtf8(argv[i]);
    if (arg.compare(0, 8, "--noise=") == 0) {
      // The last colon separates the size, so a member name may contain colons: "--noise=a:b:100"
      // gives member "a:b" with 100 bytes.
      const size_t colon = arg.rfind(':');
      if (colon == std::string::npos || colon < 8) return 2;
      const size_t size = std::stoul(arg.substr(colon + 1));
      members.push_back({arg.substr(8, colon - 8), ArchiveTest::NoiseBytes(size, 7)});
      continue;
    }
    // The first equals sign splits the argument, so the file path may contain more of them but the
    // member name may not.
    const size_t equals = arg.find('=');
    if (equals == std::string::npos) return 2;
    Bytes data;
    std::wstring source;
    if (!Korvath::System::ToUtf16(arg.substr(equals + 1), &source) || !ReadWhole(source, &data)) {
      std::fprintf(stderr, "cannot read %s\n", arg.c_str() + equals + 1);
      return 3;
    }
    members.push_back({arg.substr(0, equals), std::move(data)});
  }
  // Replaces whatever was at the path. This has to come before the open below, which expects an
  // existing archive.
  if (!WriteWhole(argv[1], Skeleton())) return 3;

  System_TFile::HTARCHIVE archive = 0;
  if (!TFileOpenArchive(out.c_str(), 1, kWritable, &archive)) {
    std::fprintf(stderr, "cannot open %s for writing\n", out.c_str());
    return 4;
  }
  for (const auto& m : members) {
    if (!Put(archive, m.first, m.second)) {
      std::fprintf(stderr, "cannot write member %s\n", m.first.c_str());
      TFileCloseArchive(archive);
      return 4;
    }
  }
  if (!TFileCloseArchive(archive)) return 4;

  // Read back: every member whole and equal, with a recorded MD5.
  if (!TFileOpenArchive(out.c_str(), 1, kReadOnly, &archive)) return 5;
  // The loop goes on after a failure, so one run reports every bad member.
  int result = 0;
  for (const auto& m : members) {
    void* buffer = nullptr;
    uint32_t size = 0;
    // Sizes are compared first; an empty member matches on size alone and its buffer is not looked
    // at.
    if (!TFileLoadFile(m.first.c_str(), &buffer, archive, &size, 0, 0) || size != m.second.size() ||
        (size &&
         Bytes(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size) != m.second)) {
      std::fprintf(stderr, "member %s does not read back\n", m.first.c_str());
      result = 5;
    }
    TFileUnloadFile(buffer);
    System_TFile::BlockEntry entry = {};
    // Only the presence of an MD5 is tested: 16 zero bytes count as none, and the value is not
    // compared with the data.
    if (!System_TFile::LookupFileBlockEntry(m.first.c_str(), nullptr, archive, 0, nullptr, nullptr,
                                            &entry) ||
        Bytes(entry.md5, entry.md5 + 16) == Bytes(16, 0)) {
      std::fprintf(stderr, "member %s has no recorded MD5\n", m.first.c_str());
      result = 5;
    }
  }
  TFileCloseArchive(archive);
  return result;
}
