// Proxy discovery: the decision over injected system settings, the proxy
// text and bypass list formats, and Wine's own WinHTTP with no proxy set.
#include "analytics/http/proxy.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace qeb {
namespace analytics {
namespace http {
namespace {

using List = std::vector<std::string>;

// The members of ProxyPlatform are plain function pointers and cannot capture anything, so the
// fakes take their replies from these globals and record their calls here.
ProxyConfig g_config;
bool g_readOk = true;
bool g_evaluateOk = true;
ProxyAnswer g_answer;
// Kept from one test to the next, unlike the other globals, so they mean something only after a
// Decide that ran an evaluation.
std::wstring g_evaluatedUrl, g_evaluatedScript;
int g_evaluations = 0;

bool ReadFake(ProxyConfig* config) {
  *config = g_config;
  // The settings are copied out even on failure, so the return value alone tells the two cases
  // apart.
  return g_readOk;
}
bool EvaluateFake(const std::wstring& url, const std::wstring& script, ProxyAnswer* answer) {
  ++g_evaluations;
  g_evaluatedUrl = url;
  g_evaluatedScript = script;
  *answer = g_answer;
  return g_evaluateOk;
}
const ProxyPlatform kFake = {&ReadFake, &EvaluateFake};

class ProxyDecision : public ::testing::Test {
 protected:
  // The globals outlive the fixture object, so each test starts from empty settings and fakes that
  // succeed.
  void SetUp() override {
    g_config = ProxyConfig();
    g_readOk = g_evaluateOk = true;
    g_answer = ProxyAnswer();
    g_evaluations = 0;
  }
  // Runs one decision against the fakes. The "stale" entry shows that the list is emptied on every
  // outcome, failures included.
  List Decide(const std::string& url, bool expected = true) {
    List proxies{"stale"};
    EXPECT_EQ(expected, GetProxyForUrl(url, &proxies, kFake)) << url;
    return proxies;
  }
};

TEST_F(ProxyDecision, DirectSettingsGiveAnEmptyList) {
  EXPECT_EQ(List(), Decide("http://host/x"));
  // With neither detection nor a script set, the evaluator must not be called at all.
  EXPECT_EQ(0, g_evaluations);
}

TEST_F(ProxyDecision, NamedProxyWithPerSchemeEntries) {
  g_config.proxy = L"http=a:80;https=b:443";
  // The URL uses http, so the https entry is skipped and one address remains.
  EXPECT_EQ(List{"a:80"}, Decide("http://host/x"));
  g_config.proxy = L"p:8080";
  EXPECT_EQ(List{"p:8080"}, Decide("http://host/x"));
  EXPECT_EQ(0, g_evaluations);
}

TEST_F(ProxyDecision, BypassListSendsMatchingHostsDirect) {
  g_config.proxy = L"p:1";
  // Mixes both separators and four kinds of entry: the local marker, a wildcard, a plain address
  // and a name with a scheme.
  g_config.bypass = L"<local>;*.example.com 10.0.0.1;http://exact.org";
  EXPECT_EQ(List(), Decide("http://intranet/x"));
  EXPECT_EQ(List(), Decide("http://a.EXAMPLE.com/x"));
  // An entry without a port matches a URL that has one.
  EXPECT_EQ(List(), Decide("http://10.0.0.1:8080/x"));
  EXPECT_EQ(List(), Decide("http://exact.org/"));
  EXPECT_EQ(List{"p:1"}, Decide("http://other.org/x"));
  // The wildcard must match up to the end of the host; finding "example.com" inside a longer name
  // is not enough.
  EXPECT_EQ(List{"p:1"}, Decide("http://example.com.evil.net/"));
}

TEST_F(ProxyDecision, AutoDetectEvaluatesWithoutAScript) {
  g_config.autoDetect = true;
  g_config.proxy = L"ignored:1";
  g_answer.namedProxy = true;
  g_answer.proxy = L"HTTP=q:3128;ftp=f:21";
  EXPECT_EQ(List{"q:3128"}, Decide("http://host/x"));
  EXPECT_EQ(L"http://host/x", g_evaluatedUrl);
  EXPECT_EQ(L"", g_evaluatedScript);
  // The answer still holds its proxy text, but namedProxy decides. The result is direct, with no
  // return to the manual "ignored:1".
  g_answer.namedProxy = false;
  EXPECT_EQ(List(), Decide("http://host/x"));
  // A failed evaluation is no decision: the result is false, the list is empty and the manual
  // proxy stays unused.
  g_evaluateOk = false;
  EXPECT_EQ(List(), Decide("http://host/x", false));
}

TEST_F(ProxyDecision, AScriptIsEvaluatedEvenWithDetectionOff) {
  g_config.autoConfigUrl = L"http://wpad.local/proxy.pac";
  g_answer.namedProxy = true;
  g_answer.proxy = L"s:1";
  EXPECT_EQ(List{"s:1"}, Decide("http://host/x"));
  EXPECT_EQ(L"http://wpad.local/proxy.pac", g_evaluatedScript);
  g_evaluateOk = false;
  Decide("http://host/x", false);
}

TEST_F(ProxyDecision, UnreadableSettingsOrEmptyUrlGiveFalse) {
  Decide("", false);
  g_readOk = false;
  Decide("http://host/", false);
}

TEST(ParseProxyList, Table) {
  // "http=" is an http entry with an empty address and yields one empty string, whereas the empty
  // pieces in ";;a;;" yield nothing.
  struct Case {
    const wchar_t* text;
    List expected;
  } cases[] = {
      {L"", {}},
      {L"p:8080", {"p:8080"}},
      {L"http=a:80;https=b:443", {"a:80"}},
      {L"HTTP=a:80", {"a:80"}},
      {L"https=b:443;ftp=c:21", {}},
      {L";;a;;", {"a"}},
      {L"http=", {""}},
      {L"socks=s:1080;p", {"p"}},
      {L"http=a:80 https=b:443", {"a:80"}},
      {L"a:1; b:2", {"a:1", "b:2"}},
  };
  for (const auto& c : cases) {
    List out{"stale"};
    ParseProxyList(c.text, &out);
    EXPECT_EQ(c.expected, out) << std::string(c.text, c.text + wcslen(c.text));
  }
}

TEST(ParseProxyList, LongTextIsParsedWhole) {
  std::wstring text;
  // Builds 10 entries of 19 characters and 30 of 20, 790 in all. The closing ';' must not add a
  // 41st entry.
  for (int i = 0; i < 40; ++i) text += L"host" + std::to_wstring(i) + L".example:8080;";
  List out;
  ParseProxyList(text, &out);
  ASSERT_EQ(40u, out.size());
  EXPECT_EQ("host39.example:8080", out.back());
}

// A fresh prefix has no manual proxy or script; Wine reports automatic
// detection on, and detection finds nothing on the loopback-only test
// machine, so the request goes direct.
TEST(WineWinHttp, NoProxySetGivesADirectDecision) {
  ProxyConfig config;
  ASSERT_TRUE(DefaultProxyPlatform().readConfig(&config));
  EXPECT_EQ(L"", config.proxy);
  EXPECT_EQ(L"", config.autoConfigUrl);
  List proxies{"stale"};
  bool decided = GetProxyForUrl("http://127.0.0.1:1/x", &proxies);
  EXPECT_EQ(List(), proxies);
  // With detection on, the result depends on how the evaluation ends, so only the empty list is
  // required then.
  if (!config.autoDetect) {
    EXPECT_TRUE(decided);
  }
  std::printf("autoDetect=%d decided=%d\n", config.autoDetect ? 1 : 0, decided ? 1 : 0);
}

}  // namespace
}  // namespace http
}  // namespace analytics
}  // namespace qeb
