// The install context of one game install: the instructions of the install
// request, the answers to the agent's install form (prefilled where the form
// leaves them open, else shown to the user), and the wait of the worker for
// the user's confirmation.
//
// Threads: the Agent::InstallContext operations run on the policy thread
// (the first six and OnInstallRequested on the registering worker); the
// setters on the GUI thread; WaitForAnswers on the worker. The answers are
// guarded by the context's lock and sent as copies, so the policy thread
// never reads a record the GUI changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "agent/agent_manager.h"
#include "agent/records/install_answers.h"
#include "agent/install_context.h"
#include "core/util/scoped_ref.h"
#include "bootstrapper/agent_adapter/agent_result_slot.h"
#include "bootstrapper/base/worker_controller.h"
#include "core/lock/lock.h"

namespace Bootstrapper {

class SimpleInstallContext : public Agent::InstallContext {
 public:
  // `controller` and `manager` outlive the context. A non-empty `tomePath`
  // makes a tome install from that path.
  SimpleInstallContext(WorkerController& controller, const std::string& productUid,
                       const std::string& patchUrl, const std::string& product,
                       const std::string& dataset, const std::string& extra,
                       const std::string& tomePath, Agent::AgentManager& manager,
                       std::function<uint64_t()> nowMs);

  // Agent::InstallContext.
  const std::string& GetProductUid() override { return productUid_; }
  const std::string& GetInstructionsPatchUrl() override { return patchUrl_; }
  const std::string& GetInstructionsProduct() override { return product_; }
  const std::string& GetInstructionsDataset() override { return dataset_; }
  const std::string& GetInstructionsExtra() override { return extra_; }
  Agent::InstallType GetInstallType() override;
  void OnInstallRequested() override {}
  void OnInstallFormRequested(const Agent::Scoped<Agent::InstallForm>& form) override;
  void OnInstructionsRequested() override {}
  void OnInstallFormFinished() override;

  // GUI thread (also the worker for the default folder).
  // Stores `folder` when it differs (ignoring case); marks the answers changed.
  void SetGameDir(const std::string& folder);
  // "all" for true, "none" for false; marks the answers changed when it differs.
  void SetShortcut(bool all);
  // Appends `locale` unless present (ignoring case); the first becomes primary.
  void AddLanguage(const std::string& locale);
  // The user confirmed the form: the answers are final.
  void Finalize();

  // Worker: sends changed answers until the agent accepted the form, the
  // user quits, or the slot reports an error (false then, and on quit).
  bool WaitForAnswers(AgentResultSlot& slot);

  // A copy of the answers, taken under the lock.
  Agent::LocalRequestInfo AnswersCopy() const;
  bool FormFinished() const { return formFinished_.load(std::memory_order_acquire); }

 private:
  void MarkChanged();
  void SendAnswers();

  WorkerController& controller_;
  const std::string productUid_;
  const std::string patchUrl_;
  const std::string product_;
  const std::string dataset_;
  const std::string extra_;
  mutable std::mutex answersLock_;
  Agent::LocalRequestInfo answers_;
  std::atomic<bool> answersChanged_{false};
  std::atomic<bool> formFinished_{false};
  Agent::AgentManager& manager_;
  Korvath::Lock::Event event_;
  std::function<uint64_t()> nowMs_;
};

}  // namespace Bootstrapper
