// Captures the log lines committed on the current thread while it lives.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log/log.h"
#include "core/log/sinks.h"

namespace TestSupport {

// One forwarding sink, added once per process, hands entries to the capture that is current. There
// is a single current slot: a second capture takes it over, and its destructor leaves it empty, so
// captures must not overlap.
class LogCapture {
 public:
  LogCapture() {
    Forwarder::Install();
    std::lock_guard<std::mutex> lock(Forwarder::Mutex());
    Forwarder::Current() = this;
    thread_ = std::this_thread::get_id();
  }
  // Taking the mutex waits for a Write in progress; later ones find no capture and drop their
  // entry.
  ~LogCapture() {
    std::lock_guard<std::mutex> lock(Forwarder::Mutex());
    Forwarder::Current() = nullptr;
  }

  // Each captured entry as "<letter> [<source>] <message>".
  std::vector<std::string> Lines() const {
    // Returns a copy, so callers can walk it while logging goes on.
    std::lock_guard<std::mutex> lock(Forwarder::Mutex());
    return lines_;
  }
  bool Contains(const std::string& line) const {
    for (const auto& l : Lines())
      if (l == line) return true;
    return false;
  }

 private:
  class Forwarder : public zorv::log::Sink {
   public:
    static void Install() {
      // The static's initializer makes AddSink run once, however many captures are created.
      static bool installed = (zorv::log::Core::Instance()->AddSink(new Forwarder), true);
      (void)installed;
    }
    static std::mutex& Mutex() {
      static std::mutex m;
      return m;
    }
    static LogCapture*& Current() {
      static LogCapture* current = nullptr;
      return current;
    }
    void Write(const zorv::log::Entry& e) override {
      std::lock_guard<std::mutex> lock(Mutex());
      LogCapture* c = Current();
      // Entries from other threads are dropped.
      if (c && c->thread_ == std::this_thread::get_id())
        c->lines_.push_back(std::string(1, zorv::log::LevelLetter(e.level)) + " [" + e.source +
                            "] " + e.message);
    }
  };

  std::thread::id thread_;
  std::vector<std::string> lines_;
};

}  // namespace TestSupport
