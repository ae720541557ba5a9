// Writes binary patches byte by byte from the patch layouts, for tests: the
// BSDIFF40 stream from a source, a target and a plan of control triples, the
// run-length packing, and legacy and V2 containers around them. It shares
// only the layout constants with the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/tests/tvk_fixture_builder.h"

namespace ArchiveTest {

using PatchBytes = std::vector<uint8_t>;

struct ControlTriple {
  int64_t x;  // bytes from the difference block, added to the source
  int64_t y;  // bytes from the extra block
  int64_t z;  // source position step after x
};

// A 32-bit sign-magnitude number.
uint32_t SignMagnitude(int64_t value);

// A plan that covers `targetSize` bytes in runs of about `run` bytes, with
// a few extra bytes and a varying (sometimes negative) source step.
std::vector<ControlTriple> DefaultPlan(uint32_t targetSize, uint32_t run = 61);

// The BSDIFF40 stream that turns `source` into `target` by `plan`; the plan
// must cover the target exactly.
PatchBytes BuildBsdiff40(const PatchBytes& source, const PatchBytes& target,
                         const std::vector<ControlTriple>& plan);
PatchBytes BuildBsdiff40(const PatchBytes& source, const PatchBytes& target);

// The run-length packing of `data`, with a size word of data size + `sizeAdjust`.
PatchBytes PackRunLength(const PatchBytes& data, uint32_t sizeAdjust);

// A legacy patch: the 24-byte header (version 4, the CRC-32 of the source
// and both sizes) and `data`.
PatchBytes BuildLegacyPatch(uint8_t flag, const PatchBytes& source, uint32_t targetSize,
                            const PatchBytes& data);

// A V2 patch: "PTCH", "MD5_" and "XFRM" chunks around `data`.
PatchBytes BuildV2Patch(uint32_t type, const PatchBytes& source, const PatchBytes& target,
                        const PatchBytes& data);

// The stored bytes of a patch member: the 28-byte header (`flags`, the
// patch's size and MD5), then the patch.
PatchBytes PatchMemberBytes(const PatchBytes& patch, uint32_t flags = 0x80000000u);

// An archive holding `name` stored as `stored`, its listfile and the MD5 of
// `content` in its attributes; a patch member (flag 0x00100000) of
// `content`'s size when `patch` is set.
PatchBytes PatchLevelArchive(const std::string& name, const PatchBytes& stored,
                             const PatchBytes& content, bool patch,
                             const FixtureOptions& options = FixtureOptions());

// A source of `size` pseudo-random bytes and a target edited from it
// (changed, inserted and removed bytes).
PatchBytes RandomSource(uint32_t size, uint32_t seed);
PatchBytes EditedTarget(const PatchBytes& source, uint32_t seed);

}  // namespace ArchiveTest
