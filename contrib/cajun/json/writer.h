// Writes an Object as indented JSON text: one tab per level, "\n" line ends
// and none after the outermost brace; members as `"name" : value`; numbers
// in printf "%f" form in the C locale (NaN and infinities as null, which
// JSON has no text for). Member names are written as they are, unescaped,
// so they must be the program's own texts. Strings escape \b \t \n \f \r "
// and backslash; every other byte is written unchanged.
//
// Trees read by the reader are bounded in depth; Write recurses once per
// level. Thread-safe as long as the object is not modified meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include "contrib/cajun/json/elements.h"

namespace json {

class Writer : private ConstVisitor {
 public:
  // Appends the text of `object` to `output`.
  static void Write(const Object& object, std::string& output);

 private:
  explicit Writer(std::string& output) : output_(output) {}

  void Visit(const Null& value) override;
  void Visit(const Boolean& value) override;
  void Visit(const String& value) override;
  void Visit(const Number& value) override;
  void Visit(const Object& value) override;
  void Visit(const Array& value) override;

  void Indent();

  std::string& output_;
  uint32_t depth_ = 0;
};

}  // namespace json
