// The callback of one DownloadURL attempt on one server: it forwards to the
// caller's callback while attached, keeps the server's statistics, and
// once detached answers so that its request ends quietly.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/lock/lock.h"
#include "core/util/scoped_ref.h"
#include "streaming/url/download_callback.h"
#include "streaming/url/server_list.h"

namespace Korvath {
namespace URL {

class MultiServerCallback : public DownloadCallback {
 public:
  // Starts attached (when `inner` is not null) with two references: one
  // for DownloadURL and one for the running request. Takes a reference on
  // `list`; the start time is now.
  MultiServerCallback(DownloadCallback* inner, const std::string& prefix, const std::string& host,
                      ServerList* list);

  void AddRef();
  // At 0 the wrapper is deleted (releasing the list).
  void Release();

  // Waits up to `milliseconds` (by the core's clock) for a first response
  // or completion while attached. True when there was one.
  bool WaitForSignOfLife(uint32_t milliseconds);
  // Detaches unless the server showed a sign of life meanwhile; true when
  // it was detached. Once this returns true, no call reaches the inner
  // callback any more.
  bool Detach();
  bool IsAttached();

  const char* GetIfModifiedSince() override;
  bool WantsBody() override;
  void OnLastModified(const char* text) override;
  void OnContentLength(uint64_t length) override;
  void OnContentRange(const char* text) override;
  void OnReceivingResponse() override;
  void OnStatus(int32_t status) override;
  int32_t GetTimeoutMs() override;
  void GetRange(int64_t* first, int64_t* last) override;
  const char* GetAuthorization() override;
  const HeaderMap* GetHeaders() override;
  bool IsCancelled() override;
  void OnRequestSent() override;
  const char* GetBody() override;
  const char* GetContentType() override;
  const char* GetVerb() override;
  bool UseDirectConnection() override;
  const char* GetUserAgent() override;
  std::pair<const char*, const char*> GetCookie() override;
  bool DisableCookies() override;
  bool OnData(const void* data, uint32_t count) override;
  void OnComplete(int32_t result) override;

 private:
  ~MultiServerCallback() override;

  // Held while forwarding, so that a detach waits for a forward in flight.
  Lock::CriticalSection lock_;
  DownloadCallback* inner_;
  Lock::Event event_;
  bool attached_;
  bool signalled_ = false;
  std::atomic<int32_t> references_{2};
  std::string prefix_;
  std::string host_;
  std::string userAgent_;
  Lock::Scoped<ServerList> list_;
  uint64_t startNs_;
  std::atomic<uint64_t> bytesReceived_{0};
  HeaderMap headers_;
  bool headersBuilt_ = false;
};

}  // namespace URL
}  // namespace Korvath
