// An AgentListener and an InstallContext that record each call as a line of
// text, for tests that run the manager's policy thread. Thread-safe; a test
// blocks until a line arrived (the test runner's time-out catches a hang).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "agent/agent_listener.h"
#include "agent/install_context.h"
#include "agent/records/install_progress.h"

namespace AgentTest {

// Gathers lines from several threads in one ordered log, which the listener and the install
// context below both write to through a pointer. When they share a log, a test can check how
// listener calls and context calls interleave. The usual course is to wait for a late line with
// WaitFor and then look at the earlier ones. Lines are never removed, so a line once added
// satisfies every later wait for it. The log must outlive the objects that write to it.
class LineLog {
 public:
  void Add(const std::string& line) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      lines_.push_back(line);
    }
    // Notified after the lock is released, so a woken thread can take it at once. All waiters are
    // woken because each may be waiting for a different line.
    changed_.notify_all();
  }
  // Returns a copy, which stays valid and unchanged while other threads go on adding.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  bool Has(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // Blocks until `line` was added.
  void WaitFor(const std::string& line) {
    std::unique_lock<std::mutex> hold(lock_);
    // The condition is checked before sleeping, so a line that came earlier returns at once, and
    // again after each wake-up, as other lines wake the waiter too.
    changed_.wait(hold,
                  [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }
  // The index of the first `line`, or -1.
  int IndexOf(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = std::find(lines_.begin(), lines_.end(), line);
    // For "a", "b", "a" the index of "a" is 0. When comparing the order of two lines, rule out -1
    // first, since it is smaller than any real index.
    return it == lines_.end() ? -1 : static_cast<int>(it - lines_.begin());
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Writes down what the manager tells its listener. Some words differ from those of
// RecordingEvents, such as "status-code" for "status" and "error-cleared" for "cleared", so
// expected lines cannot be moved from one to the other unchanged.
class RecordingListener : public Agent::AgentListener {
 public:
  explicit RecordingListener(LineLog* log) : log_(log) {}

  void OnGamesLoaded() override { Add("games-loaded"); }
  void OnStatusCode(const std::string& uid, int code) override {
    Add("status-code " + uid + " " + std::to_string(code));
  }
  void OnError(const Agent::AgentErrorData& error) override {
    Add("error " + error.target + " " + std::to_string(error.code));
  }
  void OnErrorCleared(const std::string& uid, int previous) override {
    Add("error-cleared " + uid + " " + std::to_string(previous));
  }
  void OnInstallFormAccepted(const std::string& uid) override { Add("form-accepted " + uid); }
  void OnOperationProgress(const std::string& uid, Agent::AgentOpType type,
                           const Agent::Scoped<Agent::InstallProgressInfo>& progress) override {
    // State and progress are both taken from this one snapshot, so the line does not mix two
    // separate reads.
    const Agent::ProgressFields now = progress->Snapshot();
    // The progress fraction becomes a whole percentage by cutting off the rest: 0.5 gives 50 and
    // 0.999 gives 99, so 100 appears only once the fraction reaches 1.
    Add("progress " + uid + " " + std::to_string(type) + " " + std::to_string(now.state) + " " +
        std::to_string(static_cast<int>(now.progress * 100)));
  }
  void OnOperationStatus(const std::string& uid, Agent::AgentOpType type,
                         Agent::OperationStatus status) override {
    Add("op-status " + uid + " " + std::to_string(type) + " " + std::to_string(status));
  }
  void OnGameListChanged(const std::vector<std::string>& uids) override {
    std::string line = "list";
    for (const std::string& uid : uids) line += " " + uid;
    Add(line);
  }
  void OnGameDataUpdated(const std::string& uid, const Agent::Scoped<Agent::GameData>&) override {
    Add("data " + uid);
  }
  void OnGameRemoved(const std::string& uid) override { Add("removed " + uid); }
  void OnVersionInfo(const std::string& uid, const std::string& version) override {
    Add("version " + uid + " " + version);
  }
  void OnInstallStarted(const std::string& uid, bool fresh) override {
    Add("install-started " + uid + (fresh ? " fresh" : ""));
  }
  // This line carries no version; the one written by OnUpdateResult does.
  void OnUpdateComplete(const std::string& uid, bool fresh) override {
    Add("update-complete " + uid + (fresh ? " fresh" : ""));
  }
  void OnInstallFailed(const std::string& uid, bool fresh) override {
    Add("install-failed " + uid + (fresh ? " fresh" : ""));
  }
  void OnPlayable(const std::string& uid) override { Add("playable " + uid); }
  void OnNotPlayable(const std::string& uid) override { Add("not-playable " + uid); }
  void OnBackfillStarted(const std::string& uid) override { Add("backfill-started " + uid); }
  void OnBackfillComplete(const std::string& uid) override { Add("backfill-complete " + uid); }
  void OnPlayableChanged(const std::string& uid) override { Add("playable-changed " + uid); }
  void OnUpdateResult(const std::string& uid, const std::string& version) override {
    Add("update-result " + uid + " " + version);
  }
  void OnRepairStarted(const std::string& uid) override { Add("repair-started " + uid); }
  void OnRepairComplete(const std::string& uid, bool lost) override {
    Add("repair-complete " + uid + (lost ? " lost" : ""));
  }
  void OnRepairFailed(const std::string& uid) override { Add("repair-failed " + uid); }

 private:
  void Add(const std::string& line) { log_->Add(line); }
  LineLog* log_;
};

// An install context with fixed instructions; `onForm` answers the form
// (on the policy thread).
class RecordingContext : public Agent::InstallContext {
 public:
  RecordingContext(LineLog* log, std::string uid, std::string patchUrl)
      : uid_(std::move(uid)), patchUrl_(std::move(patchUrl)), log_(log) {}

  // Like the other getters, logs the question before answering it, so the log shows which values
  // were asked for, how often and in what order. The returned reference points into this object
  // and lasts only as long as it does.
  const std::string& GetProductUid() override {
    log_->Add("context uid");
    return uid_;
  }
  const std::string& GetInstructionsPatchUrl() override {
    log_->Add("context patch-url");
    return patchUrl_;
  }
  const std::string& GetInstructionsProduct() override {
    log_->Add("context product");
    return product_;
  }
  const std::string& GetInstructionsDataset() override {
    log_->Add("context dataset");
    return dataset_;
  }
  const std::string& GetInstructionsExtra() override {
    log_->Add("context extra");
    return extra_;
  }
  // The answer is the same on every call, so tests with this context follow the torrent type only.
  Agent::InstallType GetInstallType() override {
    log_->Add("context type");
    return Agent::kInstallTorrent;
  }
  void OnInstallRequested() override { log_->Add("context install-requested"); }
  void OnInstallFormRequested(const Agent::Scoped<Agent::InstallForm>& form) override {
    // Logged before the form is answered: a test woken by "context form" cannot assume that onForm
    // has run or finished.
    log_->Add("context form");
    if (onForm) onForm(form);
  }
  void OnInstructionsRequested() override { log_->Add("context instructions"); }
  void OnInstallFormFinished() override { log_->Add("context form-finished"); }

  // Set this before the form can be requested, because it is read without a lock. Left empty, the
  // request is only logged and the form stays unanswered.
  std::function<void(const Agent::Scoped<Agent::InstallForm>&)> onForm;

 private:
  std::string uid_;
  std::string patchUrl_;
  std::string product_ = "voidmarch";
  std::string dataset_ = "enUS";
  std::string extra_;
  LineLog* log_;
};

}  // namespace AgentTest
