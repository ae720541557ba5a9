// Whether reading a member, or a range of one, of a streamed archive needs
// the network: the logical range is mapped to the bytes of the host file it
// needs (sector tables for compressed members, the MD5 table of archives
// with MD5 chunks, the whole chain of a patched member) and each is asked
// of the streaming layer. Nothing is fetched. Any thread; the helpers live
// on the caller's stack.
#pragma once

#include <cstdint>

#include "archive/format/tvk_records.h"
#include "archive/io/io_stream.h"
#include "core/file/file_types.h"

class LocalityHelper {
 public:
  // The file being asked about.
  class Source {
   public:
    struct LocalityData {
      System_TFile::HTARCHIVE archive;
      Korvath::File::StreamRecord* hostStream;
      System_TFile::BlockEntry entry;
    };
    virtual ~Source() = default;
    virtual bool GetPhysicalSpan(uint64_t* offset, uint32_t* count) = 0;
    virtual const char* GetName() = 0;
    virtual System_TFile::HTARCHIVE GetArchiveHandle() = 0;
    virtual System_Tavrak::IOStreamRecord* GetRecord() = 0;
    virtual LocalityData GetLocalityData() = 0;
    virtual Korvath::File::StreamRecord* GetArchiveStream() = 0;
    virtual Korvath::File::StreamRecord* GetOwnStream() = 0;
  };

  // A Source over an open HTFILE (which the caller keeps open).
  class ArchiveFileSource : public Source {
   public:
    explicit ArchiveFileSource(HTFILE file) : file_(file) {}
    bool GetPhysicalSpan(uint64_t* offset, uint32_t* count) override;
    const char* GetName() override;
    System_TFile::HTARCHIVE GetArchiveHandle() override;
    System_Tavrak::IOStreamRecord* GetRecord() override;
    LocalityData GetLocalityData() override;
    Korvath::File::StreamRecord* GetArchiveStream() override;
    Korvath::File::StreamRecord* GetOwnStream() override;

   private:
    HTFILE file_;
  };

  LocalityHelper(HTFILE file, uint64_t offset, uint64_t length)
      : source_(file), record_(source_.GetRecord()), offset_(offset), length_(length) {}
  virtual ~LocalityHelper() = default;
  virtual bool IsWholeFileLocal() = 0;
  virtual bool IsWholeFileLocalAgain() = 0;
  virtual bool AnswersTrue() = 0;
  virtual bool AnswersFalse() { return false; }
  // Step 3 of IsLocal, on a range already mapped to stored bytes.
  virtual bool CheckStoredRange(uint64_t offset, uint64_t length) = 0;
  virtual bool IsLocal() = 0;

 protected:
  ArchiveFileSource source_;
  System_Tavrak::IOStreamRecord* record_;
  uint64_t offset_;
  uint64_t length_;
};

class IsLogicalLocalHelper : public LocalityHelper {
 public:
  using LocalityHelper::LocalityHelper;
  bool IsWholeFileLocal() override;
  bool IsWholeFileLocalAgain() override { return IsWholeFileLocal(); }
  bool AnswersTrue() override { return true; }
  bool CheckStoredRange(uint64_t offset, uint64_t length) override;
  bool IsLocal() override;
};

namespace Korvath {
namespace Streaming {

// 1 when the member's whole stored data (and MD5 table, and for a patched
// member its whole chain) is local; another value otherwise. Null is local.
int32_t IsMemberLocal(HTFILE file);
// Whether reading `length` bytes at `offset` of the file needs nothing that
// is not local. Null is local.
bool IsLogicalRangeLocal(HTFILE file, uint64_t offset, uint64_t length);
// 1 when every level of the chain of `name`, looked up from `archive`, is
// local; -1 when the name is not found, 2 when a base cannot be found,
// another value from IsRangeLocal otherwise.
int32_t IsMemberChainLocal(const char* name, System_TFile::HTARCHIVE archive);

}  // namespace Streaming
}  // namespace Korvath
