// Doubles of what the Bootstrap drives: the controller, the agent adapter,
// the agent update record and analytics, plus a platform table that answers
// from fields and restores the real one when it goes.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bootstrapper/bootstrap/bootstrap.h"
#include "bootstrapper/platform/bootstrap_platform.h"
#include "bootstrapper/security/permission_repair.h"
#include "core/util/scoped_override.h"
#include "tests/support/temp_folder.h"

namespace BootstrapTest {

using namespace Bootstrapper;

// Posts may come from the worker thread while the test thread looks on, so the four lists are
// appended under `mutex` and the three flags are atomics. A test that reads a list while the
// worker still runs must take `mutex` itself; a flag can be polled without it.
class FakeController : public WorkerController {
 public:
  void PostClosure(std::function<void()> closure) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Only queues the closure; nothing runs until the test calls RunClosures().
    closures.push_back(std::move(closure));
  }
  void SetProgress(float fraction, ProgressZone zone) override {
    std::lock_guard<std::mutex> lock(mutex);
    progress.push_back({fraction, zone});
  }
  void RequestState(UIState state) override {
    std::lock_guard<std::mutex> lock(mutex);
    states.push_back(state);
  }
  void PostError(const std::string& code, const std::string& message, bool fatal) override {
    std::lock_guard<std::mutex> lock(mutex);
    errors.push_back({code, message, fatal});
  }
  void MarkWorkerFinished() override { workerFinished = true; }
  void MarkRestartPending() override { restartPending = true; }
  bool IsQuitRequested() const override { return quit.load(); }
  void RequestQuit() override { quit = true; }
  void PrepareUpdateScreen() override { ++updateScreens; }

  // Runs the queued closures (and what they queue) as the GUI tick would.
  void RunClosures() {
    // Goes round until a pass finds nothing queued. If A is queued and posts B, the first pass
    // runs A, the second runs B and the third returns. A closure that posts itself again each time
    // would keep this from ending.
    for (;;) {
      std::vector<std::function<void()>> batch;
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Takes the whole queue out under the lock and runs it after the lock is released. A
        // closure that calls back into PostClosure() would otherwise lock the non-recursive mutex
        // twice.
        batch.swap(closures);
      }
      if (batch.empty()) return;
      for (auto& c : batch) c();
    }
  }

  struct Error {
    std::string code, message;
    bool fatal;
  };
  std::mutex mutex;
  std::vector<std::function<void()>> closures;
  std::vector<std::pair<float, ProgressZone>> progress;
  std::vector<UIState> states;
  std::vector<Error> errors;
  std::atomic<bool> workerFinished{false};
  std::atomic<bool> restartPending{false};
  std::atomic<bool> quit{false};
  int updateScreens = 0;
};

// Each call is recorded by name; a behaviour hook may throw or act.
class FakeAgentAdapter : public AgentAdapter {
 public:
  // Gets the name of the call just recorded. What it throws goes through to the caller in place of
  // the call's result.
  std::function<void(const std::string& call)> hook;
  std::vector<std::string> calls;
  bool installed = true, upToDate = true;
  std::string userId;
  bool launchInstall = false;
  std::string launchType;
  std::string registeredFolder;
  std::string installPatchUrl, installRegion, installTome;

  // Records before running the hook, so a call whose hook throws still shows up in `calls`. There
  // is no lock here: read `calls` only when no other thread is calling the adapter.
  void Call(const std::string& name) {
    calls.push_back(name);
    if (hook) hook(name);
  }
  void StartAgent(int32_t, const std::string&) override { Call("StartAgent"); }
  void UpdateAgent(WorkerController&) override { Call("UpdateAgent"); }
  bool IsClientInstalled(WorkerController&) override {
    Call("IsClientInstalled");
    // Read after the hook has run, so a hook can change the answer of the very call it is
    // handling.
    return installed;
  }
  bool IsClientUpToDate(WorkerController&) override {
    Call("IsClientUpToDate");
    return upToDate;
  }
  void UpdateClient(WorkerController&) override { Call("UpdateClient"); }
  bool RepairClient(WorkerController&) override {
    Call("RepairClient");
    return false;
  }
  void RegisterInstall(WorkerController&) override { Call("RegisterInstall"); }
  void RegisterExistingInstall(WorkerController&, const std::string& folder) override {
    // Arguments are stored before Call(), here and in the methods below, so that the hook can
    // already look at them.
    registeredFolder = folder;
    Call("RegisterExistingInstall");
  }
  void InstallClient(WorkerController&, const std::string& patchUrl, const std::string&,
                     const std::string& region, bool, const std::string& tome) override {
    installPatchUrl = patchUrl;
    installRegion = region;
    installTome = tome;
    Call("InstallClient");
  }
  void LaunchClient(bool install, const std::string& type) override {
    launchInstall = install;
    launchType = type;
    Call("LaunchClient");
  }
  void ResetAgentResult() override { Call("ResetAgentResult"); }
  // Not recorded in `calls`: the method is const and Call() is not.
  std::string GetAgentUserId() const override { return userId; }
};

