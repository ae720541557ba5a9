// Member reads through the whole I/O stack against the raw library doing
// the same work: decompressing the same sectors, or a plain ReadFile loop
// over a raw member's bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive/compression/tcomp.h"
#include "archive/format/tvk_cipher.h"
#include "archive/format/tvk_constants.h"
#include "archive/io/io_stream.h"
#include "archive/open/archive_open.h"
#include "core/file/file.h"
#include "core/base/win32.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace System_TFile;

// Has to be a multiple of both sizes below: it makes 8192 sectors, or 32 reads of kChunk.
constexpr uint32_t kMemberSize = 32u << 20;
constexpr uint32_t kSectorSize = 4096;
constexpr uint32_t kChunk = 1u << 20;
constexpr char kName[] = "data\\member.bin";

void Put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void Put16(Bytes& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }

// Text-like content: words, numbers and punctuation, compressible as game
// data and scripts are, with runs of zeros as in padded binary records.
const Bytes& Content() {
  // Built on the first call and shared afterwards, both as the source of the archives and as the
  // reference for checking what was read.
  static Bytes data;
  if (data.empty()) {
    static const char* words[] = {"ashen", "tide", "void",    "march", "unit",   "spawn", "vector",
                                  "=",     "{",    "}",       "0.25",  "health", "armor", "speed",
                                  "\n",    "\t",   "texture", "model", "1024"};
    // The fixed seed gives the same bytes in every run, so results can be compared between runs.
    std::mt19937 rng(7);
    data.reserve(kMemberSize);
    while (data.size() < kMemberSize) {
      const char* w = words[rng() % (sizeof words / sizeof words[0])];
      data.insert(data.end(), w, w + std::strlen(w));
      // About one word in seven is followed by a random letter instead of a space, which breaks up
      // the repetition.
      data.push_back(rng() % 7 ? ' ' : static_cast<uint8_t>('a' + rng() % 26));
      // Roughly once in 300 words, a run of 200 to 1999 zeros.
      if (rng() % 300 == 0) data.resize(data.size() + 200 + rng() % 1800, 0);
    }
    // The last word or zero run may overshoot; this cuts the data to the exact size.
    data.resize(kMemberSize);
  }
  return data;
}

// What the benchmarks of one method share. For method 0 sectors stays empty and host holds the
// content as it is.
struct Prepared {
  std::vector<Bytes> sectors;  // stored bytes per sector
  Bytes host;                  // a whole archive holding the member
};

// A version 1 archive with one member: sectored and compressed with
// `method`, or raw when `method` is 0.
Bytes BuildArchive(const std::vector<Bytes>& sectors, uint8_t method) {
  const Bytes& content = Content();
  Bytes member;
  uint32_t flags = kFlagExists;
  if (method) {
    const uint32_t n = static_cast<uint32_t>(sectors.size());
    // The member starts with a table of n + 2 offsets, counted from the member's own start: one
    // per sector, the end of the last sector, and one more. With 8192 sectors the table takes
    // 32776 bytes, which is also the first sector's offset.
    member.assign(4 * (n + 2), 0);
    uint32_t at = 4 * n + 8;
    for (uint32_t i = 0; i < n; ++i) {
      Put32(member, 4 * i, at);
      member.insert(member.end(), sectors[i].begin(), sectors[i].end());
      at += static_cast<uint32_t>(sectors[i].size());
    }
    Put32(member, 4 * n, at);
    Put32(member, 4 * (n + 1), at);  // no checksum table
    flags |= kFlagCompressedTComp;
  } else {
    member = content;
  }
  const uint32_t headerSize = 44, hashCount = 16;
  Bytes host(headerSize, 0);
  host.insert(host.end(), member.begin(), member.end());
  const uint32_t hashOffset = static_cast<uint32_t>(host.size());
  Bytes hash(16 * hashCount, 0xFF);
  // Masking works as a modulo only while hashCount is a power of two.
  uint32_t slot = HashString(kName, kHashTableIndex) & (hashCount - 1);
  Put32(hash, 16 * slot, HashString(kName, kHashNameA));
  Put32(hash, 16 * slot + 4, HashString(kName, kHashNameB));
  Put32(hash, 16 * slot + 8, 0);
  Put32(hash, 16 * slot + 12, 0);
  // Encrypted only once all its entries are in place, and before it is copied into host; the block
  // table below follows the same order.
  EncryptData(hash.data(), hash.size(), kHashTableKey);
  host.insert(host.end(), hash.begin(), hash.end());
  const uint32_t blockOffset = static_cast<uint32_t>(host.size());
  Bytes block(16, 0);
  // The single block entry: where the member starts, its stored size, its full size and its flags.
  // For a raw member both sizes are equal.
  Put32(block, 0, headerSize);
  Put32(block, 4, static_cast<uint32_t>(member.size()));
  Put32(block, 8, kMemberSize);
  Put32(block, 12, flags);
  EncryptData(block.data(), block.size(), kBlockTableKey);
  host.insert(host.end(), block.begin(), block.end());
  // The header is filled last because the table offsets and the total size are known only now. Its
  // bytes from 32 to 43 stay zero.
  Put32(host, 0, kHeaderMagic);
  Put32(host, 4, headerSize);
  Put32(host, 8, static_cast<uint32_t>(host.size()));
  Put16(host, 12, 1);
  Put16(host, 14, 3);  // 4096-byte sectors
  Put32(host, 16, hashOffset);
  Put32(host, 20, blockOffset);
  Put32(host, 24, hashCount);
  Put32(host, 28, 1);
  return host;
}

