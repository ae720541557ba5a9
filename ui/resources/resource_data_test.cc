/*
 * Checks resource lookup against the resources linked into the test program itself.
 */
#include "ui/resources/resource_data.h"

#include <cstring>

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(ResourceDataTest, FindsResourcesWithoutRegardToCase) {
  const void* upper = nullptr;
  const void* lower = nullptr;
  size_t upperSize = 0, lowerSize = 0;
  ASSERT_TRUE(LoadResourceData(nullptr, L"STRINGS.BIN", "STRINGS", &upper, &upperSize));
  ASSERT_TRUE(
      LoadResourceData(GetModuleHandleW(nullptr), L"strings.bin", "strings", &lower, &lowerSize));
  // Equal pointers show that a null module means the program and that case is ignored in both name
  // and type.
  EXPECT_EQ(upper, lower);
  EXPECT_EQ(upperSize, lowerSize);
  // Comparing four bytes includes the literal's terminating zero.
  EXPECT_EQ(0, std::memcmp(upper, "Str", 4));
}

TEST(ResourceDataTest, MissingResourcesGiveNothing) {
  // Starts from non-empty values, so the checks prove that a failed lookup resets both outputs.
  const void* data = &data;
  size_t size = 7;
  EXPECT_FALSE(LoadResourceData(nullptr, L"NO.SUCH.RESOURCE", "STRINGS", &data, &size));
  EXPECT_EQ(nullptr, data);
  EXPECT_EQ(0u, size);
  EXPECT_FALSE(LoadResourceData(nullptr, L"STRINGS.BIN", "JSON", &data, &size));
  EXPECT_FALSE(LoadResourceData(nullptr, L"STRINGS.BIN", "\xff", &data, &size));  // not UTF-8
}

}  // namespace
}  // namespace ui
