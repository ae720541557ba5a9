// The one exception type of the JSON library; the reader's scan and parse
// exceptions derive from it (reader.h).
#pragma once

#include <stdexcept>
#include <string>

namespace json {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace json
