// The fake agent with the stock HTTP clients the setup speaks to an agent
// through: WinINet for the handshake and libcurl for the requests, used here
// directly.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include "contrib/cajun/json/getters.h"
#include "tests/doubles/fake_agent/tests/agent_harness.h"

#include <wininet.h>

namespace FakeAgentTest {
namespace {

// Each header is recorded as a [name, value] array, so order, letter case and repeated names
// survive. A record without "headers" gives an empty list.
std::vector<std::pair<std::string, std::string>> RecordedHeaders(const json::Object& line) {
  std::vector<std::pair<std::string, std::string>> out;
  auto headers = line.Find("headers");
  if (headers == line.End()) return out;
  for (const auto& pair : headers->element.CastToArray()) {
    const json::Array& p = pair.CastToArray();
    out.emplace_back(p.Begin()->CastToString().Value(), (p.Begin() + 1)->CastToString().Value());
  }
  return out;
}

// Walks the whole record and lets later requests overwrite earlier ones. Without a request event
// the object stays empty, and the callers' header and body checks then fail.
json::Object LastRequest(const RunningAgent& agent) {
  json::Object last;
  for (auto& line : agent.Record())
    if (StringMember(line, "event") == "request") last = line;
  return last;
}

TEST(FakeAgentWithStockClients, WinInetHandshake) {
  RunningAgent agent;
  ASSERT_TRUE(agent.Start());
  const int port = agent.WaitForPort();
  ASSERT_GT(port, 0);
  // Direct access ignores any configured proxy, so the loopback request goes straight to the
  // agent.
  HINTERNET session =
      InternetOpenW(L"Korvath Web Client", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  ASSERT_NE(nullptr, session);
  HINTERNET connection = InternetConnectW(session, L"127.0.0.1", static_cast<INTERNET_PORT>(port),
                                          nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  ASSERT_NE(nullptr, connection);
  // Both flags keep the cache out: the reply comes from the server and is not stored for a later
  // run.
  HINTERNET request = HttpOpenRequestW(connection, L"GET", L"/agent", nullptr, nullptr, nullptr,
                                       INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
  ASSERT_NE(nullptr, request);
  // A length of -1 makes WinINet measure the zero-terminated header text itself.
  ASSERT_TRUE(HttpSendRequestW(request, L"PID: 77\r\n", static_cast<DWORD>(-1), nullptr, 0));
  DWORD status = 0, size = sizeof status;
  // With the number flag the status arrives as a DWORD rather than as text, which is why `size`
  // starts as the size of `status`.
  ASSERT_TRUE(HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                             &size, nullptr));
  std::string body;
  char chunk[4096];
  // A successful read of zero bytes marks the end of the body, so the loop tests both the result
  // and the count.
  DWORD got = 0;
  while (InternetReadFile(request, chunk, sizeof chunk, &got) && got > 0) body.append(chunk, got);
  InternetCloseHandle(request);
  InternetCloseHandle(connection);
  InternetCloseHandle(session);

  EXPECT_EQ(200u, status);
  int32_t pid = 0;
  EXPECT_TRUE(json::TryGetInt(ParseJson(body), "pid", pid));
  // The pid in the reply must be that of the process started here, which shows that this copy
  // answered.
  EXPECT_EQ(static_cast<int32_t>(agent.Pid()), pid);
  const auto headers = RecordedHeaders(LastRequest(agent));
  bool sawPid = false;
  // The name is matched with its letter case. Should the header occur twice, the last one decides.
  for (const auto& h : headers)
    if (h.first == "PID") sawPid = h.second == "77";
  EXPECT_TRUE(sawPid);
}

// Write callback for libcurl, which may call it many times for one reply. Returning anything but
// the full byte count would make curl abort the transfer.
size_t Append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

TEST(FakeAgentWithStockClients, CurlPostWithALargeBodyAndALargeReply) {
  // At curl's default 16384-byte write limit, 40000 bytes need at least three calls of Append, so
  // the test also covers joining the pieces. The letter needs no escaping inside the JSON
  // scenario.
  const std::string big(40000, 'y');
  RunningAgent agent;
  ASSERT_TRUE(agent.Start(R"({"rules": [{"method": "POST", "path": "/big",
      "reply": {"body": ")" +
                          big + R"("}}]})"));
  const int port = agent.WaitForPort();
  ASSERT_GT(port, 0);
  // The static makes the global initialisation run once per process, even when the test is
  // repeated.
  static bool initialised = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
  ASSERT_TRUE(initialised);

  const std::string body = "{\"uid\":\"u4\",\"pad\":\"" + std::string(3000, 'p') + "\"}";
  CURL* curl = curl_easy_init();
  ASSERT_NE(nullptr, curl);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big";
  // curl keeps only a pointer to this list, so it must live until the transfer is over. Each
  // append returns the list head to use from then on.
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Authorization: T");
  headers = curl_slist_append(headers, "pid: 77");
  headers = curl_slist_append(headers, "Content-Type: text/plain");
  std::string reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "halvane-agent/1.0");
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "POST");
  // curl does not copy the body either; `body` has to outlive curl_easy_perform.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Cleaned up before the assertions, since a failed ASSERT returns from the test at once.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  ASSERT_EQ(CURLE_OK, result) << curl_easy_strerror(result);
  EXPECT_EQ(200, status);
  EXPECT_EQ(big, reply);
  const json::Object line = LastRequest(agent);
  EXPECT_EQ(body, StringMember(line, "body"));
  // Headers that curl adds itself are filtered out. The rest must match in order, letter case and
  // value.
  std::vector<std::string> ours;
  for (const auto& h : RecordedHeaders(line))
    if (h.first == "Authorization" || h.first == "pid" || h.first == "Content-Type")
      ours.push_back(h.first + ": " + h.second);
  EXPECT_EQ((std::vector<std::string>{"Authorization: T", "pid: 77", "Content-Type: text/plain"}),
            ours);
}

}  // namespace
}  // namespace FakeAgentTest
