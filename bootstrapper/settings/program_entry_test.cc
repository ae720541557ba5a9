/*
 * Checks how argument lists are split, trimmed and rejoined, mostly by passing literal lists whose
 * first element stands for the program name. The last test alone reads the real arguments of the
 * running process.
 */
#include "bootstrapper/settings/program_entry.h"

#include <gtest/gtest.h>

namespace Bootstrapper {
namespace {

using Args = std::vector<std::string>;

TEST(CollectArguments, SplitsAPackedElevatedCommandLine) {
  EXPECT_EQ((Args{"--elevated", "--locale=deDE", "--session=123"}),
            CollectArguments({"setup.exe", "--elevated --locale=deDE --session=123 --"}));
  // The split looks for "--" anywhere, even inside a value, so "ab--cd" ends the metadata at "ab"
  // and starts a new argument.
  EXPECT_EQ((Args{"--elevated", "--metadata=ab", "--cd"}),
            CollectArguments({"setup.exe", "--elevated --metadata=ab--cd"}));
  // The quote before "--mode" lands in the preceding piece, which trims down to "--" and is
  // dropped.
  EXPECT_EQ((Args{"--elevated", "--mode=launcher"}),
            CollectArguments({"setup.exe", "--elevated --  -- \"--mode = launcher\" --  "}));
}

TEST(CollectArguments, PackedTextAmongOtherArgumentsIsNotSplit) {
  EXPECT_EQ((Args{"--elevated --locale=deDE", "--x"}),
            CollectArguments({"setup.exe", "--elevated --locale=deDE", "--x"}));
  // Without the blank after "--elevated" the packed prefix does not match, so even a lone argument
  // stays whole.
  EXPECT_EQ((Args{"--elevated--locale=deDE"}),
            CollectArguments({"setup.exe", "--elevated--locale=deDE"}));
}

TEST(CollectArguments, NormalisesEveryArgumentAndKeepsEmptyOnes) {
  EXPECT_EQ((Args{"--mode=launcher", "", "--locale=deDE", "--a==b", "--x=in\"side"}),
            CollectArguments({"setup.exe", "\"--mode=launcher\"", "  \t", "--locale = \"deDE\"",
                              "--a==b", "--x=\"in\"side"}));
  EXPECT_TRUE(CollectArguments({"setup.exe"}).empty());
  EXPECT_TRUE(CollectArguments({}).empty());
}

TEST(NormalizeArgument, TrimsKeyAndValueSeparately) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{" --locale = \"deDE\" ", "--locale=deDE"},
               {"\f\v\"--x\"\r\n", "--x"},
               {"--a==b", "--a==b"},
               {"--a= =b", "--a==b"},
               {"=", "="},
               {"\"\"", ""}};
  for (const auto& c : cases) EXPECT_EQ(c.out, NormalizeArgument(c.in)) << c.in;
}

TEST(CollectArguments, ReadsThisProcessWithoutTheProgramName) {
  // The test program runs with GoogleTest's own arguments or none; the
  // program name never appears.
  for (const auto& arg : CollectArguments()) EXPECT_EQ(std::string::npos, arg.find(".exe")) << arg;
}

}  // namespace
}  // namespace Bootstrapper
