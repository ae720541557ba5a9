/*
 * Looks up a member by name, checks its kind, and only then casts and copies the value out. The
 * private helpers turn a missing member into a null pointer, which the getters report as false.
 * Scalar getters write their output last, while array getters clear it first and then filter.
 */
#include "contrib/cajun/json/getters.h"

#include "contrib/cajun/json/array.h"

namespace json {

namespace {

// The pointer refers to the element inside the object, so it is good only while that member
// exists.
const UnknownElement* FindMember(const Object& object, std::string_view name) {
  Object::const_iterator it = object.Find(name);
  return it == object.End() ? nullptr : &it->element;
}

// Null stands for both a missing member and one of another kind, so the numeric getters need a
// single test.
const Number* FindNumber(const Object& object, std::string_view name) {
  const UnknownElement* element = FindMember(object, name);
  return element != nullptr && element->IsNumber() ? &element->CastToNumber() : nullptr;
}

}  // namespace

bool TryGetString(const Object& object, std::string_view name, std::string& output) {
  const UnknownElement* element = FindMember(object, name);
  if (element == nullptr || !element->IsString()) return false;
  output = element->CastToString().Value();
  return true;
}

bool TryGetDouble(const Object& object, std::string_view name, double& output) {
  const Number* number = FindNumber(object, name);
  if (number == nullptr) return false;
  output = number->Value();
  return true;
}

bool TryGetFloat(const Object& object, std::string_view name, float& output) {
  const Number* number = FindNumber(object, name);
  if (number == nullptr) return false;
  output = static_cast<float>(number->Value());
  return true;
}

// The bounds are exclusive and lie one beyond the int32_t range, because the fraction is dropped:
// 2147483647.9 passes and gives 2147483647, and -2147483648.5 gives -2147483648.
bool TryGetInt(const Object& object, std::string_view name, int32_t& output) {
  const Number* number = FindNumber(object, name);
  if (number == nullptr) return false;
  double value = number->Value();
  // The comparisons are false for NaN too; converting a value outside the
  // range would be undefined.
  if (value > -2147483649.0 && value < 2147483648.0) {
    output = static_cast<int32_t>(value);
  } else {
    // The result is still true here, so a caller cannot tell this marker from a stored
    // -2147483648.
    output = INT32_MIN;
  }
  return true;
}

bool TryGetBool(const Object& object, std::string_view name, bool& output) {
  const UnknownElement* element = FindMember(object, name);
  if (element == nullptr || !element->IsBoolean()) return false;
  output = element->CastToBoolean().Value();
  return true;
}

bool TryGetFloatArray(const Object& object, std::string_view name, std::vector<float>& output) {
  const UnknownElement* element = FindMember(object, name);
  if (element == nullptr || !element->IsArray()) return false;
  const Array& array = element->CastToArray();
  // Cleared only after the kind check, so a missing or non-array member leaves the output alone.
  output.clear();
  for (const UnknownElement& item : array) {
    if (item.IsNumber()) output.push_back(static_cast<float>(item.CastToNumber().Value()));
  }
  // [] gives true with an empty output; ["x"] gives false, also with an empty output.
  return array.Empty() || !output.empty();
}

bool TryGetBoolArray(const Object& object, std::string_view name, std::vector<bool>& output) {
  const UnknownElement* element = FindMember(object, name);
  if (element == nullptr || !element->IsArray()) return false;
  const Array& array = element->CastToArray();
  output.clear();
  for (const UnknownElement& item : array) {
    if (item.IsBoolean()) output.push_back(item.CastToBoolean().Value());
  }
  return array.Empty() || !output.empty();
}

}  // namespace json
