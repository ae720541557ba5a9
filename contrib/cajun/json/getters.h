// Reading one named member of an object into a native value. Each getter
// returns true and sets the output when the member exists and has the
// wanted kind; otherwise it returns false and leaves the output as it was
// (except the array getters, see below). None of them throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contrib/cajun/json/object.h"

namespace json {

bool TryGetString(const Object& object, std::string_view name, std::string& output);
bool TryGetDouble(const Object& object, std::string_view name, double& output);
// Narrowed to float.
bool TryGetFloat(const Object& object, std::string_view name, float& output);
// Truncated toward zero; a number outside the 32-bit range, or NaN, gives
// -2147483648.
bool TryGetInt(const Object& object, std::string_view name, int32_t& output);
bool TryGetBool(const Object& object, std::string_view name, bool& output);

// When the member is an array, the output is cleared and receives, in
// order, every element of the wanted kind (others are skipped); the result
// is true when the array is empty or at least one element was taken.
bool TryGetFloatArray(const Object& object, std::string_view name, std::vector<float>& output);
bool TryGetBoolArray(const Object& object, std::string_view name, std::vector<bool>& output);

}  // namespace json
