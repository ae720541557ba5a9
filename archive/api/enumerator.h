// Listings of an archive's names: by name from the list of known names, in
// block order, or of a directory archive's folder on disk. An enumerator
// holds a reference to its archive (and, for archives, the acquired list of
// known names) until it is destroyed; one thread uses it at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archive/open/archive_record.h"

namespace Korvath {
namespace Tavrak {

enum EnumeratorFlag : uint32_t {
  kEnumRecursive = 0x1,
  kEnumFiles = 0x2,
  kEnumFolders = 0x4,
  kEnumDeleted = 0x8,
  kEnumBlockOrder = 0x10,
};

enum EnumeratorStatus : int32_t {
  kEnumEnd = 0,
  kEnumEndIncomplete = 1,  // block order: the listfile does not cover every member
  kEnumMember = 2,
  kEnumFolder = 3,
  kEnumDeletedMember = 4,
  kEnumBufferTooSmall = 6,  // the listing then ends
};

class Enumerator {
 public:
  // Takes over one reference to `record`.
  Enumerator(uint32_t flags, System_TFile::ArchiveRecord* record);
  virtual ~Enumerator();
  Enumerator(const Enumerator&) = delete;
  Enumerator& operator=(const Enumerator&) = delete;

  virtual bool Start() = 0;
  // The next name after the prefix into `buffer` (`size` bytes, terminated).
  virtual int32_t Next(char* buffer, uint32_t size) = 0;
  virtual bool Rewind(const char* folder);
  // The sub-folder listed, with '\' separators and a trailing '\' when not empty.
  virtual void SetPrefix(const char* subFolder);

 protected:
  uint32_t flags_;
  System_TFile::ArchiveRecord* record_;
  std::string prefix_;
};

class TVKEnumerator : public Enumerator {
 public:
  TVKEnumerator(uint32_t flags, System_TFile::ArchiveRecord* record, const char* subFolder);
  ~TVKEnumerator() override;
  bool Start() override;
  int32_t Next(char* buffer, uint32_t size) override;
  bool Rewind(const char* folder) override;

 protected:
  // One name's result, or -1 to go on with the next name; `again` keeps the
  // cursor on the name.
  int32_t Examine(const char* name, int32_t blockIndex, char* buffer, uint32_t size, bool* again);
  bool IsDeleted(int32_t blockIndex) const;
  void MarkReturned(const std::string& folder);
  bool WasReturned(const std::string& folder) const;

  bool acquired_ = false;
  uint8_t startResult_ = 0;
  size_t cursor_ = 0;
  std::set<std::string> returned_;  // lower-cased folders without trailing '\'
};

class TVKEnumeratorBlockOrder : public TVKEnumerator {
 public:
  TVKEnumeratorBlockOrder(uint32_t flags, System_TFile::ArchiveRecord* record,
                          const char* subFolder);
  bool Start() override;
  int32_t Next(char* buffer, uint32_t size) override;

 private:
  std::vector<std::pair<int32_t, const char*>> entries_;
};

class OnDiskEnumerator : public Enumerator {
 public:
  // `folder` is the absolute folder listed, ending in '\'.
  OnDiskEnumerator(uint32_t flags, System_TFile::ArchiveRecord* record, const char* folder);
  bool Start() override;
  int32_t Next(char* buffer, uint32_t size) override;

 private:
  bool Queue(const std::string& relative);

  std::deque<std::string> files_;  // paths after the prefix
  std::deque<std::string> folders_;
};

}  // namespace Tavrak
}  // namespace Korvath
