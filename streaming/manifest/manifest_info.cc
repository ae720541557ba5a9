/*
 * Reads manifests from local files or over HTTP into maps of files, servers, transports and other
 * items, then resolves the names by which these refer to each other. Load drives it: ReadManifest
 * picks the local or the download path, both end in ReadDirectFileFromBuffer, and Link runs once
 * everything is parsed. A manifest may name further manifests, so the parser calls itself through
 * ReadManifest and ReadIndirectFile. EnterSource and LeaveSource bracket each read to limit
 * nesting, refuse repeats and know whether the text was downloaded. All downloads of one
 * ManifestInfo share a single callback, so they must run one after another.
 */
#include "streaming/manifest/manifest_info.h"

#include <cstdarg>
#include <cstdio>

#include "core/file/file.h"
#include "core/file/inode.h"
#include "core/hash/md5.h"
#include "core/memory/memory.h"
#include "core/string/path.h"
#include "core/string/string.h"
#include "core/base/win32.h"
#include "streaming/manifest/manifest_checks.h"
#include "streaming/url/download_url.h"

namespace Korvath {
namespace Streaming {
namespace {

using Manifests::FileItem;
using Manifests::ManifestItem;
using Manifests::ServerItem;

constexpr uint32_t kStreamingSource = File::ERROR_SOURCE_STREAMING;
constexpr uint32_t kTransportSource = File::ERROR_SOURCE_TRANSPORT;
constexpr char kReadIndirectFile[] = "Korvath::Streaming::ManifestInfo::ReadIndirectFile";
constexpr char kValidateMD5[] = "Korvath::Streaming::ManifestInfo::ValidateMD5";

// Formats into a fixed buffer. vsnprintf cuts longer text at 1023 characters and still terminates
// it, so a long location from a manifest shortens the record but cannot overrun the buffer.
void Push(uint32_t code, uint32_t source, const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  File::PushErrorRecord(code, message, source);
}

// The length test comes first, so a text shorter than the prefix is simply no match.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const size_t length = String::Length(prefix);
  return text.size() >= length && String::EqualNoCaseN(text.c_str(), prefix, length);
}

// Changes ASCII letters only; the bytes of multi-byte UTF-8 characters stay as they are.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A plain function is needed for the platform table, since the Windows Sleep has a different
// calling convention and parameter type.
void SleepMs(uint32_t milliseconds) { ::Sleep(milliseconds); }
Time::Timestamp WallNow() { return Time::Now(); }

const ManifestPlatform kDefaultPlatform = {&URL::DownloadURL, &SleepMs, &WallNow, 600000, 60000};

// The item of a kind and key, after a nested manifest may have replaced it.
ManifestItem* FindItem(ManifestInfo* info, const std::string& tag, const std::string& key,
                       uint32_t fileId) {
  // Pointers to files and servers do not survive a repeated item, which replaces the object, so
  // the parser looks its item up again by tag and key after each nested manifest.
  auto find = [&key](auto& map) -> ManifestItem* {
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second.get();
  };
  // Files are keyed by the id of their local path and not by name, hence the separate fileId.
  if (tag == "file") {
    auto it = info->files.find(fileId);
    return it == info->files.end() ? nullptr : it->second.get();
  }
  if (tag == "server") return find(info->servers);
  if (tag == "serverpath") return find(info->serverPaths);
  if (tag == "timeslot") return find(info->timeslots);
  if (tag == "transport") return find(info->transports);
  if (tag == "parameter") return find(info->parameters);
  return nullptr;
}

// Resets the fields of an item that is kept (transports are pointed to).
template <typename Item>
Item* ResetOrAdd(std::map<std::string, std::unique_ptr<Item>>& map, const std::string& key) {
  // A new key gets an empty slot here. An existing object is assigned over in place, so its
  // address, which FileItem::transport may hold, stays valid.
  auto& slot = map[key];
  if (slot)
    *slot = Item(key);
  else
    slot.reset(new Item(key));
  return slot.get();
}

}  // namespace

const ManifestPlatform& DefaultManifestPlatform() { return kDefaultPlatform; }

ManifestInfo::ManifestInfo()
    : platform_(&kDefaultPlatform), random_(new ManifestRandomNumberGenerator) {
  downloadServers = new URL::ServerList;
}

ManifestInfo::~ManifestInfo() = default;

// Only the pointer is kept, so the platform must outlive this object or the next call. Null
// restores the default.
void ManifestInfo::SetPlatform(const ManifestPlatform* platform) {
  platform_ = platform ? platform : &kDefaultPlatform;
}

// Null installs a default generator, so random_ is not left empty.
void ManifestInfo::SetRandomNumberGenerator(
    std::unique_ptr<ManifestRandomNumberGenerator> generator) {
  random_ = generator
                ? std::move(generator)
                : std::unique_ptr<ManifestRandomNumberGenerator>(new ManifestRandomNumberGenerator);
}

// A null base keeps the current directory, which must be right before parsing because AddItem
// resolves file paths against it. Forgetting earlier reads lets the same manifest be loaded again.
// Items already present are kept and added to; Clear removes them. A null manifest only sets the
// base and succeeds without linking.
bool ManifestInfo::Load(const char* manifest, const char* base) {
  if (base) baseDirectory = base;
  seen_.clear();
  reads_ = 0;
  if (!manifest) return true;
  if (!ReadManifest(manifest)) return false;
  return Link();
}

// Destroys all items, so pointers obtained from FindFile or GetFileUrl's lookups must not be used
// afterwards. The platform and the random generator stay.
void ManifestInfo::Clear() {
  servers.clear();
  timeslots.clear();
  serverPaths.clear();
  parameters.clear();
  transports.clear();
  files.clear();
  downloadCallback.Reset();
  version = 0;
  baseDirectory.clear();
  seen_.clear();
  sources_.clear();
  reads_ = 0;
}

// On success the caller owes exactly one LeaveSource; on failure nothing was pushed and it must
// not call it. The id joins seen_ only after both limits have passed.
bool ManifestInfo::EnterSource(const std::string& id, bool downloaded) {
  if (static_cast<int>(sources_.size()) >= kMaxDepth) {
    Push(0, kStreamingSource, "ManifestInfo - manifests nested too deeply at %s", id.c_str());
    return false;
  }
  if (reads_ >= kMaxReads) {
    Push(0, kStreamingSource, "ManifestInfo - too many manifests at %s", id.c_str());
    return false;
  }
  // seen_ is not undone by LeaveSource, so a manifest named twice side by side is refused just
  // like one that includes itself.
  if (!seen_.insert(id).second) {
    Push(0, kStreamingSource, "ManifestInfo - manifest %s is read twice", id.c_str());
    return false;
  }
  ++reads_;
  sources_.push_back({id, downloaded});
  return true;
}

void ManifestInfo::LeaveSource() {
  if (!sources_.empty()) sources_.pop_back();
}

// Looks at the whole chain and not just the innermost source, so what applies to a downloaded
// manifest also applies to everything read beneath it. With no source entered, as when a buffer is
// parsed directly, the answer is false.
bool ManifestInfo::InDownloadedSource() const {
  for (const Source& source : sources_)
    if (source.downloaded) return true;
  return false;
}

bool ManifestInfo::ReadManifest(const std::string& location) {
  if (StartsWithNoCase(location, "http://")) {
    if (!Manifests::IsAllowedLocation(location, false)) {
      Push(0, kStreamingSource, "ManifestInfo::ReadManifest - refused URL %s", location.c_str());
      return false;
    }
    return ReadIndirectUrl(location);
  }
  if (InDownloadedSource()) {
    Push(0, kStreamingSource,
         "ManifestInfo::ReadManifest - a downloaded manifest may not read the local file %s",
         location.c_str());
    return false;
  }
  return Manifests::ReadDirectFile(this, location.c_str());
}

bool ManifestInfo::ReadIndirectUrl(const std::string& url) {
  Lock::Scoped<URL::ServerList> list(new URL::ServerList);
  const std::string name = list->AddServerUrl(url);
  return ReadIndirectFile(list.Get(), name);
}

// Tries the download up to kDownloadAttempts times and parses the first body that passes
// ValidateMD5. Failed transfers, digest mismatches and requests that did not start are retried; a
// cancel, or a request that will not end, stops at once. A parse failure is not retried. Each
// return after EnterSource has to call LeaveSource first.
bool ManifestInfo::ReadIndirectFile(URL::ServerList* serverList, const std::string& name) {
  if (downloadCallback.cancelled) return false;
  // The id is the name joined to the first server, so a manifest reached by full URL and by bare
  // name counts as the same one.
  std::string id = name;
  if (serverList) {
    const auto prefixes = serverList->Servers();
    if (!prefixes.empty()) id = URL::JoinServerPath(prefixes.front().first, name);
  }
  if (!EnterSource(Lower(id), true)) return false;

  // Restores the default timeout, so a nested download does not inherit a limit that time-outs of
  // the outer one had doubled.
  downloadCallback.Reset();
  uint32_t delay = kFirstRetryDelayMs;
  int32_t result = 0;
  bool ok = false;
  for (int attempt = 0; attempt < kDownloadAttempts && !ok; ++attempt) {
    downloadCallback.PrepareAttempt();
    if (platform_->downloadURL(serverList, name.c_str(), &downloadCallback)) {
      if (!downloadCallback.WaitForCompletion(platform_->completionBoundMs)) {
        // Ending the request early still leaves it to finish in its own time, so a second, shorter
        // wait follows before the callback is touched again.
        downloadCallback.Abort();
        if (!downloadCallback.WaitForCompletion(platform_->abortGraceMs)) {
          // The request may still write into the callback: it cannot be reused.
          Push(URL::RESULT_TIMEOUT, kStreamingSource,
               "FileManifest::ReadIndirectFile - DownloadURL did not finish - %s", name.c_str());
          LeaveSource();
          return false;
        }
      }
      if (downloadCallback.cancelled) {
        Push(0, kStreamingSource, "FileManifest::ReadIndirectFile - DownloadURL canceled");
        LeaveSource();
        return false;
      }
      result = downloadCallback.result;
      if (result != 0) {
        // Recorded for each failed attempt under the transport source; the summary after the loop
        // uses the streaming source.
        Push(static_cast<uint32_t>(result), kTransportSource,
             "%s - HTTP Download failed for %s. Error Code: %d", kReadIndirectFile, name.c_str(),
             static_cast<int>(result));
      } else if (!ValidateMD5(name, downloadCallback.body.data(), downloadCallback.body.size())) {
        // result stays 0 here, so a mismatch on the last attempt ends in the record without an
        // error code.
        Push(0, kStreamingSource, "%s - MD5 validation failed for %s", kReadIndirectFile,
             name.c_str());
      } else {
        ok = true;
        break;
      }
    } else {
      // Not even started: no server could take the request.
      result = URL::RESULT_FAILURE;
    }
    downloadCallback.body.clear();
    // The comparison keeps the doubling from overflowing a signed 32-bit value.
    if (result == URL::RESULT_TIMEOUT && downloadCallback.timeout <= INT32_MAX / 2)
      downloadCallback.timeout *= 2;
    // Runs after every failed attempt, the tenth included. Starting from 100 ms the delays add up
    // to 102300 ms.
    platform_->sleep(delay);
    delay *= 2;
  }

  bool parsed = false;
  if (ok) {
    // The parse may download nested manifests through the same callback.
    std::string text;
    // Swapping takes the bytes without copying and leaves the shared body empty for the next
    // download.
    text.swap(downloadCallback.body);
    parsed = ReadDirectFileFromBuffer(text.data(), text.size());
  } else if (result != 0) {
    // Only the last attempt decides which summary is written, whatever the earlier ones returned.
    Push(static_cast<uint32_t>(result), kStreamingSource,
         "FileManifest::ReadIndirectFile - DownloadURL failed - %s", name.c_str());
  } else {
    Push(0, kStreamingSource, "FileManifest::ReadIndirectFile - DownloadURL failed with no error");
  }
  // Stays after the parse, so that nested lines are still judged as part of a downloaded manifest.
  LeaveSource();
  return parsed;
}

// Returns false only if the name holds a digest and the data does not match it. A name without one
// is accepted with a warning record, so true does not prove that anything was compared.
bool ManifestInfo::ValidateMD5(const std::string& name, const void* data, size_t length) {
  const char* fileName = Path::GetFileName(name.c_str());
  if (!*fileName) {
    Push(0, kStreamingSource, "%s - Warning, failed to find file name from %s", kValidateMD5,
         name.c_str());
    return true;
  }
  const char* dash = String::FindLastChar(fileName, '-');
  bool digest = dash != nullptr;
  // The terminator is not a hex digit, so a short name ends the loop before anything beyond it is
  // read. What follows the 32 digits is not looked at: ".mfil" or nothing both work.
  for (int i = 1; digest && i <= 32; ++i)
    if (!IsHex(dash[i])) digest = false;
  if (!digest) {
    Push(0, kStreamingSource, "%s - Warning, failed to find MD5 from %s", kValidateMD5,
         name.c_str());
    return true;
  }
  uint8_t expected[Hash::MD5::kDigestSize];
  uint8_t actual[Hash::MD5::kDigestSize];
  Hash::MD5::FromHexString(expected, dash + 1);
  Hash::MD5::Digest(actual, data, length);
  return !Hash::MD5::Differs(expected, actual);
}

// Parses line by line with one current item. A key that the item accepts becomes its field; any
// other key starts a new item. From "file=a.bin" and an indented "size=4", the first line adds the
// file and the second sets its size. Empty or null text succeeds. Items added before a failing
// line stay in the maps.
bool ManifestInfo::ReadDirectFileFromBuffer(const char* text, size_t length) {
  // The text ends at the first NUL byte or at length, whichever comes first.
  size_t end = 0;
  while (text && end < length && text[end] != '\0') ++end;
  if (end == 0) return true;
  if (!Manifests::IsValidUtf8(text, end)) {
    Push(0, kStreamingSource, "ManifestInfo::ReadDirectFileFromBuffer - text is not valid UTF-8");
    return false;
  }
  // An own copy: nested manifests reuse the download buffer.
  const std::string copy(text, end);
  ManifestItem* current = nullptr;
  std::string currentTag, currentKey;
  uint32_t currentFileId = 0;
  std::string key, value;
  size_t position = 0;
  while (position < copy.size()) {
    if (!Manifests::GetItemTag(copy.data(), copy.size(), &position, &key, &value)) {
      Push(0, kStreamingSource, "ManifestInfo::ReadDirectFileFromBuffer - GetItemTag failed");
      return false;
    }
    if (key.empty()) continue;
    // Tested before the current item gets the key, so version and the manifest tags work in the
    // middle of an item too.
    if (key == "version") {
      if (!Manifests::ParseInt32(value, &version)) {
        Push(0, kStreamingSource, "ManifestInfo::ReadDirectFileFromBuffer - bad version %s",
             value.c_str());
        return false;
      }
      if (version == 1) return false;
      continue;
    }
    if (key == "manifest" || key == "manifest_partial") {
      bool ok;
      if (key == "manifest") {
        ok = ReadManifest(value);
      } else if (!Manifests::IsSafeUrlPiece(value) &&
                 !(StartsWithNoCase(value, "http://") &&
                   Manifests::IsAllowedLocation(value, false))) {
        // A partial name must be a plain URL piece or an allowed http URL, because it will be
        // joined to a server's location.
        Push(0, kStreamingSource, "ManifestInfo::ReadDirectFileFromBuffer - refused name %s",
             value.c_str());
        ok = false;
      } else {
        // Takes the servers parsed up to this line, and only if the list is still empty.
        if (downloadServers->IsEmpty()) FillServerList();
        ok = false;
        if (downloadServers->IsEmpty()) ok = ReadIndirectUrl(value);
        if (!ok) ok = ReadIndirectFile(downloadServers.Get(), value);
      }
      if (!ok) {
        Push(0, kStreamingSource, "ManifestInfo::ReadDirectFileFromBuffer - %s tag failed",
             key.c_str());
        return false;
      }
      // The nested manifest may have replaced the item, which would leave current dangling. Fields
      // after the nested line go to the item now stored under that key.
      if (current) current = FindItem(this, currentTag, currentKey, currentFileId);
      continue;
    }
    if (current) {
      // Values that become parts of URLs are checked before they are stored.
      bool allowed = true;
      // dynamic_cast limits each check to the item kind whose field ends up in a URL. Locations
      // are judged more strictly once a downloaded manifest is in the chain.
      if (key == "location" && dynamic_cast<ServerItem*>(current))
        allowed = Manifests::IsAllowedLocation(value, !InDownloadedSource());
      else if ((key == "name" && dynamic_cast<FileItem*>(current)) ||
               (key == "path" && dynamic_cast<Manifests::ServerPathItem*>(current)))
        allowed = Manifests::IsSafeUrlPiece(value);
      if (!allowed) {
        Push(0, kStreamingSource, "ManifestInfo::ReadDirectFileFromBuffer - refused %s %s",
             key.c_str(), value.c_str());
        return false;
      }
    }
    if (current && current->ParseField(key, value)) {
      if (current->invalid) {
        Push(0, kStreamingSource, "ManifestInfo::ReadDirectFileFromBuffer - bad %s of %s",
             key.c_str(), current->key.c_str());
        return false;
      }
      continue;
    }
    // AddItem returns null both for a refused file and for an unknown tag. The flag tells them
    // apart: a refusal ends the parse, while an unknown tag is recorded and parsing goes on
    // without a current item.
    itemRefused_ = false;
    current = AddItem(key, value);
    if (itemRefused_) return false;
    currentTag = key;
    currentKey = value;
    // Only meaningful after a file tag; FindItem ignores it for the other kinds.
    currentFileId = lastFileId_;
  }
  return true;
}

Manifests::ManifestItem* ManifestInfo::AddItem(const std::string& tag, const std::string& value) {
  if (tag == "file") {
    if (!Manifests::IsSafeRelativeName(value)) {
      Push(0, kStreamingSource, "ManifestInfo::AddItem - refused file name %s", value.c_str());
      itemRefused_ = true;
      return nullptr;
    }
    char joined[File::kPathBufferSize];
    // An empty base directory stands for the current one.
    const std::string base =
        File::GetAbsolutePath(baseDirectory.empty() ? "." : baseDirectory.c_str());
    std::string localPath;
    if (!base.empty() && Path::Combine(joined, sizeof joined, base.c_str(), value.c_str()))
      localPath = File::GetAbsolutePath(joined);
    const uint32_t fileId = localPath.empty() ? 0 : Inode::GetInode(localPath.c_str());
    // The check uses the resolved path, so the name cannot lead out of the base folder. Equal
    // lengths mean that the path is the base folder itself, which is no file.
    if (fileId == 0 || !Manifests::IsInsideFolder(localPath, base) ||
        localPath.size() == base.size()) {
      Push(0, kStreamingSource, "ManifestInfo::AddItem - no local path for %s", value.c_str());
      itemRefused_ = true;
      return nullptr;
    }
    std::unique_ptr<FileItem> item(new FileItem(value));
    item->localPath = localPath;
    item->flags = 0;
    item->active = 1;
    FileItem* raw = item.get();
    // A later item with the same id replaces the earlier one and destroys it.
    files[fileId] = std::move(item);
    lastFileId_ = fileId;
    return raw;
  }
  if (tag == "server") {
    // A repeated server gets a new object here, unlike the kinds that ResetOrAdd updates in place.
    auto& slot = servers[value];
    slot.reset(new ServerItem(value));
    return slot.get();
  }
  if (tag == "serverpath") return ResetOrAdd(serverPaths, value);
  if (tag == "timeslot") return ResetOrAdd(timeslots, value);
  if (tag == "transport") return ResetOrAdd(transports, value);
  if (tag == "parameter") return ResetOrAdd(parameters, value);
  Push(0, kStreamingSource, "ManifestInfo::ReadDirectFileFromBuffer - Tag Parsing failed");
  return nullptr;
}

// Adds servers in key order, not in the order of the text, and leaves out those without a
// location.
void ManifestInfo::FillServerList() {
  for (const auto& entry : servers)
    if (!entry.second->location.empty()) downloadServers->AddServer(entry.second->location);
}

// Keeps going after a failure, so that one call records every unresolved reference, and returns
// false if there was one.
bool ManifestInfo::Link() {
  bool ok = true;
  FillServerList();
  for (auto& entry : files) {
    FileItem& file = *entry.second;
    // Inactive and empty files are skipped, so their references are not checked.
    if (!file.active || file.size == 0) continue;
    if (!file.path.empty()) {
      // Until now path held the key of a serverpath item; it is replaced by that item's own path.
      auto it = serverPaths.find(file.path);
      if (it == serverPaths.end()) {
        Push(0, kStreamingSource, "ManifestInfo::Link - unknown serverpath %s of %s",
             file.path.c_str(), file.key.c_str());
        ok = false;
      } else {
        file.path = it->second->path;
      }
    }
    file.transport = nullptr;
    if (!file.transportItemName.empty()) {
      auto it = transports.find(file.transportItemName);
      if (it != transports.end()) {
        // With an MD5 size of 65536, a split size of 131072 passes, while 100000 leaves a
        // remainder of 34464 and is refused. A size of 0 skips the test and with it a division by
        // zero.
        const Manifests::TransportItem& transport = *it->second;
        // A part boundary inside an MD5 block could not be checked.
        if (transport.md5Size > 0 && transport.splitSize > 0 &&
            transport.splitSize % transport.md5Size != 0) {
          Push(0, kStreamingSource,
               "ManifestInfo::Link - transport %s: split size is not a multiple of the MD5 size",
               transport.key.c_str());
          ok = false;
        } else {
          // Points into the transports map, so it is valid only as long as that item exists.
          file.transport = &transport;
        }
      } else if (version >= 2) {
        // Below version 2 an unknown transport is no error; the file just has none.
        Push(0, kStreamingSource, "ManifestInfo::Link - unknown transport %s of %s",
             file.transportItemName.c_str(), file.key.c_str());
        ok = false;
      }
    }
  }
  for (auto& entry : servers) {
    ServerItem& server = *entry.second;
    for (const std::string& id : server.timeslotIds) {
      auto it = timeslots.find(id);
      if (it == timeslots.end()) {
        Push(0, kStreamingSource, "ManifestInfo::Link - unknown timeslot %s of %s", id.c_str(),
             server.key.c_str());
        ok = false;
      } else {
        server.AddTimeslot(*it->second);
      }
    }
  }
  return ok;
}

// Null means unknown or inactive. The item still belongs to this object.
const Manifests::FileItem* ManifestInfo::FindFile(uint32_t fileId) const {
  auto it = files.find(fileId);
  if (it == files.end() || !it->second->active) return nullptr;
  return it->second.get();
}

namespace {
// Guards creating and deleting the shared instance, not the use of it.
std::mutex gInstanceMutex;
ManifestInfo* gInstance = nullptr;
}  // namespace

ManifestInfo* GetManifestInfo() {
  std::lock_guard<std::mutex> hold(gInstanceMutex);
  if (!gInstance) gInstance = new ManifestInfo;
  return gInstance;
}

// Pointers handed out earlier become invalid, and the next GetManifestInfo call creates a fresh
// instance. Without an instance this does nothing.
void DeleteManifestInfo() {
  std::lock_guard<std::mutex> hold(gInstanceMutex);
  delete gInstance;
  gInstance = nullptr;
}

namespace Manifests {

// The id is the absolute path in lower case, so different spellings of one path count as the same
// manifest. A null path is recorded as a failed load.
bool ReadDirectFile(ManifestInfo* info, const char* path) {
  const std::string absolute = File::GetAbsolutePath(path);
  if (!info->EnterSource(Lower(absolute.empty() ? std::string(path ? path : "") : absolute), false))
    return false;
  std::string text;
  if (!path || !File::ReadWholeFile(path, &text)) {
    Push(0, kStreamingSource, "Manifests::ReadDirectFile - LoadFile failed");
    info->LeaveSource();
    return false;
  }
  const bool ok = info->ReadDirectFileFromBuffer(text.c_str(), text.size());
  if (!ok) Push(0, kStreamingSource, "Manifests::ReadDirectFile - ReadDirectFileFromBuffer failed");
  info->LeaveSource();
  return ok;
}

bool ReadDirectFile(const char* path) { return ReadDirectFile(GetManifestInfo(), path); }

}  // namespace Manifests
}  // namespace Streaming
}  // namespace Korvath
