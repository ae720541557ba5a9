// Access to the content server double of the test run (tests/doubles):
// its address, URLs of its switches and what it recorded for a client.
#pragma once

#include <string>
#include <vector>

namespace StreamingTest {

// The content server's port from %VOIDMARCH_DOUBLES_DIR%; 0 when unknown.
int ContentPort();
// "http://127.0.0.1:<port>".
std::string ContentBase();
// A port on 127.0.0.1 that nobody listens on.
int ClosedPort();

// A client id unique to this test process and call.
std::string UniqueClientId();

// "<base>/c/<client>/<name>?<switches>" (no '?' without switches).
std::string ContentUrl(const std::string& client, const std::string& name,
                       const std::string& switches = "");

struct Hit {
  std::string method, path;
  std::vector<std::string> headers;  // "Name: value", in arrival order
  std::string body;

  // Values of a header, by name without regard to case.
  std::vector<std::string> Header(const std::string& name) const;
};

// Stores `body` so that "/c/<client>/<name>" (no switches) serves it; true
// when the double took it.
bool PutContent(const std::string& client, const std::string& name, const std::string& body);

// What the double recorded for `client`, in arrival order.
std::vector<Hit> FetchHits(const std::string& client);

// The double's body of `size` bytes (byte i is i % 251).
std::string Pattern(size_t size);

}  // namespace StreamingTest
