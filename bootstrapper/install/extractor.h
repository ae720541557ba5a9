// Copies every member of an open archive into a destination folder so that
// the folder is replaced as a whole or not at all: members are written to
// staging names (the top-level entry of each member's path gets ".temp"),
// the entries about to be replaced are renamed with ".trash", the staged
// entries take their final names and the trash is deleted. Verify compares
// the result with the MD5s the archive records.
//
// Runs on the worker thread. Member names come from the archive and are not
// trusted: a name that is absolute, has a drive, a ':' or a "." or ".."
// component, or would leave the destination, is refused. Renames and
// deletes act on junctions and symbolic links themselves, never on their
// targets. Logs on the "Extractor" channel.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "archive/open/archive_record.h"
#include "bootstrapper/base/worker_controller.h"

namespace Korvath {
namespace Tavrak {
class Enumerator;
}  // namespace Tavrak
}  // namespace Korvath

namespace Bootstrapper {

// The analytics reports of the extraction; tests replace them and restore
// the table afterwards. Defaults: Analytics::ReportError of kind 2 and
// Analytics::ReportErrorCode.
struct ExtractorReports {
  void (*reportError)(const std::string& text, const std::string& additional);
  void (*reportErrorCode)(int32_t code, const std::string& additional);
};
ExtractorReports& GetExtractorReports();
const ExtractorReports& DefaultExtractorReports();

// Size of the staging path buffer, terminator included.
constexpr size_t kStagingPathSize = 520;
// Commits tried in all, and the pause between two of them.
constexpr int kCommitAttempts = 6;
constexpr uint32_t kCommitRetryMilliseconds = 250;

class Extractor {
 public:
  // Does not take `archive` over, except that a sub-path replaces it by a
  // view (see OpenEnumerator). `controller` outlives the extractor.
  Extractor(const std::string& destination, System_TFile::HTARCHIVE archive,
            const WorkerController& controller);
  ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  // Extracts the archive (or the view of `subPath`) into the destination.
  // True when the extraction was committed; false when a quit request
  // stopped it, which leaves the destination as it was. Throws a
  // BootstrapperException (12, 50 to 55, 73) on failure; the destination
  // then keeps its old entries and no staging entry stays behind. A staging
  // leftover of an earlier run that cannot be removed is error 50. A link
  // among the entries being replaced is removed, never renamed.
  bool Extract(const std::string& subPath);

  // With a non-empty sub-path, opens the archive's view of it (priority 2),
  // closes the previous archive handle and keeps the view, which the
  // extractor closes when it goes. Then an enumerator over all files and
  // folders; the caller closes it with TFileCloseArchiveEnumerator. False
  // without an archive or when either open fails.
  bool OpenEnumerator(const std::string& subPath, Korvath::Tavrak::Enumerator** enumerator);

  // Whether every file and folder the enumerator lists is on disk as the
  // archive records it. True when a quit request stopped the check.
  bool Verify(Korvath::Tavrak::Enumerator* enumerator);

  // Whether the disk file of member `name` has the member's size and the
  // MD5 the archive records (which must not be all zeros).
  bool MatchesArchive(const std::string& name);

  // The staging path of member `name` (either separator), with '\'
  // separators. False for an unsafe name or a path that does not fit.
  bool StagingPath(const std::string& name, std::string* path) const;

  // Creates the folder part of `path` with its missing parents; throws 50
  // (detail "directory") when that fails and it is no existing folder.
  static void CreateParentFolder(const std::string& path);

  uint32_t GetFilesExtracted() const { return filesExtracted_; }
  System_TFile::HTARCHIVE GetArchive() const { return archive_; }

 private:
  void ExtractAll(Korvath::Tavrak::Enumerator* enumerator);
  void ExtractFile(const std::string& name);
  void CreateStagingFolder(const std::string& name);
  void Commit();
  // Undoes the renames of a commit that could not finish.
  void RollBack();
  // Removes the staging entries; with `trash`, also the trash, except that a
  // trash entry whose live entry is missing is moved back. False when a
  // staging entry stays.
  bool RemoveLeftovers(bool trash);

  std::string destination_;
  System_TFile::HTARCHIVE archive_;
  const WorkerController& controller_;
  uint32_t filesExtracted_ = 0;
  bool ownsArchive_ = false;
  // Lower-case names the commit gave their final names.
  std::set<std::string> committed_;
};

}  // namespace Bootstrapper