class FakeUpdateRecord : public AgentUpdateRecord {
 public:
  // Decides the result of InstallAgent(), which records the verify flag first; an install that
  // fails or throws is therefore still counted in `installs`.
  std::function<bool(bool verify)> install = [](bool) { return true; };
  // Stays as the test set it. Neither a check nor an install clears it, unless the `install`
  // function does so itself.
  bool updateNeeded = false;
  std::vector<bool> installs;  // the verify flag of each install
  int checks = 0;
  std::string manifestOverride;
  int32_t latestOverride = 0;

  bool IsAgentUpdateNeeded() override { return updateNeeded; }
  void CheckForAgentUpdate(const std::string&, int32_t) override { ++checks; }
  bool InstallAgent(bool verify) override {
    installs.push_back(verify);
    return install(verify);
  }
  std::string GetManifestUrlOverride() const override { return manifestOverride; }
  int32_t GetLatestVersionOverride() const override { return latestOverride; }
};

class FakeAnalytics : public BootstrapAnalytics {
 public:
  std::vector<std::pair<std::string, std::string>> errors;
  std::string clientId;
  // `sessionGenerated` means something only once `sessionStarted` is true; before that, false is
  // just its initial value.
  bool sessionStarted = false, sessionGenerated = false;
  void ReportError(const std::string& error, const std::string& additional) override {
    errors.push_back({error, additional});
  }
  void SetClientId(const std::string& id) override { clientId = id; }
  void StartSession(const std::string&, bool generated, const std::string&, const std::string&,
                    bool, const std::string&) override {
    sessionStarted = true;
    sessionGenerated = generated;
  }
};

// The platform answers of one test: while it lives, the bootstrap and repair
// tables answer from its fields.
struct FakePlatform {
  // The fake the tables' entries answer from.
  static FakePlatform*& Current() {
    // The table entries capture nothing and find the fake's fields through this pointer. It is
    // null while no fake lives, so the entries must not be called then.
    static FakePlatform* current = nullptr;
    return current;
  }

  bool admin = true;
  bool elevationNeeded = false;
  bool elevationPossible = true;
  bool secondaryLogon = true;
  bool countFails = false;
  int otherInstances = 0;
  std::string countedName;
  // 2^40 bytes, 1 TiB, so that space checks pass unless a test lowers it.
  uint64_t freeSpace = 1ull << 40;
  std::string modulePath = "C:\\Games\\Voidmarch-Setup.exe";
  std::string commonAppData;
  bool launchResult = true;
  // When set, the launch is still recorded but is then really carried out, and `launchResult` is
  // ignored. `realCopy` does the same for copies and their holders, overriding `copyResult` and
  // `holdResult`.
  bool realLaunch = false;
  std::vector<std::pair<std::string, Korvath::Process::LaunchOptions>> launches;
  bool copyResult = true;
  bool realCopy = false;
  std::vector<std::pair<std::string, std::string>> copies;
  bool holdResult = true;
  int holders = 0;  // held and not released
  std::string userSid = "S-1-5-21-1-2-3-1000";
  std::vector<std::vector<std::string>> registryWrites;
  // Empty means that the registry read fails, not that it yields an empty string.
  std::string registryLocale;
  std::string installedGameLocale;
  std::vector<std::string> installedGameFolders;  // the folders asked about
  bool hasFileVersion = false;
  std::string geoIpRegion;
  // Atomic because the sleeping thread may be the worker while the test watches the count.
  std::atomic<int> sleeps{0};
  std::function<void()> onSleep;
  bool fullAccess = true;
  bool debuggerRemoved = true;

  // Common application data is placed under the test's own folder, which keeps what is written
  // there out of the machine's real one. The directory is only named here, not created.
  explicit FakePlatform(const TestSupport::TempFolder& folder)
      : commonAppData(folder.Utf8() + "\\ProgramData"),
        current_(Current(), this),
        platform_(GetBootstrapPlatform(), FakeBootstrapPlatform()),
        repair_(GetRepairPlatform(), FakeRepairPlatform()) {}

