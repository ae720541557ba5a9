// The manifest's files seen as a folder tree: the names of the files and
// folders listed directly below a local folder.
#include "streaming/manifest/manifest_info.h"

#include "core/file/file.h"
#include "core/string/string.h"

namespace Korvath {
namespace Streaming {

using Manifests::FileItem;

namespace {

// The folder as compared with local paths: absolute, '\', a trailing '\'.
std::string ListingFolder(const std::string& directory) {
  std::string folder = File::GetAbsolutePath(directory.c_str());
  if (folder.empty()) return folder;
  if (folder.back() != '\\') folder += '\\';
  return folder;
}

// Calls `visit` with the rest of the local path of every active, non-empty
// file below the folder.
template <typename Files, typename Visit>
void ForEachListed(const Files& files, const std::string& directory, Visit visit) {
  const std::string folder = ListingFolder(directory);
  if (folder.empty()) return;
  for (const auto& entry : files) {
    const FileItem& file = *entry.second;
    if (!file.active || file.size <= 0 || file.localPath.size() <= folder.size()) continue;
    if (!String::EqualNoCaseN(file.localPath.c_str(), folder.c_str(), folder.size())) continue;
    visit(file.localPath.substr(folder.size()));
  }
}

}  // namespace

std::vector<std::string> ManifestInfo::ListFiles(const std::string& directory) const {
  std::vector<std::string> names;
  ForEachListed(files, directory, [&](const std::string& rest) {
    if (rest.find('\\') == std::string::npos) names.push_back(rest);
  });
  return names;
}

std::vector<std::string> ManifestInfo::ListDirectories(const std::string& directory) const {
  std::vector<std::string> names;
  ForEachListed(files, directory, [&](const std::string& rest) {
    const size_t separator = rest.find('\\');
    if (separator == std::string::npos || separator == 0) return;
    const std::string name = rest.substr(0, separator + 1);
    for (const std::string& known : names)
      if (String::EqualNoCase(known.c_str(), name.c_str())) return;
    names.push_back(name);
  });
  return names;
}

}  // namespace Streaming
}  // namespace Korvath
