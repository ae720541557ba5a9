// The streaming manifest: the process-wide model of streamable files,
// content servers and their layouts, read from local files or downloaded
// (with the MD5 that a manifest's name carries), linked, and asked which
// server to use.
//
// Threads: reading and linking happen on one thread before the streaming
// layer uses the manifest; afterwards the maps are only read, from any
// thread, and only a server's timesChosen and active change (atomics).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/time/time.h"
#include "core/util/scoped_ref.h"
#include "streaming/manifest/http_callback.h"
#include "streaming/manifest/manifest_items.h"
#include "streaming/url/server_list.h"

namespace Korvath {
namespace Streaming {

// The server choice's pseudo-random values, 0 to 32,767, from a private
// engine under a lock (the CRT's generator is per thread here), seeded with
// the calendar time in seconds. Any thread.
class ManifestRandomNumberGenerator {
 public:
  ManifestRandomNumberGenerator();
  virtual ~ManifestRandomNumberGenerator() = default;
  // The next value modulo `n`; 0 for n <= 0.
  virtual int64_t Next(int64_t n);

 private:
  std::mutex mutex_;
  std::minstd_rand engine_;
};

// What the manifest needs from outside; tests replace it.
struct ManifestPlatform {
  bool (*downloadURL)(URL::ServerList* list, const char* path, URL::DownloadCallback* callback);
  void (*sleep)(uint32_t milliseconds);
  Time::Timestamp (*now)();
  // How long a download may run after DownloadURL returned before it is
  // aborted, and how long the abort may take.
  uint32_t completionBoundMs;
  uint32_t abortGraceMs;
};
const ManifestPlatform& DefaultManifestPlatform();

class ManifestInfo {
 public:
  // Nested manifests: at most this deep, and this many reads per load.
  static constexpr int kMaxDepth = 8;
  static constexpr int kMaxReads = 64;
  static constexpr int kDownloadAttempts = 10;
  static constexpr uint32_t kFirstRetryDelayMs = 100;

  ManifestInfo();
  ~ManifestInfo();
  ManifestInfo(const ManifestInfo&) = delete;
  ManifestInfo& operator=(const ManifestInfo&) = delete;

  // Stores baseDirectory (when not null), reads `manifest` and links it.
  // A null manifest succeeds with nothing read. False, with records on the
  // calling thread, when reading or linking failed.
  bool Load(const char* manifest, const char* baseDirectory);
  // Empties every map, resets the download callback and the texts.
  void Clear();

  // "http://..." (any case) is downloaded, anything else read as a file.
  bool ReadManifest(const std::string& location);
  // Downloads the URL's last component from the prefix through its last '/'.
  bool ReadIndirectUrl(const std::string& url);
  // Downloads `name` from the list's servers, retrying ten times with
  // back-off, checks its MD5 and parses it.
  bool ReadIndirectFile(URL::ServerList* serverList, const std::string& name);
  // Parses manifest text up to `length` or its first NUL.
  bool ReadDirectFileFromBuffer(const char* text, size_t length);
  // Whether `data` matches the MD5 in `name` ("...-<32 hex digits>..."); a
  // name without one is accepted with a warning.
  bool ValidateMD5(const std::string& name, const void* data, size_t length);

  // Resolves paths, transports and time slots; false when any is missing
  // or unusable (every item is still visited).
  bool Link();

  // The active file of `fileId`, or null. Owned by the manifest.
  const Manifests::FileItem* FindFile(uint32_t fileId) const;
  // A usable server's location, weighted by usage now; "" when none.
  std::string ChooseServer(const std::vector<std::string>& validServers);
  // Location + server path + name of the file; "" for an unknown file.
  std::string GetFileUrl(uint32_t fileId);
  // After a failed fetch: servers whose location prefixes `url` (without
  // case) and that may be deactivated stop being chosen.
  void DeactivateServer(const std::string& url, uint32_t fileId);
  // Names of the files directly in `directory`, and the first components
  // (with a trailing '\') of the files below it.
  std::vector<std::string> ListFiles(const std::string& directory) const;
  std::vector<std::string> ListDirectories(const std::string& directory) const;

  // Adds every server's location to downloadServers, in name order.
  void FillServerList();
  // Makes a new current item for `tag` with key `value`; null for an
  // unknown tag or a refused file name (both with a record).
  Manifests::ManifestItem* AddItem(const std::string& tag, const std::string& value);

  // Test seams: null restores the default.
  void SetPlatform(const ManifestPlatform* platform);
  void SetRandomNumberGenerator(std::unique_ptr<ManifestRandomNumberGenerator> generator);

  // The chain of manifests being read. EnterSource refuses (with a record)
  // a source read before in this load, one too deep, or one read too many.
  bool EnterSource(const std::string& id, bool downloaded);
  void LeaveSource();
  // True inside a manifest that came from the network.
  bool InDownloadedSource() const;

  int32_t version = 0;
  std::map<std::string, std::unique_ptr<Manifests::ServerItem>> servers;
  std::map<std::string, std::unique_ptr<Manifests::TimeslotItem>> timeslots;
  std::map<std::string, std::unique_ptr<Manifests::ServerPathItem>> serverPaths;
  std::map<std::string, std::unique_ptr<Manifests::ParameterItem>> parameters;
  std::map<std::string, std::unique_ptr<Manifests::TransportItem>> transports;
  std::map<uint32_t, std::unique_ptr<Manifests::FileItem>> files;
  std::string baseDirectory;
  // One reference held; never null.
  Lock::Scoped<URL::ServerList> downloadServers;
  System_Streaming::HttpCallback downloadCallback;

 private:
  // One manifest being read: what it is and whether it came from the
  // network (then it may name neither local manifests nor local servers).
  struct Source {
    std::string id;
    bool downloaded;
  };
  const ManifestPlatform* platform_;
  std::unique_ptr<ManifestRandomNumberGenerator> random_;
  std::vector<Source> sources_;
  std::set<std::string> seen_;
  int reads_ = 0;
  bool itemRefused_ = false;
  uint32_t lastFileId_ = 0;  // of the newest file item
};

// The singleton, created on first use; DeleteManifestInfo deletes it. Not
// while another thread uses it.
ManifestInfo* GetManifestInfo();
void DeleteManifestInfo();

namespace Manifests {
// Reads a local manifest file into `info` (the singleton without it).
bool ReadDirectFile(ManifestInfo* info, const char* path);
bool ReadDirectFile(const char* path);
}  // namespace Manifests

}  // namespace Streaming
}  // namespace Korvath
