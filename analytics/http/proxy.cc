/*
 * Finds the proxies to use for a URL from the Windows proxy settings of the current user.
 * GetProxyForUrl reads the settings through a ProxyPlatform; fixed settings are handled here with
 * the bypass list, while a configuration script or auto-detection is passed to WinHTTP. Both ways
 * end in ParseProxyList. A true result with an empty list means a direct connection, while false
 * means that no answer could be found.
 */
#include "analytics/http/proxy.h"

#include <algorithm>
#include <cctype>

#include "core/system/text.h"
#include "core/base/win32.h"
#include "core/util/scoped_handle.h"

#include <winhttp.h>

namespace qeb {
namespace analytics {
namespace http {

namespace {

// Each returned system string is freed when its holder goes.
struct GlobalTextTraits {
  using Handle = LPWSTR;
  static Handle Null() { return nullptr; }
  static bool IsValid(Handle text) { return text != nullptr; }
  // GlobalFree returns null on success and the handle itself on failure.
  static bool Close(Handle text) { return GlobalFree(text) == nullptr; }
};
using GlobalText = Korvath::Util::UniqueHandle<GlobalTextTraits>;

// A setting that is not present comes back as null and is read as an empty string.
std::wstring TextOf(const GlobalText& text) {
  return text.IsValid() ? std::wstring(text.Get()) : std::wstring();
}

// A WinHTTP session, closed with WinHttpCloseHandle.
struct WinHttpHandleTraits {
  using Handle = HINTERNET;
  static Handle Null() { return nullptr; }
  static bool IsValid(Handle handle) { return handle != nullptr; }
  static bool Close(Handle handle) { return WinHttpCloseHandle(handle) != FALSE; }
};
using WinHttpHandle = Korvath::Util::UniqueHandle<WinHttpHandleTraits>;

// Time-outs of the script download and of detection.
constexpr int kWinHttpTimeoutMs = 5000;

bool ReadSystemConfig(ProxyConfig* config) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie = {};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return false;
  // WinHTTP leaves these three strings to the caller to free, so they get their holders before
  // anything else can return or throw.
  GlobalText configUrl(ie.lpszAutoConfigUrl), proxy(ie.lpszProxy), bypass(ie.lpszProxyBypass);
  config->autoDetect = ie.fAutoDetect != FALSE;
  config->autoConfigUrl = TextOf(configUrl);
  config->proxy = TextOf(proxy);
  config->bypass = TextOf(bypass);
  return true;
}

// Asks WinHTTP which proxy serves the URL. A script address, if given, is used in place of
// auto-detection.
bool EvaluateSystem(const std::wstring& url, const std::wstring& configUrl, ProxyAnswer* answer) {
  WinHttpHandle session(WinHttpOpen(L"KorvathProxyInfo", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.IsValid()) return false;
  WinHttpSetTimeouts(session.Get(), kWinHttpTimeoutMs, kWinHttpTimeoutMs, kWinHttpTimeoutMs,
                     kWinHttpTimeoutMs);
  WINHTTP_AUTOPROXY_OPTIONS options = {};
  if (!configUrl.empty()) {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = configUrl.c_str();
  } else {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  // The credentials go only to a server that asks for them after a first
  // attempt without.
  WINHTTP_PROXY_INFO info = {};
  options.fAutoLogonIfChallenged = FALSE;
  BOOL ok = WinHttpGetProxyForUrl(session.Get(), url.c_str(), &options, &info);
  // Only a refused login is worth a second attempt; any other failure would just repeat.
  // GetLastError must be read before another system call can overwrite it.
  if (!ok && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
    options.fAutoLogonIfChallenged = TRUE;
    ok = WinHttpGetProxyForUrl(session.Get(), url.c_str(), &options, &info);
  }
  if (!ok) return false;
  GlobalText proxy(info.lpszProxy), bypass(info.lpszProxyBypass);
  // False when the answer is a direct connection, which the caller turns into an empty list.
  answer->namedProxy = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  answer->proxy = TextOf(proxy);
  answer->bypass = TextOf(bypass);
  return true;
}

const ProxyPlatform kSystemPlatform = {&ReadSystemConfig, &EvaluateSystem};

// Splits at semicolons and white space and skips empty pieces, so "a; b;" gives "a" and "b".
std::vector<std::string> SplitEntries(const std::wstring& text) {
  std::vector<std::string> entries;
  std::string utf8 = Korvath::System::ToUtf8(text);
  std::string current;
  for (char c : utf8) {
    if (c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!current.empty()) entries.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) entries.push_back(current);
  return entries;
}

std::string Lower(std::string s) {
  // The cast to unsigned char is required: tolower is undefined for the negative values that bytes
  // above 127 can have as char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Matches the whole text; "*" stands for any run of characters, also an empty one, and all others
// stand for themselves. For "*.lan" and "pc.lan" the star tries ".lan" against "pc.lan", "c.lan"
// and then ".lan", which matches.
bool WildcardMatch(const char* pattern, const char* text) {
  if (*pattern == '\0') return *text == '\0';
  if (*pattern == '*') {
    for (const char* t = text;; ++t) {
      if (WildcardMatch(pattern + 1, t)) return true;
      if (*t == '\0') return false;
    }
  }
  return *text != '\0' && *pattern == *text && WildcardMatch(pattern + 1, text + 1);
}

// Host and "host:port" of a URL, in lower case.
void HostOf(const std::string& url, std::string* host, std::string* hostPort) {
  // A URL without a scheme is read from its start: "Host:8080/a" gives the host "host" and the
  // pair "host:8080".
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority =
      url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Drops user information, so that its text cannot be taken for the host.
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  *hostPort = Lower(authority);
  size_t colon = authority.rfind(':');
  // A bracketed IPv6 address such as "[::1]" has colons of its own, so it is not cut at the last
  // one.
  if (colon != std::string::npos && authority.find(']') == std::string::npos)
    authority = authority.substr(0, colon);
  *host = Lower(authority);
}

}  // namespace

const ProxyPlatform& DefaultProxyPlatform() { return kSystemPlatform; }

// Keeps the entries that apply to http: "http=p1:80;https=p2:443;p3:8080" gives "p1:80" and
// "p3:8080". An entry without "=" applies to every scheme.
void ParseProxyList(const std::wstring& text, std::vector<std::string>* proxies) {
  proxies->clear();
  for (const std::string& entry : SplitEntries(text)) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      proxies->push_back(entry);
    } else if (Lower(entry.substr(0, eq)) == "http") {
      proxies->push_back(entry.substr(eq + 1));
    }
  }
}

// An entry may match the host alone or the host with its port, so "pc" covers every port that the
// URL names while "pc:8080" covers just that one. An empty list bypasses nothing.
bool IsBypassed(const std::string& url, const std::wstring& bypass) {
  std::string host, hostPort;
  HostOf(url, &host, &hostPort);
  if (host.empty()) return false;
  for (std::string entry : SplitEntries(bypass)) {
    entry = Lower(entry);
    if (entry == "<local>") {
      // "<local>" means host names without a dot, so "intranet" goes direct and "intranet.lan"
      // does not.
      if (host.find('.') == std::string::npos) return true;
      continue;
    }
    size_t scheme = entry.find("://");
    // The URL's scheme is not compared, so an entry with a scheme counts for its host part alone.
    if (scheme != std::string::npos) entry = entry.substr(scheme + 3);
    if (WildcardMatch(entry.c_str(), host.c_str()) ||
        WildcardMatch(entry.c_str(), hostPort.c_str()))
      return true;
  }
  return false;
}

bool GetProxyForUrl(const std::string& url, std::vector<std::string>* proxies) {
  return GetProxyForUrl(url, proxies, kSystemPlatform);
}

bool GetProxyForUrl(const std::string& url, std::vector<std::string>* proxies,
                    const ProxyPlatform& platform) {
  // Cleared first, so that a failed call leaves no proxies of an earlier one behind.
  proxies->clear();
  if (url.empty()) return false;
  ProxyConfig config;
  if (!platform.readConfig(&config)) return false;
  // The fixed proxy counts only when neither a script nor auto-detection is set. A bypassed URL
  // still returns true, with the list left empty.
  if (config.autoConfigUrl.empty() && !config.autoDetect) {
    if (!config.proxy.empty() && !IsBypassed(url, config.bypass))
      ParseProxyList(config.proxy, proxies);
    return true;
  }
  std::wstring wideUrl;
  // WinHTTP takes UTF-16 text, so a URL that cannot be converted has no answer.
  if (!Korvath::System::ToUtf16(url, &wideUrl)) return false;
  ProxyAnswer answer;
  if (!platform.evaluate(wideUrl, config.autoConfigUrl, &answer)) return false;
  if (answer.namedProxy && !answer.proxy.empty()) ParseProxyList(answer.proxy, proxies);
  return true;
}

}  // namespace http
}  // namespace analytics
}  // namespace qeb
