// How an install operation obtains the caller's install instructions and
// asks the caller to answer the agent's install form. The manager registers
// a context under its GetProductUid. GetProductUid to GetInstallType and
// OnInstallRequested are called on the thread that registers the context;
// the rest on the "Policy Handler Thread". Returned strings must live as long
// as the context. The order of the operations is fixed.
#pragma once

#include <string>

#include "agent/agent_types.h"
#include "agent/records_forward.h"

namespace Agent {

class InstallContext {
 public:
  virtual ~InstallContext() = default;

  virtual const std::string& GetProductUid() = 0;
  virtual const std::string& GetInstructionsPatchUrl() = 0;  // "instructions_patch_url"
  virtual const std::string& GetInstructionsProduct() = 0;   // "instructions_product"
  virtual const std::string& GetInstructionsDataset() = 0;   // 4th of "instructions_dataset"
  virtual const std::string& GetInstructionsExtra() = 0;     // kept, never sent
  virtual InstallType GetInstallType() = 0;                  // 1st of "instructions_dataset"
  // Once, just before the install is queued.
  virtual void OnInstallRequested() = 0;
  // The agent asks the form's questions; the context answers later through
  // the manager.
  virtual void OnInstallFormRequested(const Scoped<InstallForm>& form) = 0;
  // An install for this uid was started without instructions.
  virtual void OnInstructionsRequested() = 0;
  // The agent accepted the answers.
  virtual void OnInstallFormFinished() = 0;
};

}  // namespace Agent