// Compresses the content and builds the archive once per method, then keeps both for the rest of
// the run. Benchmarks call it ahead of their timed loop, so this work is not measured. The
// returned reference stays valid, since entries are never removed.
const Prepared& Prepare(uint8_t method) {
  static std::map<uint8_t, std::unique_ptr<Prepared>> cache;
  auto& slot = cache[method];
  if (!slot) {
    slot.reset(new Prepared());
    const Bytes& content = Content();
    if (method) {
      Bytes out(kSectorSize);
      System_TComp::CompressionCandidate candidate = {method, 0};
      for (uint32_t at = 0; at < kMemberSize; at += kSectorSize) {
        // Goes in as the room in out and comes back as the stored length, so it is set anew for
        // each sector.
        uint32_t size = kSectorSize;
        System_TComp::Compress(out.data(), &size, nullptr, &content[at], kSectorSize, 1,
                               &candidate);
        slot->sectors.emplace_back(out.begin(), out.begin() + size);
      }
    }
    slot->host = BuildArchive(slot->sectors, method);
  }
  return *slot;
}

void BM_RawDecompress(benchmark::State& state) {
  const Prepared& p = Prepare(static_cast<uint8_t>(state.range(0)));
  Bytes out(kMemberSize);
  for (auto _ : state) {
    uint8_t* o = out.data();
    for (const Bytes& s : p.sectors) {
      uint32_t size = kSectorSize;
      // A sector stored at the full 4096 bytes counts as uncompressed and is copied; a shorter one
      // is decompressed.
      if (s.size() == kSectorSize)
        std::memcpy(o, s.data(), kSectorSize);
      else if (!System_TComp::Decompress(o, &size, s.data(), static_cast<uint32_t>(s.size())))
        state.SkipWithError("decompress failed");
      o += kSectorSize;
    }
    // Makes the compiler treat the written output as used, so that it can't drop the work.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMemberSize);
}

// Reads the member whole through a member stream on an archive opened on
// `host`; the archive stays open across iterations, the member is opened
// for each.
void ReadThroughStack(benchmark::State& state, HTFILE host, uint32_t chunk) {
  HTARCHIVE archive = 0;
  if (!OpenArchiveOnFile(host, "bench.tvk", 1, 0x800, &archive)) {
    state.SkipWithError("open failed");
    return;
  }
  Bytes out(kMemberSize);
  // The record is given back by Release after the loop, before the archive handle is closed.
  ArchiveRecord* record = GetArchivePtr(true, archive);
  BlockEntry entry;
  int32_t index;
  // An error reported here makes the loop below run no iterations, so the entry is not used, and
  // the cleanup at the end still takes place.
  if (!FindArchiveMember(record, kName, &entry, &index)) state.SkipWithError("member not found");
  for (auto _ : state) {
    HTFILE file = System_Tavrak::OpenMemberStream(kName, record, archive, entry, index, 0);
    if (!file) {
      state.SkipWithError("member open failed");
      // SkipWithError does not leave a range-for loop by itself.
      break;
    }
    // The chunk must divide kMemberSize, or the last read would run past the end of out. The
    // callers pass 1 MB, giving 32 reads, or the whole 32 MB, giving one.
    for (uint32_t at = 0; at < kMemberSize; at += chunk) {
      uint32_t count = chunk;
      if (!System_Tavrak::StreamRead(file->record(), out.data() + at, at, &count) || count != chunk)
        state.SkipWithError("read failed");
    }
    System_Tavrak::CloseFile(file);
    benchmark::ClobberMemory();
  }
  // Compared once, after timing has ended, so the check does not count in the result.
  if (std::memcmp(out.data(), Content().data(), kMemberSize) != 0)
    state.SkipWithError("wrong bytes");
  ArchiveRecord::Release(record);
  TFileCloseArchive(archive);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMemberSize);
}

// The counterpart of BM_RawDecompress for the same method: the archive lies in memory and the
// member is fetched in one read, so the difference between the two is the cost of the stack and of
// opening the member.
void BM_StackMemberRead(benchmark::State& state) {
  const Prepared& p = Prepare(static_cast<uint8_t>(state.range(0)));
  // Outlives the stream opened on it, which is closed before the function returns.
  Korvath::Util::DynamicBuffer block;
  block.Resize(p.host.size());
  std::memcpy(block.Data(), p.host.data(), p.host.size());
  HTFILE host = System_Tavrak::OpenMemoryStream(&block);
  ReadThroughStack(state, host, kMemberSize);
  System_Tavrak::CloseFile(host);
}

