// "(listfile)": the member that names an archive's members, one name a line,
// and the list of known names built from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/open/archive_record.h"

namespace System_TFile {

constexpr char kListfileName[] = "(listfile)";
constexpr char kAttributesName[] = "(attributes)";
constexpr char kSignatureName[] = "(signature)";
constexpr char kPatchMetadataName[] = "(patch_metadata)";
// Largest "(listfile)" read into memory.
constexpr uint64_t kMaxListfileSize = 64u << 20;

// Longest listfile line taken as a name; longer lines name nothing.
constexpr size_t kMaxListfileLine = 1024;

// Splits listfile text given in pieces: a line ends at '\r' or '\n', one
// '\n' right after the ending character is swallowed, and a last line
// without an end is not taken. `line` gets every non-empty line of at most
// kMaxListfileLine bytes in order, terminated: lines inside one piece are
// terminated in place, lines across pieces are joined in the splitter.
class ListfileSplitter {
 public:
  void Feed(char* piece, size_t length,
            const std::function<void(const char* line, size_t length)>& line);

 private:
  std::string carry_;
  bool swallowLineFeed_ = false;
  bool overlong_ = false;
};

// The whole text as one piece.
void SplitListfileLines(char* text, size_t length,
                        const std::function<void(const char* line)>& line);

// Whether `name` is one of the four reserved member names (without case).
bool IsReservedName(const char* name);

// Raises the record's acquire count; the first acquire loads the tables and
// the listfile (once per record) and builds the list of known names. The
// result is the listfile-complete byte. Takes the record's lock.
uint8_t AcquireListfile(ArchiveRecord* record);
// Lowers the acquire count; at 0 the list is emptied. Takes the lock.
void ReleaseListfile(ArchiveRecord* record);

// The listfile text of a write phase: `list` sorted by name (without case,
// then by block index), then every listed member's name that is not
// reserved, each ended by "\r\n". The names written are appended to `names`.
std::string ListfileText(std::vector<KnownName>* list, std::vector<const char*>* names);

// Adds a created member's name to the pool and the list of known names
// (while acquired). False when the heap cannot hold it. Caller holds the lock.
bool AddKnownName(ArchiveRecord* record, const char* name, int32_t blockIndex);

}  // namespace System_TFile
