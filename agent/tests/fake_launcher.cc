/*
 * Builds a launcher platform whose calls are answered from the fields of FakeLauncherWorld. A test
 * sets files, replies and identity, hands the platform to the launcher, and then reads the
 * recorded launches, signature checks, URLs and time-outs. Time is a plain number that moves only
 * when a call here adds to it, so waiting costs no real time.
 */
#include "agent/tests/fake_launcher.h"

namespace AgentTest {

// The functions hold a pointer to this world, not a copy. The world must outlive the platform, and
// a field changed after this call still takes effect.
LauncherPlatform FakeLauncherWorld::Platform() {
  LauncherPlatform p;
  p.fileExists = [this](const std::string& path) { return files.count(path) != 0; };
  p.readFile = [this](const std::string& path, std::string* content) {
    auto it = files.find(path);
    if (it == files.end()) return false;
    *content = it->second;
    return true;
  };
  p.commonAppData = [this](std::string* path) {
    *path = commonAppData;
    return !commonAppData.empty();
  };
  p.isAgentRunning = [this] { return agentRunning; };
  p.launch = [this](const std::string& program, const std::string& argument) {
    launches.emplace_back(program, argument);
    return launchSucceeds;
  };
  p.checkSignature = [this](const std::string& path, const std::string& publisher) {
    signatureChecks.emplace_back(path, publisher);
    Korvath::Win32::SignatureCheck check;
    auto refused = refusedFiles.find(path);
    if (refused != refusedFiles.end()) {
      check.status = Korvath::Win32::SignatureStatus::kWrongSigner;
      check.reason = refused->second;
    } else {
      check.status = Korvath::Win32::SignatureStatus::kTrusted;
      check.signer = publisher;
    }
    return check;
  };
  p.nowMs = [this] { return nowMs; };
  p.sleepMs = [this](uint32_t ms) { nowMs += ms; };
  p.statusRequest = [this](const std::string& url, uint32_t timeoutMs, StatusReply* reply,
                           const std::atomic<bool>*) {
    urls.push_back(url);
    timeouts.push_back(timeoutMs);
    // Scripted replies are used up one by one; with one queued, the second request lands here. It
    // still returns true, and the failure is carried in result.
    if (replies.empty()) {
      *reply = StatusReply();
      reply->result = 8;
      if (requestsAdvanceClock) nowMs += timeoutMs;
      return true;
    }
    *reply = replies.front();
    replies.pop_front();
    return true;
  };
  p.identity.listenerOwner = [this](uint16_t, uint32_t* owner) {
    *owner = listenerOwner;
    return listening;
  };
  p.identity.processImage = [this](uint32_t pid, std::string* path) {
    // Only 4242 has an image, so setting listenerOwner to another process makes this lookup fail.
    if (pid != kAgentPid) return false;
    if (!image.empty()) {
      *path = image;
      return true;
    }
    for (const auto& file : files) {
      const std::string& name = file.first;
      // "Agent.exe" has 9 characters. The length is tested first because size() - 9 is unsigned
      // and would wrap for a shorter path.
      if (name.size() >= 9 && name.compare(name.size() - 9, 9, "Agent.exe") == 0) {
        *path = name;
        return true;
      }
    }
    return false;
  };
  p.identity.processUserSid = [this](uint32_t, std::string* sid) {
    *sid = userSid;
    return true;
  };
  p.identity.currentUserSid = [] { return std::string(kUserSid); };
  return p;
}

void FakeLauncherWorld::InstallAgent(int handshakes, const std::string& token) {
  files["C:/ProgramData/Gamvora/Agent/Agent.exe"] = "";
  files["C:/ProgramData/Gamvora/Agent/Agent.dat"] = "4321";
  for (int i = 0; i < handshakes; ++i)
    replies.push_back(Handshake(", \"authorization\": \"" + token + "\""));
}

// extra goes in just before the closing brace, so it must begin with a comma, as the authorization
// member in InstallAgent does.
StatusReply FakeLauncherWorld::Handshake(const std::string& extra, const std::string& version) {
  StatusReply reply;
  reply.result = 0;
  reply.status = 200;
  reply.body = "{\"version\": \"" + version + "\", \"pid\": " + std::to_string(kAgentPid) +
               ", \"user_id\": \"S-1-5-21-0-0-0-1000\"" + extra + "}";
  return reply;
}

}  // namespace AgentTest
