#include "bootstrapper/file_text.h"

#include "core/file/file.h"
#include "core/memory/memory.h"

namespace Bootstrapper {

bool ReadWholeFile(const std::string& path, std::string* text) {
  Korvath::File::StreamRecord* stream = nullptr;
  if (!Korvath::File::Open(path.c_str(),
                           Korvath::File::OPEN_READ | Korvath::File::OPEN_SHARE_READ |
                               Korvath::File::OPEN_MUST_EXIST,
                           &stream))
    return false;
  uint32_t length = 0;
  char* data = Korvath::File::ReadWholeStream(stream, &length);
  const bool empty = Korvath::File::GetStreamInfo(stream)->size == 0;
  Korvath::File::Close(stream);
  if (!data) {
    text->clear();
    return empty;
  }
  text->assign(data, length);
  Korvath::Memory::Free(data);
  return true;
}


}  // namespace Bootstrapper
