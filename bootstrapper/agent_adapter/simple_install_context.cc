/*
 * Collects the answers for one install and gets them to the agent while the worker waits. The
 * setters and the form callback change a locked record, then usually raise a flag and signal one
 * event; WaitForAnswers wakes on it, sends a copy through the manager and ends once the form is
 * finished. A form with nothing left to fill in goes to the GUI instead.
 */
#include "bootstrapper/agent_adapter/simple_install_context.h"

#include "agent/records/install_form.h"
#include "bootstrapper/agent_adapter/agent_manager.h"
#include "bootstrapper/base/install_location_info.h"
#include "core/string/string.h"

namespace Bootstrapper {

namespace {

bool SameNoCase(const std::string& a, const std::string& b) {
  return Korvath::String::EqualNoCase(a.c_str(), b.c_str());
}

}  // namespace

SimpleInstallContext::SimpleInstallContext(
    WorkerController& controller, const std::string& productUid, const std::string& patchUrl,
    const std::string& product, const std::string& dataset, const std::string& extra,
    const std::string& tomePath, Agent::AgentManager& manager, std::function<uint64_t()> nowMs)
    : controller_(controller),
      productUid_(productUid),
      patchUrl_(patchUrl),
      product_(product),
      dataset_(dataset),
      extra_(extra),
      manager_(manager),
      nowMs_(std::move(nowMs)) {
  event_.Create();
  answers_.shortcut = "all";
  if (!tomePath.empty()) {
    answers_.tomeMode = 1;
    answers_.tome = tomePath;
  }
}

// Reads the current answers, not the constructor's input: a form that names a tome torrent sets
// the mode to 0, and the type is torrent from then on.
Agent::InstallType SimpleInstallContext::GetInstallType() {
  std::lock_guard<std::mutex> hold(answersLock_);
  return answers_.tomeMode == 1 ? Agent::kInstallDisk : Agent::kInstallTorrent;
}

Agent::LocalRequestInfo SimpleInstallContext::AnswersCopy() const {
  std::lock_guard<std::mutex> hold(answersLock_);
  return answers_;
}

void SimpleInstallContext::MarkChanged() {
  // The flag must be up before the signal, or the woken worker could find nothing to send. Callers
  // have released answersLock_ by now, so the worker can copy at once.
  answersChanged_.store(true, std::memory_order_release);
  event_.Signal();
}

void SimpleInstallContext::SetGameDir(const std::string& folder) {
  {
    std::lock_guard<std::mutex> hold(answersLock_);
    // A folder that differs only in case keeps the old spelling and causes no send.
    if (SameNoCase(answers_.gameDir, folder)) return;
    answers_.gameDir = folder;
  }
  MarkChanged();
}

void SimpleInstallContext::SetShortcut(bool all) {
  const char* value = all ? "all" : "none";
  {
    std::lock_guard<std::mutex> hold(answersLock_);
    if (answers_.shortcut == value) return;
    answers_.shortcut = value;
  }
  MarkChanged();
}

// Raises no flag, so an added language travels with the next send, whatever causes it.
void SimpleInstallContext::AddLanguage(const std::string& locale) {
  std::lock_guard<std::mutex> hold(answersLock_);
  for (const std::string& language : answers_.languages)
    if (SameNoCase(language, locale)) return;
  answers_.languages.push_back(locale);
  if (answers_.primaryLanguage.empty()) answers_.primaryLanguage = locale;
}

void SimpleInstallContext::Finalize() {
  {
    std::lock_guard<std::mutex> hold(answersLock_);
    answers_.finalized = true;
  }
  MarkChanged();
}

void SimpleInstallContext::SendAnswers() {
  // The agent client keeps what it is given; a copy keeps the GUI's later
  // changes away from it.
  Agent::Scoped<Agent::LocalRequestInfo> copy(new Agent::LocalRequestInfo(AnswersCopy()));
  manager_.SetInstallAnswers(productUid_, copy);
}

void SimpleInstallContext::OnInstallFormRequested(const Agent::Scoped<Agent::InstallForm>& form) {
  if (!form) return;
  bool filled = false;
  {
    std::lock_guard<std::mutex> hold(answersLock_);
    const Agent::LanguageSection& language = form->language;
    // Counts as filled even when languages were already chosen, since the form still lacks them
    // and the answers must go out. The check for defaults also makes front() valid.
    if (language.language.empty() && !language.defaults.empty()) {
      if (answers_.languages.empty()) {
        answers_.languages = language.defaults;
        answers_.primaryLanguage = language.defaults.front();
      }
      filled = true;
    }
    const Agent::GameDirSection& gameDir = form->gameDir;
    if (gameDir.gameDir.empty()) {
      // Plain concatenation: no separator is added between the two parts.
      if (answers_.gameDir.empty()) answers_.gameDir = gameDir.defaultDir + gameDir.dirname;
      filled = true;
    }
    if (!form->eula.eula) {
      answers_.eula = true;
      filled = true;
    }
    if (!form->tomePath.tomeTorrent.empty()) {
      answers_.tomeMode = 0;
      answers_.tome = form->tomePath.tomeTorrent;
    }
  }
  if (filled) {
    MarkChanged();
    return;
  }
  const InstallLocationInfo info = InstallLocationInfo::FromInstallForm(*form);
  // The closure holds the controller and a copy of the info, not this context, so it does not
  // depend on the context's lifetime when it runs later.
  WorkerController* controller = &controller_;
  controller_.PostClosure([controller, info] { controller->SetInstallLocationInfo(info); });
}

void SimpleInstallContext::OnInstallFormFinished() {
  WorkerController* controller = &controller_;
  controller_.PostClosure(
      [controller] { controller->RequestState(UISTATE_RUNNING_INSTALL_PROGRESS); });
  // Set after the progress state is queued, so that request precedes whatever the worker posts
  // once its wait ends.
  formFinished_.store(true, std::memory_order_release);
  event_.Signal();
}

bool SimpleInstallContext::WaitForAnswers(AgentResultSlot& slot) {
  ZORV_LOG(GetAgentManagerLog(), zorv::log::kDebug)
      << "Waiting for user to finish installation configuration.";
  uint64_t lastSend = nowMs_();
  while (!controller_.IsQuitRequested()) {
    if (Korvath::Lock::Event::Wait(&event_, kAgentWaitStepMs)) {
      if (FormFinished()) return true;
      // Clears the flag before the copy is taken: a change made during the send raises it again
      // and signals, so it is not lost.
      if (answersChanged_.exchange(false, std::memory_order_acq_rel)) {
        SendAnswers();
        lastSend = nowMs_();
      }
      continue;
    }
    // The timed step also bounds how long a quit request goes unnoticed while no event arrives.
    if (FormFinished()) return true;
    if (nowMs_() - lastSend > kAnswersResendMs) {
      // Sent again as they stand: the user's confirmation, once given, is
      // never taken back by the re-send.
      lastSend = nowMs_();
      SendAnswers();
    } else if (slot.Code() != 0) {
      // The slot is looked at only on a timed-out step with no re-send due, so a pending change is
      // sent before an error ends the wait.
      return false;
    }
  }
  return false;
}

}  // namespace Bootstrapper