 private:
  // The current tables with the entries this fake answers replaced.
  static BootstrapPlatform FakeBootstrapPlatform() {
    // Starts from the current table, so an entry that is not replaced below keeps its present
    // behaviour and still reaches the real system.
    BootstrapPlatform p = GetBootstrapPlatform();
    p.isUserAdmin = [] { return Current()->admin; };
    p.isElevationNeeded = [] { return Current()->elevationNeeded; };
    p.isElevationPossible = [] { return Current()->elevationPossible; };
    p.isSecondaryLogonAvailable = [] { return Current()->secondaryLogon; };
    // Adds to the caller's counter instead of setting it: a counter at 1 with `otherInstances` 2
    // ends at 3. On failure the counter is left alone, though the name is recorded.
    p.countOtherInstances = [](const char* name, int* counter) {
      Current()->countedName = name;
      if (Current()->countFails) return false;
      *counter += Current()->otherInstances;
      return true;
    };
    p.getFreeSpace = [](const char*) { return Current()->freeSpace; };
    p.getModuleFileName = [](char* buffer, size_t size) {
      const std::string& path = Current()->modulePath;
      // The terminator needs room too: a path of 10 characters fits a buffer of 11 but not one of
      // 10. When it does not fit, the buffer stays untouched.
      if (path.size() + 1 > size) return false;
      memcpy(buffer, path.c_str(), path.size() + 1);
      return true;
    };
    p.getCommonAppDataPath = [](char* buffer, size_t size) {
      const std::string& path = Current()->commonAppData;
      if (path.size() + 1 > size) return false;
      memcpy(buffer, path.c_str(), path.size() + 1);
      return true;
    };
    p.launch = [](const char* program, const Korvath::Process::LaunchOptions& options) {
      // Recorded before the outcome is known, so `launches` also holds the attempts that failed.
      Current()->launches.push_back({program, options});
      // Goes to the default table, since GetBootstrapPlatform() now holds this very entry and
      // would call it again without end.
      if (Current()->realLaunch) return DefaultBootstrapPlatform().launch(program, options);
      return Current()->launchResult;
    };
    p.copyFile = [](const char* source, const char* target) {
      Current()->copies.push_back({source, target});
      if (Current()->realCopy) return DefaultBootstrapPlatform().copyFile(source, target);
      return Current()->copyResult;
    };
    p.holdCopy = [](const char* copy, const char* source) -> void* {
      if (Current()->realCopy) {
        void* h = DefaultBootstrapPlatform().holdCopy(copy, source);
        // Counted only when a holder was really obtained, which keeps `holders` equal to the
        // number of releases still due.
        if (h) ++Current()->holders;
        return h;
      }
      if (!Current()->holdResult) return nullptr;
      ++Current()->holders;
      // The counter's address serves as a non-null token that cannot be mistaken for a real
      // holder; releaseCopy compares against it.
      return &Current()->holders;
    };
    p.releaseCopy = [](void* holder) {
      // A null holder was never counted, so releasing it must not lower the count.
      if (!holder) return;
      --Current()->holders;
      // The token belongs to this fake; only a holder from the default table may be handed back to
      // that table.
      if (holder != &Current()->holders) DefaultBootstrapPlatform().releaseCopy(holder);
    };
    p.getCurrentUserSid = [] { return Current()->userSid; };
    p.writeMakerRegistryString = [](const char* key, const char* name, const char* value) {
      Current()->registryWrites.push_back({key, name, value});
      return true;
    };
    p.readMakerRegistryString = [](const char*, const char*, std::string& out) {
      if (Current()->registryLocale.empty()) return false;
      out = Current()->registryLocale;
      return true;
    };
    p.getFileVersion = [](const char*, int32_t v[4]) {
      if (!Current()->hasFileVersion) return false;
      // Reports version 1.0.0.2810 for whichever file is asked about.
      v[0] = 1, v[1] = 0, v[2] = 0, v[3] = 2810;
      return true;
    };
    p.sleep = [](uint32_t) {
      // Counts and returns at once, so loops that wait between tries run without delay. `onSleep`
      // lets a test change the state such a loop is waiting for.
      ++Current()->sleeps;
      if (Current()->onSleep) Current()->onSleep();
    };
    p.queryGeoIpRegion = [] { return Current()->geoIpRegion; };
    p.detectInstalledGameLocale = [](const std::string& folder) {
      Current()->installedGameFolders.push_back(folder);
      return Current()->installedGameLocale;
    };
    p.removeAgentDebuggerOverride = [] { return Current()->debuggerRemoved; };
    return p;
  }
  static RepairPlatform FakeRepairPlatform() {
    RepairPlatform r = GetRepairPlatform();
    r.checkFileAccess = [](const char*) { return Current()->fullAccess; };
    // Reads the same elevation fields as the bootstrap table, so the two tables cannot disagree
    // within a test.
    r.isElevationNeeded = [] { return Current()->elevationNeeded; };
    r.isElevationPossible = [] { return Current()->elevationPossible; };
    return r;
  }

  // The order of these three matters. They are set in declaration order, so Current() points at
  // this fake before a table leads to it, and they are undone in reverse, so both tables are
  // restored before the pointer is.
  Korvath::Util::ScopedOverride<FakePlatform*> current_;
  Korvath::Util::ScopedOverride<BootstrapPlatform> platform_;
  Korvath::Util::ScopedOverride<RepairPlatform> repair_;
};

// A command line parsed from `arguments`.
inline std::unique_ptr<InstallerCommandLine> MakeCommandLine(
    const std::vector<std::string>& arguments) {
  std::unique_ptr<InstallerCommandLine> line(new InstallerCommandLine);
  line->Parse(arguments);
  return line;
}

}  // namespace BootstrapTest
