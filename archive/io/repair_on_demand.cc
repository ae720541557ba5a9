/*
 * Turns a reported corruption into a range marked remote in the streaming layer, followed in most
 * paths by a new read. The error handler's methods log the damage and pass it on: member sections
 * go to RepairFile, which falls back to RepairCacheFile when marking fails, and ranges of the
 * archive file go to RepairChunk. MD5 blocks are handled in place, as both the data and its table
 * entry have to be renewed. Member functions take offsets within the member's stored data, while
 * RepairChunk, RepairRange and the header and table handlers take host offsets. The hooks and the
 * log writer are shared by all of them.
 */
#include "archive/io/repair_on_demand.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "archive/api/tfile.h"
#include "archive/base/error.h"
#include "archive/io/io_handler.h"
#include "archive/open/archive_record.h"
#include "archive/write/member_slots.h"
#include "archive/write/space_manager.h"
#include "core/hash/md5.h"
#include "core/log/core_log.h"
#include "core/util/little_endian.h"
#include "streaming/api/streaming.h"

namespace Korvath {
namespace Tavrak {
namespace {

using System_Tavrak::IOStreamRecord;

// 192 digested bytes and the 16-byte MD5 behind them, which is all the header check touches.
constexpr uint32_t kHeaderSize = 208;
// Read attempts after one marking; the range is not marked again between them.
constexpr int kRereads = 3;

// The line goes in as an argument, since a path in it may hold a percent sign that must not be
// taken for a format.
void WriteToCoreLog(const char* line) { Log::Printf(0, kRepairLogName, "%s", line); }

// All null at start, so every call of a hook tests its pointer first.
RepairHooks g_hooks = {};
RepairLogWriter g_writer = &WriteToCoreLog;

// Returned by value, so the text lives as long as the caller's copy. Even `Describe(file).text`
// passed straight to a call stays valid until that call returns.
struct Description {
  char text[600];
};

Description Describe(const IOStreamRecord* stream) {
  Description d;
  DescribeStream(stream, d.text, sizeof d.text);
  return d;
}

// "<archive path>" of a member, or the stream's own name.
const char* ArchivePath(const IOStreamRecord* stream) {
  // A record without an archive stands for itself, so events about an archive file carry its name
  // in both the "A-" and the "F-" field. A null stream gives an empty string.
  return stream && stream->archive ? stream->archive->path : stream ? stream->name : "";
}

// Null when any link from the member to its archive's file is missing. Callers test the result
// before they use it.
IOStreamRecord* ArchiveFileOf(const IOStreamRecord* stream) {
  return stream && stream->archive && stream->archive->file ? stream->archive->file->record()
                                                            : nullptr;
}

File::StreamRecord* StorageOf(const IOStreamRecord* archiveFile) {
  return archiveFile ? archiveFile->fileStream : nullptr;
}

// This hook takes the position before the amount, the other two take the amount first.
void Detected(const char* event, uint64_t position, uint32_t amount) {
  if (g_hooks.detected) g_hooks.detected(event, static_cast<int64_t>(position), amount);
}

// `format` must hold two %s, for the archive path and the stream name. Its prefix tells the kind
// of repair: "S-A-" for a section, "A-" for a member reloaded after deletion, "M-A-" for an MD5
// block. Longer texts are cut to fit the buffer.
void Repaired(const char* format, const IOStreamRecord* stream, uint32_t amount,
              uint64_t position) {
  if (!g_hooks.repaired) return;
  char text[800];
  std::snprintf(text, sizeof text, format, ArchivePath(stream), stream ? stream->name : "");
  g_hooks.repaired(text, amount, static_cast<int64_t>(position));
}

// Same event text as Repaired, with a fixed word for the step that failed, such as
// "make_remote_error".
void Failed(const char* format, const IOStreamRecord* stream, uint32_t amount, uint64_t position,
            const char* reason) {
  if (!g_hooks.failed) return;
  char text[800];
  std::snprintf(text, sizeof text, format, ArchivePath(stream), stream ? stream->name : "");
  g_hooks.failed(text, amount, static_cast<int64_t>(position), reason);
}

bool ReadOnlyStorage(const char* description) {
  RepairLog("Could not repair because the storage file (\"%s\") is readonly.\n", description);
  return false;
}

// Reads exactly `count` bytes at `offset` of a stream.
bool ReadExactly(IOStreamRecord* stream, void* buffer, uint64_t offset, uint32_t count) {
  // `got` carries the wish in and the result out; a read that succeeds but comes up short counts
  // as a failure.
  uint32_t got = count;
  return stream && System_Tavrak::StreamRead(stream, buffer, offset, &got) && got == count;
}

// Host offset of the member's stored data in the archive file.
uint64_t DataPosition(const IOStreamRecord* stream, const IOStreamRecord* archiveFile) {
  // Marking needs this host offset with the base added. Reads through the archive file's stream
  // leave the base out: with base 1024 and entry offset 500, the mark goes to 1524 and the read to
  // 500. `archiveFile` must not be null.
  return archiveFile->baseOffset + stream->entry.offset;
}

// The member's section and, behind its stored data, its whole MD5 table.
bool MarkSectionWithMd5s(IOStreamRecord* stream, uint64_t offset, uint32_t length) {
  IOStreamRecord* file = ArchiveFileOf(stream);
  // The null test comes first because DataPosition reads through `file`.
  if (!file ||
      !Streaming::MarkRangeRemote(StorageOf(file), DataPosition(stream, file) + offset, length))
    return false;
  // A stored size of 0 falls back to the member's size, so that the end of the data, where the MD5
  // table starts, can still be found.
  const uint64_t size =
      stream->entry.storedSize ? stream->entry.storedSize : stream->entry.memberSize;
  const uint64_t table = System_TFile::GetMD5TableSize(stream->archive, static_cast<int64_t>(size));
  // A table size of 0 means there is nothing more to mark and counts as success. If marking the
  // table fails, the section marked before it stays remote, as nothing is undone.
  return table == 0 ||
         Streaming::MarkRangeRemote(StorageOf(file), DataPosition(stream, file) + size, table);
}

bool EndsWithWav(const char* name) {
  const size_t n = std::strlen(name);
  // The length test keeps `name + n - 4` from pointing before the name. Case is ignored, so
  // "A.WAV" matches too.
  return n >= 4 && strcasecmp(name + n - 4, ".wav") == 0;
}

}  // namespace

RepairHooks& GetRepairHooks() { return g_hooks; }
RepairLogWriter& GetRepairLogWriter() { return g_writer; }

void RepairLog(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  // Lines of more than 1023 characters are cut. With a null writer the line is dropped.
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (g_writer) g_writer(line);
}

bool StorageWritable(const IOStreamRecord* archiveFile) {
  File::StreamRecord* storage = StorageOf(archiveFile);
  // A null archive file, or one without a stream, counts as not writable, so callers may pass the
  // result of ArchiveFileOf unchecked.
  return storage && Streaming::IsStreamed(storage);
}

// Only marks; the caller has to read the range again. The host offset is worked out here, but the
// log lines show the offset within the member.
bool MarkOffsetRemote(IOStreamRecord* stream, uint32_t length, uint64_t offset) {
  IOStreamRecord* file = ArchiveFileOf(stream);
  const Description d = Describe(stream);
  if (file &&
      Streaming::MarkRangeRemote(StorageOf(file), DataPosition(stream, file) + offset, length)) {
    RepairLog("Succeeded to mark data (file = %s, offset = %lld, length = %d) remote \n", d.text,
              static_cast<long long>(offset), static_cast<int>(length));
    return true;
  }
  RepairLog("Failed to mark data (file = %s, offset = %lld, length = %d) remote \n", d.text,
            static_cast<long long>(offset), static_cast<int>(length));
  RecordError(kErrorRepair,
              "%s -  Failed to mark data (file = %s, offset = %lld, length = %d) remote",
              "MarkOffsetRemote", d.text, static_cast<long long>(offset), static_cast<int>(length));
  return false;
}

// `offset` already counts from the start of the host file, so no base is added here. True says
// that the range was marked and will be fetched by a later read, not that its bytes have been read
// or checked.
bool RepairChunk(IOStreamRecord* archiveFile, uint32_t length, uint64_t offset) {
  const Description d = Describe(archiveFile);
  const long long at = static_cast<long long>(offset);
  RepairLog("Detected bad section: file = %s, offset = %lld, length = %d\n", d.text, at,
            static_cast<int>(length));
  Detected("Section_corrupted", offset, length);
  if (archiveFile && Streaming::MarkRangeRemote(StorageOf(archiveFile), offset, length)) {
    RepairLog("Repaired bad section: file = %s, offset = %lld, length = %d\n", d.text, at,
              static_cast<int>(length));
    Repaired("S-A-%s;F-%s;", archiveFile, length, offset);
    return true;
  }
  RepairLog("Failed to repair bad section: file = %s, offset = %lld, length = %d\n", d.text, at,
            static_cast<int>(length));
  Failed("S-A-%s;F-%s;", archiveFile, length, offset, "make_remote_error");
  RecordError(kErrorRepair,
              "%s - Failed to repair bad section: file = %s, offset = %lld, length = %d",
              "RepairChunk", d.text, at, static_cast<int>(length));
  return false;
}

// Marks the section, then reads the stored bytes back into `buffer`. True means that `length`
// bytes were read; their content is not verified here, so that is left to the caller.
bool RepairFile(IOStreamRecord* stream, void* buffer, uint64_t offset, uint32_t length) {
  const Description d = Describe(stream);
  const long long at = static_cast<long long>(offset);
  const int n = static_cast<int>(length);
  RepairLog("Detected corruption of %s in section: offset = %lld, length = %d\n", d.text, at, n);
  Detected("Section_corrupted", offset, length);
  if (!MarkSectionWithMd5s(stream, offset, length)) {
    RepairLog("Failed to make remote the section: file = %s, offset = %lld, length = %d\n", d.text,
              at, n);
    RecordError(kErrorRepair,
                "%s - Failed to make remote the section: file = %s, offset = %lld, length = %d",
                "RepairFile", d.text, at, n);
    // A section that cannot be marked would be read from the same damaged storage again, so the
    // member is replaced as a whole and that outcome becomes this call's.
    return RepairCacheFile(stream, buffer, offset, length);
  }
  RepairLog("Successfully made remote the section: file = %s, offset = %lld, length = %d\n", d.text,
            at, n);
  for (int attempt = 0; attempt < kRereads; ++attempt) {
    // Goes through the archive file's stream and not the member's, so `buffer` receives the bytes
    // as stored. The base offset is left out here although the marking added it.
    if (ReadExactly(ArchiveFileOf(stream), buffer, stream->entry.offset + offset, length)) {
      RepairLog("Successfully re-read the bad section: file = %s, offset = %lld, length = %d\n",
                d.text, at, n);
      Repaired("S-A-%s;F-%s;", stream, length, offset);
      return true;
    }
    RecordError(kErrorRepair,
                "%s - Failed to re-read the bad section: file = %s, offset = %lld, length = %d",
                "RepairFile", d.text, at, n);
    RepairLog("Failed to re-read the bad section: file = %s, offset = %lld, length = %d\n", d.text,
              at, n);
  }
  // After the last attempt the repair ends here: a failed read does not lead to RepairCacheFile,
  // only failed marking does.
  Failed("S-A-%s;F-%s;", stream, length, offset, "read_error");
  return false;
}

// Needs a member with an archive. The member is deleted first, as opening it by name could
// otherwise find the damaged copy again. A deletion is not undone when the reload fails.
bool RepairCacheFile(IOStreamRecord* stream, void* buffer, uint64_t offset, uint32_t length) {
  if (!stream || !stream->archive) return false;
  const char* name = stream->name;
  const bool deleted =
      System_TFile::DeleteFile(stream->archive->handle, name) == System_TFile::kDeleteMember;
  // False in both cases, because nothing was read into `buffer` even when the deletion worked. No
  // hook is told of it either.
  if (EndsWithWav(name)) {
    if (deleted)
      RepairLog("Deleted and skipped reloading cached WAV file %s\n", name);
    else
      RecordError(kErrorRepair, "%s -  Failed to delete %s", "RepairCacheFile", name);
    return false;
  }
  if (!deleted) {
    RepairLog("Failed to delete %s\n", name);
    Failed("A-%s;F-%s;", stream, length, offset, "delete_file_error");
    RecordError(kErrorRepair, "%s -  Error in deleting %s", "RepairCacheFile", name);
    return false;
  }
  RepairLog("Successfully deleted %s\n", name);
  HTFILE reopened = nullptr;
  // Opened by name alone and not through the old archive, so another open archive can supply the
  // member.
  if (!TFileOpenFile(name, 0, 0, &reopened)) {
    RepairLog("Failed to reopen %s\n", name);
    Failed("A-%s;F-%s;", stream, length, offset, "open_file_error");
    return false;
  }
  TFileSetFilePosition(reopened, static_cast<int64_t>(offset));
  uint32_t got = 0;
  // The whole `length` has to arrive; a shorter read is reported as "read_file_error".
  const bool ok = TFileReadFile(reopened, buffer, length, &got) && got == length;
  // Closed before the result is looked at, so the handle is released on both paths.
  TFileCloseFile(reopened);
  if (!ok) {
    RepairLog("Failed to reload %s\n", name);
    Failed("A-%s;F-%s;", stream, length, offset, "read_file_error");
    return false;
  }
  RepairLog("Successfully reloaded %s\n", name);
  Repaired("A-%s;F-%s;", stream, length, offset);
  return true;
}

bool TvkRepairOnDemandErrorHandler::HandleInitSectorTableError(IOStreamRecord* stream, void* table,
                                                               uint64_t offset, uint32_t length,
                                                               uint32_t) {
  const Description d = Describe(stream);
  RepairLog("Detected TVK sector table error: file = %s, offset = %lld, length = %d\n", d.text,
            static_cast<long long>(offset), static_cast<int>(length));
  IOStreamRecord* file = ArchiveFileOf(stream);
  // ArchiveFileOf gives null for a null stream, and the test stops there, before `stream->archive`
  // is read. An archive with a raw chunk size is turned down after the first log line, with no
  // hook told.
  if (!file || System_TFile::RawChunkSize(stream->archive) != 0) return false;
  if (!StorageWritable(file)) return ReadOnlyStorage(Describe(file).text);
  // The table's own buffer is the target, so a successful repair replaces the damaged table in
  // place.
  return RepairFile(stream, table, offset, length);
}

// Repairs in two stages, since either the data or its MD5 may be the damaged part: the block is
// marked and read into `chunk`, then its 16-byte entry is marked and read into `entry`. True means
// both were read again; comparing them is left to the caller.
bool TvkRepairOnDemandErrorHandler::HandleMD5BlockError(IOStreamRecord* stream, void* chunk,
                                                        uint64_t dataSize, uint32_t index,
                                                        uint32_t chunkSize, uint32_t length,
                                                        uint8_t* entry) {
  const char* who = "Korvath::Tavrak::TvkRepairOnDemandErrorHandler::HandleMD5BlockError";
  const Description d = Describe(stream);
  const int block = static_cast<int>(index);
  const int amount = static_cast<int>(length);
  RepairLog("Detected corruption in %s for MD5 block #%d, amount = %d\n", d.text, block, amount);
  // Widened before the multiplication: block 262144 of 16384 bytes starts at 4294967296, which
  // would wrap to 0 in 32 bits. Block 5 starts at 81920.
  const uint64_t offset = uint64_t(index) * chunkSize;
  Detected("MD5block_corrupted", offset, length);
  IOStreamRecord* file = ArchiveFileOf(stream);
  // Also catches a null stream or a missing archive, so the code below may use `stream` and `file`
  // without testing them.
  if (!StorageWritable(file)) return ReadOnlyStorage(Describe(file).text);
  if (!MarkOffsetRemote(stream, length, offset)) {
    RepairLog(
        "MarkOffsetRemote failed to mark the data as remote (file = %s, block #%d, amount = %d)\n",
        d.text, block, amount);
    Failed("M-A-%s;F-%s;", stream, length, offset, "make_remote_error");
    RecordError(kErrorRepair, "%s - MarkOffsetRemote error (file = %s, block #%d, amount = %d)",
                who, d.text, block, amount);
    return false;
  }
  // The stream's handler reads the member's stored bytes of the archive
  // file, which fetches what is remote.
  uint32_t got = length;
  // `got` must be set to the wanted length before the call and is compared after it, as a short
  // read would leave part of the damaged block in `chunk`.
  if (!stream->handler || !stream->readFunction(stream->handler, chunk, offset, &got) ||
      got != length) {
    RepairLog("Failed to re-read data (file = %s, offset = %lld, length = %u)\n", d.text,
              static_cast<long long>(offset), length);
    Failed("M-A-%s;F-%s;", stream, length, offset, "read_data_error");
    RecordError(kErrorRepair, "%s - Failed to re-read data (file = %s, offset = %lld, length = %u)",
                who, d.text, static_cast<long long>(offset), length);
    return false;
  }
  RepairLog("Succeeded to re-read data (file = %s, offset = %lld, length = %u)\n", d.text,
            static_cast<long long>(offset), length);
  // Told for the data alone. If the MD5 stage fails afterwards, the failed hook is called too and
  // the result is false, though `chunk` already holds the new bytes.
  Repaired("M-A-%s;F-%s;", stream, length, offset);
  // The MD5 table follows the member's data with 16 bytes a block: with 100000 bytes of data the
  // entry of block 5 is at 100080.
  const uint64_t entryOffset = dataSize + 16ull * index;
  if (!MarkOffsetRemote(stream, 16, entryOffset)) {
    RepairLog(
        "MarkOffsetRemote failed to mark the MD5 as remote (file = %s, block #%d, amount = %d)\n",
        d.text, block, amount);
    Failed("M-A-%s;F-%s;", stream, 16, entryOffset, "make_remote_error");
    RecordError(kErrorRepair,
                "%s - Failed to mark the MD5 as remote (file = %s, block #%d, amount = %d)", who,
                d.text, block, amount);
    return false;
  }
  // The entry lies outside the blocks, so it is read from the archive file itself at the member's
  // offset, without the base that the marking added.
  if (ReadExactly(file, entry, stream->entry.offset + entryOffset, 16)) {
    RepairLog("Succeeded to re-read MD5 (file = %s, offset = %lld, length = %u)\n", d.text,
              static_cast<long long>(entryOffset), 16u);
    // A fixed event name without paths, unlike the other repaired events, hence the direct call
    // with its own null test.
    if (g_hooks.repaired)
      g_hooks.repaired("MD5block_repaired", 16, static_cast<int64_t>(entryOffset));
    return true;
  }
  RepairLog("Failed to re-read MD5 (file = %s, offset = %lld, length = %ud)\n", d.text,
            static_cast<long long>(entryOffset), 16u);
  Failed("M-A-%s;F-%s;", stream, 16, entryOffset, "read_md5_error");
  RecordError(kErrorRepair, "%s - Failed to re-read data (file = %s, offset = %lld, length = %u)",
              who, d.text, static_cast<long long>(entryOffset), 16u);
  return false;
}

bool TvkRepairOnDemandErrorHandler::HandleNonStreamableFileError(IOStreamRecord* stream,
                                                                 void* buffer, uint64_t offset,
                                                                 uint32_t length, uint32_t*) {
  // Marking is not tried: the member is deleted and reloaded at once.
  return RepairCacheFile(stream, buffer, offset, length);
}

bool TvkRepairOnDemandErrorHandler::HandleTVKHeaderV3Error(IOStreamRecord* archiveFile,
                                                           void* window, uint64_t offset,
                                                           uint32_t read) {
  const char* who = "Korvath::Tavrak::TvkRepairOnDemandErrorHandler::HandleTVKHeaderV3Error";
  const Description d = Describe(archiveFile);
  const long long at = static_cast<long long>(offset);
  RepairLog("Detected Tavrak v3 header error: file = %s, offset = %lld, length = %d\n", d.text, at,
            static_cast<int>(read));
  // The size test comes first so that a short window is refused before its range is marked. With
  // 208 bytes or more, all fields checked below lie inside the window.
  if (read < kHeaderSize || !System_TFile::RepairRange(archiveFile, read, offset)) return false;
  // Without a window there is nothing to verify, so true only says that the range was marked.
  if (!window) return true;
  auto* bytes = static_cast<uint8_t*>(window);
  for (int attempt = 0; attempt < kRereads; ++attempt) {
    uint8_t digest[16];
    // `offset` is a host offset, but the stream adds its base itself: with base 1024, a header at
    // host offset 1024 is read at 0.
    bool good = ReadExactly(archiveFile, bytes, offset - archiveFile->baseOffset, read);
    if (good) {
      const uint32_t headerSize = Util::LoadLe32(bytes + 4);
      const uint16_t version = Util::LoadLe16(bytes + 12);
      Hash::MD5::Digest(digest, bytes, 192);
      // All three must hold: the version field is at least 2, the header claims to be long enough
      // to contain the digest, and the MD5 of bytes 0 to 191 equals bytes 192 to 207.
      good = version >= 2 && headerSize >= kHeaderSize && std::memcmp(digest, bytes + 192, 16) == 0;
    }
    if (good) {
      RepairLog(
          "Successfully re-read and verify the bad tvk header: file = %s, offset = %lld, length = "
          "%d\n",
          d.text, at, static_cast<int>(read));
      return true;
    }
    RecordError(kErrorRepair,
                "%s - Failed to re-read and verify the bad tvk header: file = %s, offset = %lld, "
                "length = %d",
                who, d.text, at, static_cast<int>(read));
    RepairLog(
        "Failed to re-read and verify the bad tvk header: file = %s, offset = %lld, length = %d\n",
        d.text, at, static_cast<int>(read));
  }
  // The window may have been overwritten by the failed attempts, so its old content cannot be
  // counted on after false.
  return false;
}

// Takes no buffer: after true the caller has to read the table again and check it. `offset` counts
// from the start of the host file, as RepairChunk expects.
bool TvkRepairOnDemandErrorHandler::HandleLoadAndVerify(IOStreamRecord* archiveFile,
                                                        uint64_t offset, uint32_t length) {
  const Description d = Describe(archiveFile);
  RepairLog("Detected Tavrak B/H table error: file = %s, offset = %lld, length = %d\n", d.text,
            static_cast<long long>(offset), static_cast<int>(length));
  if (!StorageWritable(archiveFile)) return ReadOnlyStorage(d.text);
  return RepairChunk(archiveFile, length, offset);
}

}  // namespace Tavrak
}  // namespace Korvath

