// Agent archives for the setup core's tests: TVK archives written by the
// archive tests' builder, with a listfile and the members' MD5s.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "archive/tests/tvk_fixture_builder.h"
#include "core/hash/md5.h"

namespace BootstrapTest {

// Member names (with '\') and their contents.
using Members = std::vector<std::pair<std::string, std::string>>;

struct BuildOptions {
  bool listfile = true;
  bool md5s = true;
  bool wrongMd5s = false;  // recorded digests that do not match the data
};

// A TVK archive of `members` (names with '\'), with a listfile and the MD5s.
inline ArchiveTest::Bytes BuildArchive(const Members& members, BuildOptions options = {},
                                       std::vector<ArchiveTest::FixtureMember> extra = {}) {
  ArchiveTest::TvkFixtureBuilder builder;
  std::vector<std::string> names;
  ArchiveTest::FixtureAttributes attributes;
  attributes.flags = 0x4;
  for (const auto& m : members) {
    ArchiveTest::FixtureMember member;
    member.name = m.first;
    member.data.assign(m.second.begin(), m.second.end());
    member.storage = ArchiveTest::MemberStorage::kSectored;
    uint8_t md5[16] = {};
    if (options.md5s) Korvath::Hash::MD5::Digest(md5, m.second.data(), m.second.size());
    if (options.wrongMd5s) md5[0] ^= 0xff;
    attributes.md5s.push_back(ArchiveTest::Bytes(md5, md5 + 16));
    names.push_back(m.first);
    builder.Add(member);
  }
  for (ArchiveTest::FixtureMember& m : extra) {
    names.push_back(m.name);
    attributes.md5s.push_back(ArchiveTest::Bytes(16, 0));
    builder.Add(m);
  }
  attributes.md5s.push_back(ArchiveTest::Bytes(16, 0));
  attributes.md5s.push_back(ArchiveTest::Bytes(16, 0));
  if (options.listfile) {
    ArchiveTest::FixtureMember listfile;
    listfile.name = "(listfile)";
    listfile.data = ArchiveTest::ListfileBytes(names);
    builder.Add(listfile);
  } else {
    attributes.md5s.pop_back();
  }
  ArchiveTest::FixtureMember attr;
  attr.name = "(attributes)";
  attr.data = ArchiveTest::AttributesBytes(attributes);
  builder.Add(attr);
  return builder.Build();
}

}  // namespace BootstrapTest
