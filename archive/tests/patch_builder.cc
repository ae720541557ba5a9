/*
 * Builds patch test data in layers that nest. BuildBsdiff40 turns a source, a target and a plan
 * into a stream, PackRunLength packs bytes into runs, and BuildLegacyPatch or BuildV2Patch puts a
 * container around the data it is given. PatchMemberBytes adds the member header, and
 * PatchLevelArchive stores such bytes in an archive. No state is kept between calls, so the caller
 * hands each result on and passes the same source and target at each layer.
 */
#include "archive/tests/patch_builder.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "archive/patch/patch_format.h"
#include "core/hash/crc32.h"
#include "core/hash/md5.h"

namespace ArchiveTest {
namespace {

using namespace Korvath::Patch;

// Low byte first: 0x11223344 is appended as 44 33 22 11.
void Append32(PatchBytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Append64Slot(PatchBytes& b, uint32_t v) {
  Append32(b, v);
  Append32(b, 0);
}

}  // namespace

// The top bit is the sign and the rest the plain magnitude, so -5 becomes 0x80000005. The
// magnitude must stay below 2^31 or it runs into the sign bit.
uint32_t SignMagnitude(int64_t value) {
  return value < 0 ? 0x80000000u | uint32_t(-value) : uint32_t(value);
}

// Each piece is cut to what is left, so x and y add up to targetSize over the plan, as
// BuildBsdiff40 needs. For size 100 and run 61 the plan is {61, 5, 0}, {34, 0, 3}; size 0 gives an
// empty plan.
std::vector<ControlTriple> DefaultPlan(uint32_t targetSize, uint32_t run) {
  std::vector<ControlTriple> plan;
  int64_t left = targetSize;
  for (int i = 0; left > 0; ++i) {
    int64_t x = std::min<int64_t>(left, run + (i % 5) * 7);
    left -= x;
    int64_t y = std::min<int64_t>(left, i % 3 == 0 ? 5 : 0);
    left -= y;
    // Every fourth triple steps the source back by half its run, e.g. x = 82 gives z = -41, so the
    // next run reads some source bytes again.
    int64_t z = (i % 4 == 3) ? -int64_t(x / 2) : (i % 4) * 3;
    plan.push_back({x, y, z});
  }
  return plan;
}

PatchBytes BuildBsdiff40(const PatchBytes& source, const PatchBytes& target,
                         const std::vector<ControlTriple>& plan) {
  PatchBytes control, difference, extra;
  int64_t oldPosition = 0, newPosition = 0;
  for (const ControlTriple& t : plan) {
    Append32(control, SignMagnitude(t.x));
    Append32(control, SignMagnitude(t.y));
    Append32(control, SignMagnitude(t.z));
    for (int64_t i = 0; i < t.x; ++i) {
      uint8_t wanted = target[size_t(newPosition + i)];
      // The steps can carry the source position outside the source. Such bytes count as 0, and the
      // difference byte is then the target byte itself.
      int64_t old = oldPosition + i;
      uint8_t base = (old >= 0 && old < int64_t(source.size())) ? source[size_t(old)] : 0;
      // Wraps modulo 256: wanted 3 over base 250 gives 9, and 250 + 9 comes back to 3.
      difference.push_back(uint8_t(wanted - base));
    }
    for (int64_t i = 0; i < t.y; ++i) extra.push_back(target[size_t(newPosition + t.x + i)]);
    // Extra bytes move the target position but not the source position; z does the reverse.
    oldPosition += t.x + t.z;
    newPosition += t.x + t.y;
  }
  PatchBytes stream(kBsdiffMagic, kBsdiffMagic + sizeof kBsdiffMagic);
  Append64Slot(stream, uint32_t(control.size()));
  Append64Slot(stream, uint32_t(difference.size()));
  // The third slot is the target size. The extra block has no length of its own: it is what
  // follows the difference block.
  Append64Slot(stream, uint32_t(target.size()));
  stream.insert(stream.end(), control.begin(), control.end());
  stream.insert(stream.end(), difference.begin(), difference.end());
  stream.insert(stream.end(), extra.begin(), extra.end());
  return stream;
}

PatchBytes BuildBsdiff40(const PatchBytes& source, const PatchBytes& target) {
  return BuildBsdiff40(source, target, DefaultPlan(uint32_t(target.size())));
}

// After the size word come runs of 1 to 128 bytes, each led by its length minus 1. A run of zeros
// is that byte alone; a run of other bytes has 0x80 set and its bytes behind it. So 0 0 0 5 6
// packs to 02 81 05 06.
PatchBytes PackRunLength(const PatchBytes& data, uint32_t sizeAdjust) {
  PatchBytes out;
  Append32(out, uint32_t(data.size()) + sizeAdjust);
  size_t at = 0;
  while (at < data.size()) {
    size_t run = 0;
    if (data[at] == 0) {
      while (at + run < data.size() && data[at + run] == 0 && run < 128) ++run;
      out.push_back(uint8_t(run - 1));
    } else {
      while (at + run < data.size() && data[at + run] != 0 && run < 128) ++run;
      out.push_back(uint8_t(0x80 | (run - 1)));
      out.insert(out.end(), data.begin() + at, data.begin() + at + run);
    }
    at += run;
  }
  return out;
}

PatchBytes BuildLegacyPatch(uint8_t flag, const PatchBytes& source, uint32_t targetSize,
                            const PatchBytes& data) {
  PatchBytes out;
  out.push_back(uint8_t(kLegacyHeaderSize));
  out.push_back(0);
  out.push_back(kLegacyVersion);
  out.push_back(flag);
  Append32(out, Korvath::Hash::Crc32(source.data(), source.size(), 0));
  Append32(out, uint32_t(source.size()));
  Append32(out, targetSize);
  Append64Slot(out, 0);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

PatchBytes BuildV2Patch(uint32_t type, const PatchBytes& source, const PatchBytes& target,
                        const PatchBytes& data) {
  // The total covers the whole patch, so the constants must match what is appended below: 16
  // bytes, then 40 with both digests, then 12 before the data.
  uint32_t total =
      kPatchChunkSize + kMd5ChunkSize + kTransformChunkHeadSize + uint32_t(data.size());
  PatchBytes out;
  Append32(out, kTagPatch);
  Append32(out, total);
  Append32(out, uint32_t(source.size()));
  Append32(out, uint32_t(target.size()));
  Append32(out, kTagMd5);
  Append32(out, kMd5ChunkSize);
  uint8_t digest[16];
  Korvath::Hash::MD5::Digest(digest, source.data(), source.size());
  out.insert(out.end(), digest, digest + 16);
  Korvath::Hash::MD5::Digest(digest, target.data(), target.size());
  out.insert(out.end(), digest, digest + 16);
  Append32(out, kTagTransform);
  Append32(out, kTransformChunkHeadSize + uint32_t(data.size()));
  Append32(out, type);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

PatchBytes RandomSource(uint32_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  PatchBytes out(size);
  for (uint8_t& b : out) b = uint8_t(rng() % 7 == 0 ? 0 : rng());
  return out;
}

PatchBytes EditedTarget(const PatchBytes& source, uint32_t seed) {
  std::mt19937 rng(seed);
  PatchBytes out = source;
  // Removals can empty the buffer, and the modulo below needs a size above zero.
  for (int edit = 0; edit < 12 && !out.empty(); ++edit) {
    size_t at = rng() % out.size();
    switch (rng() % 3) {
      case 0:
        out[at] = uint8_t(rng());
        break;
      case 1:
        out.insert(out.begin() + at, rng() % 40 + 1, uint8_t(rng()));
        break;
      case 2:
        out.erase(out.begin() + at, out.begin() + std::min(out.size(), at + rng() % 40 + 1));
        break;
    }
  }
  out.resize(out.size() + rng() % 64, 0);
  return out;
}

PatchBytes PatchMemberBytes(const PatchBytes& patch, uint32_t flags) {
  PatchBytes out;
  Append32(out, 28);
  Append32(out, flags);
  Append32(out, uint32_t(patch.size()));
  uint8_t digest[16];
  Korvath::Hash::MD5::Digest(digest, patch.data(), patch.size());
  out.insert(out.end(), digest, digest + 16);
  out.insert(out.end(), patch.begin(), patch.end());
  return out;
}

PatchBytes PatchLevelArchive(const std::string& name, const PatchBytes& stored,
                             const PatchBytes& content, bool patch, const FixtureOptions& options) {
  TvkFixtureBuilder builder(options);
  FixtureMember member = DataMember(name, stored);
  if (patch) {
    member.extraFlags = 0x00100000;
    // The tables then report the size of the patched content, not that of the stored patch.
    member.declaredSize = int64_t(content.size());
  }
  builder.Add(member);
  builder.Add(DataMember("(listfile)", ListfileBytes({name})));
  FixtureAttributes a;
  a.flags = 0x4;
  Bytes md5(16);
  Korvath::Hash::MD5::Digest(md5.data(), content.data(), content.size());
  // Digests follow the order of the Add calls; the listfile and the attributes get zeros.
  a.md5s = {md5, Bytes(16, 0), Bytes(16, 0)};
  builder.Add(DataMember("(attributes)", AttributesBytes(a)));
  return builder.Build();
}

}  // namespace ArchiveTest
