/*
 * Passes whole-file reads to the core file API, result unchanged.
 */
#include "bootstrapper/file_text.h"

#include "core/file/file.h"

namespace Bootstrapper {

bool ReadWholeFile(const std::string& path, std::string* text) { return Korvath::File::ReadWholeFile(path, text); }

}  // namespace Bootstrapper
