// Stable numeric ids for paths: a path keeps its id for the life of the
// process (or until Reset), and every spelling of one absolute path ("C:/a"
// and "c:\A\") gets the same id. Any thread.
#pragma once

#include <stdint.h>

namespace Korvath {
namespace Inode {

// The id of `path` (ids start at 1); 0 for a null path or one that cannot be
// made absolute.
uint32_t GetInode(const char* path);

// Forgets every id; the counter goes on, so old ids are not given again.
void Reset();

// The module's shutdown callback: frees the maps.
void ShutdownModule();

}  // namespace Inode
}  // namespace Korvath