namespace System_TFile {

// Puts the storage test in front of RepairChunk, which does not make it itself. On storage that is
// not streamed only a log line is written, and no hook hears of it.
bool RepairRange(System_Tavrak::IOStreamRecord* archiveFile, uint32_t length, uint64_t offset) {
  if (!Korvath::Tavrak::StorageWritable(archiveFile)) {
    char d[600];
    Korvath::Tavrak::DescribeStream(archiveFile, d, sizeof d);
    Korvath::Tavrak::RepairLog("Could not repair because the storage file (\"%s\") is readonly.\n",
                               d);
    return false;
  }
  return Korvath::Tavrak::RepairChunk(archiveFile, length, offset);
}

bool RepairHeaderWindow(System_Tavrak::IOStreamRecord* archiveFile, uint32_t read,
                        uint64_t offset) {
  char d[600];
  Korvath::Tavrak::DescribeStream(archiveFile, d, sizeof d);
  Korvath::Tavrak::RepairLog(
      "Detected Tavrak header error: file = %s, offset = %lld, length = %d\n", d,
      static_cast<long long>(offset), static_cast<int>(read));
  // A window under 32 bytes is logged but not marked. True means only that the range will be
  // fetched again, so the caller has to read it and repeat its search.
  return read >= 32 && RepairRange(archiveFile, read, offset);
}

}  // namespace System_TFile
