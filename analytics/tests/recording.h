// Recording doubles of the analytics core: a sink that writes down every
// call, and a request processor that keeps created requests and posted
// closures for the test to run.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/http/request.h"
#include "analytics/http/request_processor.h"
#include "analytics/sink.h"

namespace AnalyticsTest {

// Every call of every RecordingSink, as text ("GA SetHitType pageview").
class CallLog {
 public:
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.push_back(call);
  }
  // Returns a copy made under the lock, so a test can walk it while sinks go on adding calls.
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
  }
  // The calls that begin with `prefix`.
  std::vector<std::string> Matching(const std::string& prefix) const {
    // Filters the copy from Calls(), which takes the mutex itself; holding it here as well would
    // lock a non-recursive mutex twice.
    std::vector<std::string> out;
    for (const auto& c : Calls())
      if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
  }
  // Runs `f` under the log's mutex; sinks use it to fill the public vectors below. `f` must not
  // call Add, Calls, Matching or Clear, since they take the same non-recursive mutex.
  template <typename F>
  void Locked(F f) {
    std::lock_guard<std::mutex> hold(mutex_);
    f();
  }
  // Empties the call texts alone: contexts, int64Values and sawLockHeld keep what they hold.
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.clear();
  }
  // Sinks append here through Locked, but a direct read takes no lock, so read it once the sinks
  // are done.
  std::vector<Bootstrapper::Analytics::SessionContext> contexts;
  std::vector<uint64_t> int64Values;
  // Set by a sink that could not take the analytics lock while being filled.
  bool sawLockHeld = false;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class RecordingSink : public qeb::analytics::Sink {
 public:
  // When set, every string parameter checks that this lock is free.
  static std::mutex** LockProbe() {
    // One slot shared by all sinks. A test stores its mutex through the returned pointer, and null
    // turns the check off.
    static std::mutex* probe = nullptr;
    return &probe;
  }
  RecordingSink(std::string type, std::shared_ptr<CallLog> log)
      : type_(std::move(type)), log_(std::move(log)) {}
  void SetOptions(const qeb::analytics::SinkOptions& o) override {
    log_->Add(type_ + " SetOptions " + (o.enabled ? "on" : "off"));
  }
  void SetHitType(const std::string& t) override { log_->Add(type_ + " SetHitType " + t); }
  void SetInt32Parameter(const qeb::analytics::Int32Parameter& p) override {
    log_->Add(type_ + " int32 " + p.name + "=" + std::to_string(p.value));
  }
  void SetInt64Parameter(const qeb::analytics::Int64Parameter& p) override {
    log_->Add(type_ + " int64 " + p.name);
    // The text above names the parameter without its value, which goes into int64Values. Add has
    // released the mutex by now, so Locked can take it.
    log_->Locked([&] { log_->int64Values.push_back(p.value); });
  }
  void SetBoolParameter(const qeb::analytics::BoolParameter& p) override {
    log_->Add(type_ + " bool " + p.name + "=" + (p.value ? "true" : "false"));
  }
  void SetStringParameter(const qeb::analytics::StringParameter& p) override {
    if (probe_ && *probe_) {
      // try_lock returns at once instead of waiting, so a lock held by another thread is noted in
      // the log rather than stalling the fill. A lock that was free is released straight away.
      if ((*probe_)->try_lock())
        (*probe_)->unlock();
      else
        log_->sawLockHeld = true;
    }
    log_->Add(type_ + " string " + p.name + "=" + p.value);
  }
  void SetCustomVariables(const qeb::analytics::CustomVariables& v) override {
    log_->Add(type_ + " custom " + v.name + " " + std::to_string(v.variables.size()));
  }
  void SetSessionContext(const Bootstrapper::Analytics::SessionContext& c) override {
    log_->Add(type_ + " context " + c.locale);
    log_->Locked([&] { log_->contexts.push_back(c); });
  }
  // The processor is left untouched, so dispatching this sink creates no request and posts no
  // closure.
  void Dispatch(qeb::analytics::RequestProcessor&) override { log_->Add(type_ + " Dispatch"); }

 private:
  std::string type_;
  std::shared_ptr<CallLog> log_;
  // Keeps the address of the shared slot, not its content, so a probe set after this sink was
  // built still takes effect.
  std::mutex** probe_ = LockProbe();
};

class RecordingProcessor : public qeb::analytics::RequestProcessor {
 public:
  // Nothing runs at posting time; the closure waits for RunAll.
  void Post(const std::function<void()>& closure) override { closures.push_back(closure); }
  std::shared_ptr<qeb::analytics::http::AnalyticsRequest> CreateRequest(const std::string& url,
                                                                        int32_t method) override {
    auto r = std::make_shared<qeb::analytics::http::AnalyticsRequest>(url, method);
    // The processor keeps its own reference, so a test can inspect the request after the code that
    // asked for it has let go.
    requests.push_back(r);
    return r;
  }
  // Runs the closures in posting order on the calling thread and then forgets them, so a second
  // call runs just what was posted since.
  void RunAll() {
    for (auto& c : closures) c();
    closures.clear();
  }
  std::vector<std::function<void()>> closures;
  std::vector<std::shared_ptr<qeb::analytics::http::AnalyticsRequest>> requests;
};

}  // namespace AnalyticsTest
