// Builds manifest texts for tests: items with their field lines, in the
// layout the program writes, and names that carry a text's MD5.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/hash/md5.h"

namespace StreamingTest {

class ManifestBuilder {
 public:
  // A top-level line "key=value".
  ManifestBuilder& Line(const std::string& key, const std::string& value) {
    text_ += key + "=" + value + "\r\n";
    return *this;
  }
  // An item line "tag=key" followed by "\tfield=value" lines.
  ManifestBuilder& Item(const std::string& tag, const std::string& key,
                        const std::vector<std::pair<std::string, std::string>>& fields = {}) {
    Line(tag, key);
    for (const auto& field : fields) text_ += "\t" + field.first + "=" + field.second + "\r\n";
    return *this;
  }
  ManifestBuilder& Raw(const std::string& text) {
    text_ += text;
    return *this;
  }
  const std::string& Text() const { return text_; }

  // The agent manifest of a setup run: one server, one server path, one
  // transport and the archive file "SetupWin.tvk".
  static ManifestBuilder Agent(const std::string& location, int64_t size = 40000) {
    ManifestBuilder b;
    b.Line("version", "2")
        .Item("server", "local", {{"location", location}, {"maxretry", "3"}})
        .Item("serverpath", "agentdir", {{"path", "agent/"}})
        .Item("transport", "blk16k", {{"md5size", "16384"}, {"splitsize", "0"}})
        .Item("file", "SetupWin.tvk",
              {{"name", "SetupWin.tvk"},
               {"size", std::to_string(size)},
               {"fileversion", "7"},
               {"path", "agentdir"},
               {"transportitem", "blk16k"}});
    return b;
  }

 private:
  std::string text_;
};

// 32 hexadecimal digits of the MD5 of `body`, upper or lower case.
inline std::string Md5Hex(const std::string& body, bool lower = false) {
  uint8_t digest[Korvath::Hash::MD5::kDigestSize];
  Korvath::Hash::MD5::Digest(digest, body.data(), body.size());
  char hex[Korvath::Hash::MD5::kHexSize];
  Korvath::Hash::MD5::ToHexString(digest, hex);
  std::string text(hex);
  if (lower)
    for (char& c : text)
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// "<stem>-<MD5 of body>.mfil".
inline std::string DigestName(const std::string& stem, const std::string& body) {
  return stem + "-" + Md5Hex(body) + ".mfil";
}

}  // namespace StreamingTest