std::string TempFile(const char* name) {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  // One UTF-16 unit takes at most three bytes in UTF-8.
  char utf8[MAX_PATH * 3];
  WideCharToMultiByte(CP_UTF8, 0, base, -1, utf8, sizeof utf8, nullptr, nullptr);
  // GetTempPathW ends the path with a backslash, so none is added. The process id keeps runs going
  // on at the same time from sharing a file.
  return std::string(utf8) + "vmbench-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

bool WriteFileBytes(const std::string& path, const Bytes& bytes) {
  Korvath::File::StreamRecord* f = nullptr;
  using namespace Korvath::File;
  if (!Open(path.c_str(), OPEN_READ | OPEN_WRITE | OPEN_CREATE_ALWAYS, &f)) return false;
  uint32_t count = static_cast<uint32_t>(bytes.size());
  bool ok = WriteAtExact(f, bytes.data(), 0, &count);
  // Close comes first in the expression so that the file is closed even when the write failed.
  return Close(f) && ok;
}

// A plain ReadFile loop in 1 MB reads over the raw member's bytes on disk.
void BM_ReadFileLoop(benchmark::State& state) {
  const Prepared& p = Prepare(0);
  const std::string path = TempFile("plain.bin");
  if (!WriteFileBytes(path, p.host)) {
    state.SkipWithError("write failed");
    return;
  }
  wchar_t wide[MAX_PATH * 2];
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide, MAX_PATH * 2);
  Bytes out(kMemberSize);
  for (auto _ : state) {
    // Opened and closed in each iteration, as ReadThroughStack does with the member. Buffered
    // access lets Windows serve the freshly written bytes from its cache.
    HANDLE h = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // 44 is headerSize in BuildArchive, where the raw member begins; the two must change together.
    SetFilePointer(h, 44, nullptr, FILE_BEGIN);
    for (uint32_t at = 0; at < kMemberSize; at += kChunk) {
      DWORD read = 0;
      ReadFile(h, out.data() + at, kChunk, &read, nullptr);
    }
    CloseHandle(h);
    benchmark::ClobberMemory();
  }
  DeleteFileW(wide);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMemberSize);
}

// The core file API's positional reads alone, in 1 MB reads: what the disk
// layer at the bottom of the stack costs by itself.
void BM_CoreReadAtLoop(benchmark::State& state) {
  const Prepared& p = Prepare(0);
  const std::string path = TempFile("core.bin");
  if (!WriteFileBytes(path, p.host)) {
    state.SkipWithError("write failed");
    return;
  }
  Korvath::File::StreamRecord* f = nullptr;
  // Opened once outside the loop, so only the reads are timed, unlike in BM_ReadFileLoop.
  Korvath::File::Open(path.c_str(), 0x1005, &f);
  Bytes out(kMemberSize);
  for (auto _ : state) {
    for (uint32_t at = 0; at < kMemberSize; at += kChunk) {
      uint32_t count = kChunk;
      // Each call names its own offset, so no seek is needed: the second read starts at 44 +
      // 1048576.
      Korvath::File::ReadAt(f, out.data() + at, 44 + at, &count);
    }
    benchmark::ClobberMemory();
  }
  Korvath::File::Close(f);
  Korvath::File::Delete(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMemberSize);
}

// The same raw member through TFileOpenArchive's disk stack and a member
// stream, in 1 MB reads.
void BM_StackRawMemberRead(benchmark::State& state) {
  const Prepared& p = Prepare(0);
  const std::string path = TempFile("raw.tvk");
  if (!WriteFileBytes(path, p.host)) {
    state.SkipWithError("write failed");
    return;
  }
  HTFILE host = System_Tavrak::OpenDiskStream(path.c_str(), 9);
  ReadThroughStack(state, host, static_cast<uint32_t>(state.range(0)));
  // The host stream is closed before its file is deleted.
  System_Tavrak::CloseFile(host);
  Korvath::File::Delete(path.c_str());
}

// Gives both compression benchmarks the same method codes, so their rows can be compared pair by
// pair. Code 0 has no place here, as Prepare makes no sectors for it.
void Methods(benchmark::internal::Benchmark* b) {
  for (int method : {0x02, 0x10, 0x12, 0x20, 0x22, 0x30}) b->Arg(method);
}

BENCHMARK(BM_RawDecompress)->Apply(Methods)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StackMemberRead)->Apply(Methods)->Unit(benchmark::kMillisecond);
// The benchmarks that read a file are measured in wall time, because CPU time would leave out the
// waiting for the disk.
BENCHMARK(BM_ReadFileLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CoreReadAtLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
// In the loop's 1 MB reads, and in one read of the whole member.
BENCHMARK(BM_StackRawMemberRead)
    ->Arg(kChunk)
    ->Arg(kMemberSize)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
