// Reports the peak memory of reading each hostile archive case: the archive
// is built and written to a temporary file first, then a process of its own
// opens it, lists it, reads 4 KB of the case's member and loads the member
// whole, and prints how far its working set rose above where it stood before
// (the larger of the peak working set that Wine reports from the host's
// resident peak and the working set sampled every millisecond).
//
//   hostile_peak_memory.exe            every case at its reported size
//   hostile_peak_memory.exe --small    the smaller forms the tests use
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "archive/tests/hostile_archives.h"
#include "archive/tests/stack_reader.h"
#include "core/process/launch.h"
#include "core/base/win32.h"

// After the platform header, which brings windows.h.
#include <psapi.h>

namespace {

using namespace ArchiveTest;

double Megabytes(SIZE_T bytes) { return bytes / 1048576.0; }

PROCESS_MEMORY_COUNTERS Counters() {
  PROCESS_MEMORY_COUNTERS c = {};
  c.cb = sizeof c;
  GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c);
  return c;
}

const char* Argument(int argc, char** argv, const char* name) {
  const size_t n = std::strlen(name);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], name, n) == 0) return argv[i] + n;
  return nullptr;
}

// The child: measures one case whose archive is already on disk.
int Measure(int argc, char** argv) {
  HostileArchive archive;
  archive.label = Argument(argc, argv, "--label=");
  archive.member = Argument(argc, argv, "--member=");
  archive.openFlags =
      static_cast<uint32_t>(std::strtoul(Argument(argc, argv, "--flags="), nullptr, 0));
  const std::string path = Argument(argc, argv, "--file=");
  const PROCESS_MEMORY_COUNTERS before = Counters();
  // The host's resident peak may lag: the working set is also sampled.
  std::atomic<bool> done(false);
  std::atomic<SIZE_T> sampled(before.WorkingSetSize);
  std::thread sampler([&] {
    while (!done) {
      const SIZE_T now = Counters().WorkingSetSize;
      if (now > sampled) sampled = now;
      Sleep(1);
    }
  });
  const HostileOutcome outcome = ExerciseHostileArchive(path, archive);
  done = true;
  sampler.join();
  const PROCESS_MEMORY_COUNTERS after = Counters();
  const SIZE_T peak = std::max<SIZE_T>(after.PeakWorkingSetSize, sampled);
  std::printf("%-52s | %7.1f | %-5s | %4u | %-4s | %-4s\n", archive.label.c_str(),
              Megabytes(peak - before.WorkingSetSize), outcome.opened ? "yes" : "error",
              outcome.listed, outcome.readPiece ? "yes" : "err", outcome.loaded ? "yes" : "err");
  std::fflush(stdout);
  return 0;
}

bool RunChild(const std::vector<std::string>& arguments) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::string line = Korvath::Process::QuoteArguments(arguments);
  std::wstring command(line.begin(), line.end());
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(self, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process))
    return false;
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (Argument(argc, argv, "--file=")) return Measure(argc, argv);
  const bool large = !Argument(argc, argv, "--small");
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string path =
      std::string(temp) + "hostile-peak-memory-" + std::to_string(GetCurrentProcessId()) + ".tvk";
  std::printf("%-52s | %7s | %-5s | %4s | %-4s | %-4s\n", "case", "peak MB", "open", "list", "4 KB",
              "load");
  std::fflush(stdout);
  for (HostileCase which : AllHostileCases()) {
    const HostileArchive archive = BuildHostileArchive(which, large);
    if (!WriteHostFile(path, archive.host)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%X", archive.openFlags);
    const std::vector<std::string> arguments = {
        "hostile_peak_memory.exe", "--file=" + path, "--label=" + archive.label,
        "--member=" + archive.member, std::string("--flags=") + flags};
    if (!RunChild(arguments)) std::fprintf(stderr, "cannot start the measuring process\n");
  }
  DeleteFileA(path.c_str());
  return 0;
}
