// An AgentEvents that records each event as one line of text.
#pragma once

#include <string>
#include <vector>

#include "agent/agent_events.h"

namespace AgentTest {

// Turns each event into a line made of a fixed word followed by the event's ids and values, so
// that a test can compare a whole run with a list of strings. The overrides share one private
// helper that appends to the public list, which therefore keeps the order of the calls. Nothing is
// locked: events must arrive on the thread that reads the list, as they do when MessageFixture
// runs a message on the test's thread.
class RecordingEvents : public Agent::AgentEvents {
 public:
  std::vector<std::string> lines;
  // Keeps the full error, since its line shows only the target and the code. OperationFixture
  // clears the lines before a run but not this list, so errors add up over several runs.
  std::vector<Agent::AgentErrorData> errors;

  void ReportError(const Agent::AgentErrorData& error) override {
    errors.push_back(error);
    Add("error " + error.target + " " + std::to_string(error.code));
  }
  void ReportStatusCode(const std::string& uid, int code) override {
    Add("status " + uid + " " + std::to_string(code));
  }
  void ReportErrorCleared(const std::string& uid, int previousCode) override {
    Add("cleared " + uid + " " + std::to_string(previousCode));
  }
  // The operation type is written as its enum number. The progress record is left out, so a test
  // sees that progress was reported but not how far it got.
  void ReportProgress(const std::string& uid, Agent::AgentOpType type,
                      const Agent::Scoped<Agent::InstallProgressInfo>&) override {
    Add("progress " + uid + " " + std::to_string(type));
  }
  void ReportGameData(const std::string& uid, const Agent::Scoped<Agent::GameData>&) override {
    Add("data " + uid);
  }
  void ReportPlayableChanged(const std::string& uid) override { Add("playable-changed " + uid); }
  void ReportVersion(const std::string& uid, const std::string& version) override {
    Add("version " + uid + " " + version);
  }
  void ReportFormAccepted(const std::string& uid) override { Add("form-accepted " + uid); }
  void ReportOperationStatus(const std::string& uid, Agent::AgentOpType type,
                             Agent::OperationStatus status) override {
    Add("op-status " + uid + " " + std::to_string(type) + " " + std::to_string(status));
  }
  // A true flag adds a word and a false one adds nothing: "install-started u4 fresh" or
  // "install-started u4".
  void ReportInstallStarted(const std::string& uid, bool fresh) override {
    Add("install-started " + uid + (fresh ? " fresh" : ""));
  }
  void ReportInstallFinished(const std::string& uid, const std::string& version,
                             bool fresh) override {
    Add("install-finished " + uid + " " + version + (fresh ? " fresh" : ""));
  }
  void ReportInstallFailed(const std::string& uid, bool fresh) override {
    Add("install-failed " + uid + (fresh ? " fresh" : ""));
  }
  void ReportPlayable(const std::string& uid) override { Add("playable " + uid); }
  void ReportNotPlayable(const std::string& uid) override { Add("not-playable " + uid); }
  void ReportBackfillStarted(const std::string& uid) override { Add("backfill-started " + uid); }
  void ReportBackfillComplete(const std::string& uid) override { Add("backfill-complete " + uid); }
  void ReportInstallForm(const std::string& uid,
                         const Agent::Scoped<Agent::InstallForm>&) override {
    Add("form " + uid);
  }
  void ReportInstructionsNeeded(const std::string& uid) override { Add("instructions " + uid); }
  void ReportGameRemoved(const std::string& uid) override { Add("removed " + uid); }
  // The uids keep the order given: "u4" and "u5" make "list u4 u5", and an empty list leaves the
  // bare word.
  void ReportGameList(const std::vector<std::string>& uids) override {
    std::string line = "list";
    for (const std::string& uid : uids) line += " " + uid;
    Add(line);
  }
  void ReportGameLoaded(const std::string& uid) override { Add("loaded " + uid); }
  void ReportRepairStarted(const std::string& uid) override { Add("repair-started " + uid); }
  void ReportRepairComplete(const std::string& uid, bool lost) override {
    Add("repair-complete " + uid + (lost ? " lost" : ""));
  }
  void ReportRepairFailed(const std::string& uid) override { Add("repair-failed " + uid); }

 private:
  void Add(const std::string& line) { lines.push_back(line); }
};

}  // namespace AgentTest
