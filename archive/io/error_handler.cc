/*
 * Turns failures of a member stream into recorded errors or into a list of damaged sectors. The
 * base handler's Handle methods all go through Refuse, which names the stream with DescribeStream,
 * records the refusal and answers false. The standalone repair handler keeps those refusals but
 * answers true from RecordDamage, gathering sector numbers until TakeDamageList hands them over.
 */
#include "archive/io/error_handler.h"

#include <cstdio>

#include "archive/base/error.h"
#include "archive/io/io_stack.h"
#include "archive/open/archive_record.h"

namespace Korvath {
namespace Tavrak {

void DescribeStream(const System_Tavrak::IOStreamRecord* stream, char* text, size_t size) {
  if (!stream)
    std::snprintf(text, size, "<invalid handle>");
  else if (stream->archive)
    std::snprintf(text, size, "%s # %s", stream->archive->path, stream->name);
  else
    std::snprintf(text, size, "%s", stream->name);
}

bool TvkErrorHandler::Refuse(const char* slot, const System_Tavrak::IOStreamRecord* stream) {
  // snprintf cuts a longer description to 599 characters and a null, so a very long archive path
  // can push the member name out of the message.
  char description[600];
  DescribeStream(stream, description, sizeof description);
  RecordError(kErrorHandlerDisabled, "'%s' error handler disabled for '%s'.", slot, description);
  return false;
}

bool TvkErrorHandler::HandleInitSectorTableError(System_Tavrak::IOStreamRecord* stream, void*,
                                                 uint64_t, uint32_t, uint32_t) {
  return Refuse("Korvath::Tavrak::TvkErrorHandler::HandleInitSectorTableError", stream);
}

bool TvkErrorHandler::HandleReadChecksumError(System_Tavrak::IOStreamRecord* stream) {
  return Refuse("Korvath::Tavrak::TvkErrorHandler::HandleReadChecksumError", stream);
}

bool TvkErrorHandler::HandleReadTVKFileError(System_Tavrak::IOStreamRecord* stream, void*, uint64_t,
                                             uint32_t) {
  return Refuse("Korvath::Tavrak::TvkErrorHandler::HandleReadTVKFileError", stream);
}

bool TvkErrorHandler::HandleWriteFileError(System_Tavrak::IOStreamRecord* stream, const void*,
                                           uint64_t) {
  return Refuse("Korvath::Tavrak::TvkErrorHandler::HandleWriteFileError", stream);
}

bool TvkErrorHandler::HandleMD5BlockError(System_Tavrak::IOStreamRecord* stream, void*, uint64_t,
                                          uint32_t, uint32_t, uint32_t, uint8_t*) {
  return Refuse("Korvath::Tavrak::TvkErrorHandler::HandleMD5BlockError", stream);
}

bool TvkErrorHandler::HandleNonStreamableFileError(System_Tavrak::IOStreamRecord* stream, void*,
                                                   uint64_t, uint32_t, uint32_t*) {
  return Refuse("Korvath::Tavrak::TvkErrorHandler::HandleNonStreamableFileError", stream);
}

bool TvkStandaloneRepairErrorHandler::RecordDamage(System_Tavrak::IOStreamRecord*,
                                                   uint32_t sector) {
  // Sectors stay in the order they were reported, and one reported twice is listed twice.
  damaged_.push_back(sector);
  // True makes the decoder count the sector as served, so the read goes on and later damage is
  // collected too.
  return true;
}

bool TvkStandaloneRepairErrorHandler::TakeDamageList(std::vector<uint32_t>* out) {
  if (!out) return false;
  *out = std::move(damaged_);
  // A moved-from vector is only promised to be valid, so the clear makes sure the next list starts
  // empty.
  damaged_.clear();
  return true;
}

}  // namespace Tavrak
}  // namespace Korvath
