// The interface through which sinks create and send their requests.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace qeb {
namespace analytics {

namespace http {
class AnalyticsRequest;
}

enum RequestMethod : int32_t {
  METHOD_GET = 0,
  METHOD_POST = 1,
};

class RequestProcessor {
 public:
  // Runs `closure` later on the processor's thread. Any thread. A closure
  // posted after the processor has stopped is dropped.
  virtual void Post(const std::function<void()>& closure) = 0;
  // A new request for `url` (never null); nothing is sent until its Send.
  virtual std::shared_ptr<http::AnalyticsRequest> CreateRequest(const std::string& url,
                                                                int32_t method) = 0;
  virtual ~RequestProcessor() = default;
};

}  // namespace analytics
}  // namespace qeb
