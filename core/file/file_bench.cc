#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/file/file.h"
#include "core/base/win32.h"

namespace {

// A scratch file of `size` bytes in the temporary folder, removed at the end.
class ScratchFile {
 public:
  explicit ScratchFile(size_t size) {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    char utf8[MAX_PATH * 3];
    WideCharToMultiByte(CP_UTF8, 0, base, -1, utf8, sizeof(utf8), nullptr, nullptr);
    path_ = std::string(utf8) + "vmbench-file-" + std::to_string(GetCurrentProcessId());
    Korvath::File::Open(
        path_.c_str(),
        Korvath::File::OPEN_READ | Korvath::File::OPEN_WRITE | Korvath::File::OPEN_TRUNCATE,
        &stream_);
    std::vector<char> data(size, 'x');
    uint32_t count = static_cast<uint32_t>(size);
    Korvath::File::WriteAtExact(stream_, data.data(), 0, &count);
  }
  ~ScratchFile() {
    Korvath::File::Close(stream_);
    Korvath::File::Delete(path_.c_str());
  }
  Korvath::File::StreamRecord* Stream() { return stream_; }

 private:
  std::string path_;
  Korvath::File::StreamRecord* stream_ = nullptr;
};

// The streaming chunk read: 16 KB at an offset through the whole stack.
void BM_ReadAtChunk(benchmark::State& state) {
  constexpr uint32_t kChunk = 16384;
  ScratchFile file(64 * kChunk);
  std::vector<char> buffer(kChunk);
  uint64_t offset = 0;
  for (auto _ : state) {
    uint32_t count = kChunk;
    benchmark::DoNotOptimize(
        Korvath::File::ReadAtExact(file.Stream(), buffer.data(), offset, &count));
    offset = (offset + kChunk) % (64 * kChunk);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kChunk);
}
BENCHMARK(BM_ReadAtChunk);

// A path query: conversion, one Win32 call, no allocation.
void BM_GetFileType(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Korvath::File::GetFileType("C:\\windows"));
}
BENCHMARK(BM_GetFileType);

}  // namespace
