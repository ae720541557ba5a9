// The proxy that the user's system settings choose for a URL, found with
// WinHTTP: the current user's Internet settings, an automatic configuration
// script, or automatic detection.
#pragma once

#include <string>
#include <vector>

namespace qeb {
namespace analytics {
namespace http {

// The current user's Internet proxy settings, as the system keeps them.
struct ProxyConfig {
  bool autoDetect = false;
  std::wstring autoConfigUrl;
  std::wstring proxy;   // the manual proxy text
  std::wstring bypass;  // the manual bypass list
};

// What an evaluation (script or detection) decided for one URL.
struct ProxyAnswer {
  bool namedProxy = false;
  std::wstring proxy;
  std::wstring bypass;
};

// The system calls behind GetProxyForUrl; the defaults are WinHTTP's.
// Returned system strings are freed inside, on every path.
struct ProxyPlatform {
  // WinHttpGetIEProxyConfigForCurrentUser.
  bool (*readConfig)(ProxyConfig* config);
  // A session "KorvathProxyInfo" and WinHttpGetProxyForUrl for `url`, with
  // the configuration script `configUrl` when not empty, else automatic
  // detection (DHCP and DNS); bounded by time-outs.
  bool (*evaluate)(const std::wstring& url, const std::wstring& configUrl, ProxyAnswer* answer);
};

const ProxyPlatform& DefaultProxyPlatform();

// Empties `proxies`, then decides. True when a decision was reached (an
// empty list means direct); false when the URL is empty or the settings or
// the script could not be evaluated. Nothing is logged. Any thread.
bool GetProxyForUrl(const std::string& url, std::vector<std::string>* proxies);
bool GetProxyForUrl(const std::string& url, std::vector<std::string>* proxies,
                    const ProxyPlatform& platform);

// Empties `proxies`, then adds every entry of a proxy text (entries
// separated by ';' or white space): a plain address as it stands, an
// "http=address" entry (scheme in any case) as its address; entries of
// other schemes are skipped.
void ParseProxyList(const std::wstring& text, std::vector<std::string>* proxies);

// Whether the host of `url` matches the manual bypass list: entries
// separated by ';' or white space, "*" wildcards, names without regard to
// case, optionally with a scheme or port; "<local>" matches names without a
// dot.
bool IsBypassed(const std::string& url, const std::wstring& bypass);

}  // namespace http
}  // namespace analytics
}  // namespace qeb
