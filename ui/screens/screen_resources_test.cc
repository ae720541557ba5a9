/*
 * Checks that the five product screens are embedded, that an unknown name gives an empty text, and
 * that no interstitial screen exists.
 */
#include "ui/screens/screen_resources.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(ScreenResources, ScreensAreFoundByLowerCaseNames) {
  for (const char* name :
       {"screen.bootstrap", "screen.language", "screen.splash", "screen.install", "screen.error"})
    EXPECT_FALSE(LoadScreenJson(name).empty()) << name;
  EXPECT_TRUE(LoadScreenJson("screen.nothing").empty());
  EXPECT_FALSE(HasInterstitialScreen());
}

}  // namespace
}  // namespace ui
