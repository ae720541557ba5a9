// A DownloadCallback for tests: answers from its public settings and
// records everything the downloader reports, with the threads it came on.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/lock/lock.h"
#include "core/thread/thread.h"
#include "core/thread/thread_pool.h"
#include "streaming/url/download_callback.h"

namespace StreamingTest {

// The test fills in the settings before the download starts, the downloader queries and reports
// through the overrides, and the test reads the records after WaitDone. Texts and body bytes are
// guarded by mutex_, while the counters and numbers are atomics that can be read without it.
class RecordingCallback : public Korvath::URL::DownloadCallback {
 public:
  RecordingCallback() { completed_.Create(); }

  // Settings.
  bool wantsBody = true;
  int64_t first = -1, last = -1;
  int32_t timeoutMs = 60000;
  // The pointer settings are handed out as they are, without a copy, so the texts behind them must
  // outlive the download.
  const char* body = nullptr;
  const char* contentType = nullptr;
  const char* ifModifiedSince = nullptr;
  const char* authorization = nullptr;
  Korvath::URL::HeaderMap headers;
  bool useHeaders = false;
  const char* cookieName = nullptr;
  const char* cookieData = nullptr;
  bool disableCookies = false;
  bool refuseData = false;
  // IsCancelled turns true once this many bytes arrived (-1: never).
  int64_t cancelAfterBytes = -1;

  // Records.
  std::atomic<int> completions{0};
  // Here and in `status`, -1 means that nothing has been reported yet.
  std::atomic<int> result{-1};
  std::atomic<int> status{-1};
  std::atomic<int> receivingCount{0};
  std::atomic<int> contentLengthCount{0};
  std::atomic<uint64_t> contentLength{0};
  std::atomic<int> lastModifiedCount{0};
  std::atomic<uint32_t> dataThread{0};
  std::atomic<uint32_t> largestPiece{0};
  std::atomic<int> callsAfterComplete{0};

  // Returns a copy, so the caller can inspect it while further pieces arrive.
  std::string Data() {
    std::lock_guard<std::mutex> hold(mutex_);
    return data_;
  }
  // The name of the pool worker that ran OnData ("" when none did).
  std::string DataWorkerName() {
    std::lock_guard<std::mutex> hold(mutex_);
    return dataWorker_;
  }
  std::string LastModified() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lastModified_;
  }
  std::string ContentRange() {
    std::lock_guard<std::mutex> hold(mutex_);
    return contentRange_;
  }
  // True when OnComplete came within `ms`.
  bool WaitDone(uint32_t ms = 30000) {
    // The counter is checked first, so a call made after completion returns at once, whatever
    // state the event is in.
    return completions.load() > 0 || Korvath::Lock::Event::Wait(&completed_, ms);
  }

  const char* GetIfModifiedSince() override { return ifModifiedSince; }
  bool WantsBody() override { return wantsBody; }
  void OnLastModified(const char* text) override {
    Note();
    std::lock_guard<std::mutex> hold(mutex_);
    lastModified_ = text;
    ++lastModifiedCount;
  }
  void OnContentRange(const char* text) override {
    Note();
    std::lock_guard<std::mutex> hold(mutex_);
    contentRange_ = text;
  }
  void OnContentLength(uint64_t length) override {
    Note();
    contentLength = length;
    ++contentLengthCount;
  }
  void OnReceivingResponse() override {
    Note();
    ++receivingCount;
  }
  void OnStatus(int32_t s) override {
    Note();
    status = s;
  }
  int32_t GetTimeoutMs() override { return timeoutMs; }
  void GetRange(int64_t* f, int64_t* l) override {
    *f = first;
    *l = last;
  }
  const char* GetAuthorization() override { return authorization; }
  // Filling `headers` has no effect until useHeaders is set.
  const Korvath::URL::HeaderMap* GetHeaders() override { return useHeaders ? &headers : nullptr; }
  bool IsCancelled() override {
    // Data() takes mutex_, which is not recursive, so this must not be called with the lock held.
    // With a limit of 100, 60 stored bytes give false and 120 give true; a limit of 0 cancels from
    // the start.
    return cancelAfterBytes >= 0 && static_cast<int64_t>(Data().size()) >= cancelAfterBytes;
  }
  const char* GetBody() override { return body; }
  const char* GetContentType() override { return contentType; }
  std::pair<const char*, const char*> GetCookie() override { return {cookieName, cookieData}; }
  bool DisableCookies() override { return disableCookies; }
  bool OnData(const void* data, uint32_t count) override {
    Note();
    dataThread = GetCurrentThreadId();
    Korvath::Thread::ThreadRecord* task = Korvath::Thread::GetCurrentThreadRecord();
    {
      // The inner scope releases the lock before it is taken again below for the data.
      std::lock_guard<std::mutex> hold(mutex_);
      dataWorker_ = task && task->poolWorker ? task->poolWorker->record->name : "";
    }
    if (count > largestPiece) largestPiece = count;
    // A refused piece has already updated the thread, the worker name and largestPiece, but its
    // bytes are not stored.
    if (refuseData) return false;
    std::lock_guard<std::mutex> hold(mutex_);
    data_.append(static_cast<const char*>(data), count);
    return true;
  }
  void OnComplete(int32_t r) override {
    // The result is stored before the counter rises and the event fires, so a test released by
    // WaitDone finds it set.
    result = r;
    ++completions;
    completed_.Signal();
  }

 private:
  // Called first by the reporting overrides other than OnComplete, to catch reports that arrive
  // too late. A second OnComplete shows up as `completions` above 1 instead.
  void Note() {
    if (completions.load() > 0) ++callsAfterComplete;
  }
  std::mutex mutex_;
  std::string data_;
  std::string lastModified_;
  std::string contentRange_;
  std::string dataWorker_;
  Korvath::Lock::Event completed_;
};

}  // namespace StreamingTest
