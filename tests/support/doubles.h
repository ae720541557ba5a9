// Access to the host-side doubles of the test run (tests/doubles): their
// ports, client ids that keep parallel tests apart, and the listing of what
// a double recorded ("/_hits_text/<client>").
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

// The port that double `name` wrote under %VOIDMARCH_DOUBLES_DIR%; 0 when it
// cannot be read.
int DoublePort(const char* name);
// "http://127.0.0.1:<port>" of a double.
std::string DoubleBase(const char* name);

// A client id unique to this test process and call.
std::string UniqueClientId();

// One recorded request: its "key value" lines, values unescaped, in order.
struct RecordedHit {
  std::vector<std::pair<std::string, std::string>> fields;
};

// The hits of a listing: key/value lines between "hit" and "end" lines.
std::vector<RecordedHit> ParseHitListing(const std::string& text);

// Bytes of a hexadecimal text.
std::string FromHex(const std::string& hex);

// Values of the "Name: value" headers named `name`, without regard to case.
std::vector<std::string> HeaderValues(const std::vector<std::string>& headers,
                                      const std::string& name);

}  // namespace TestSupport
