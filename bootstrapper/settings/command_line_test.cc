/*
 * Checks the option table by parsing a list and then looking at the variables, the given marks,
 * the unparsed rest or the rebuilt list. The table tests each create their own
 * InstallerCommandLine, so they leave the process-wide one alone and do not depend on each other.
 * Parameterised cases cover the accepted and refused values of bool and int options. The last two
 * tests cover the escaping of a single argument and the log form of a list.
 */
#include "bootstrapper/settings/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/log_capture.h"

namespace Bootstrapper {
namespace {

using Args = std::vector<std::string>;

// Rebuild appends to its output, so starting from an empty list shows exactly what it wrote.
Args Rebuilt(const CommandLine& line) {
  Args out;
  line.Rebuild(out);
  return out;
}

// The non-zero defaults are not rebuilt, because only options marked as given are written.
TEST(CommandLine, DefaultsOfTheOptionTable) {
  InstallerCommandLine line;
  const InstallerOptions& o = line.Options();
  EXPECT_EQ(2, o.transport);
  EXPECT_EQ(1, o.launch);
  EXPECT_EQ(0, o.cmdver);
  EXPECT_FALSE(o.elevated);
  EXPECT_EQ("", o.locale);
  EXPECT_TRUE(Rebuilt(line).empty());
}

TEST(CommandLine, KnownOptionsAreLoggedAndStored) {
  TestSupport::LogCapture log;
  InstallerCommandLine line;
  line.Parse({"--mode=launcher", "--elevated", "--transport=1", "--gamepath=C:\\Games\\V"});
  EXPECT_EQ("launcher", line.Options().mode);
  EXPECT_TRUE(line.Options().elevated);
  EXPECT_EQ(1, line.Options().transport);
  EXPECT_EQ("C:\\Games\\V", line.Options().gamepath);
  EXPECT_TRUE(log.Contains("D [Main] Found known command line argument: mode"));
  EXPECT_TRUE(log.Contains("D [Main] Found known command line argument: gamepath"));
}

// For the bool test, parses is also the expected value of the option, since its default is false.
struct ValueCase {
  const char* argument;
  bool parses;
};

class BoolOption : public ::testing::TestWithParam<ValueCase> {};
TEST_P(BoolOption, AcceptsOnlyTheBareFlag) {
  TestSupport::LogCapture log;
  InstallerCommandLine line;
  line.Parse({GetParam().argument});
  EXPECT_EQ(GetParam().parses, line.Options().elevated);
  EXPECT_EQ(GetParam().parses, line.IsGiven("elevated"));
  // A known option with a bad value is dropped with a warning and does not move to the unparsed
  // arguments.
  EXPECT_TRUE(line.Unparsed().empty());
  if (!GetParam().parses) {
    // The warning quotes the text after the first '=', and each failing case has one.
    const std::string arg = GetParam().argument;
    EXPECT_TRUE(
        log.Contains("W [Main] Failed to parse command line argument \"elevated\" with value \"" +
                     arg.substr(arg.find('=') + 1) + "\""));
  }
}
INSTANTIATE_TEST_SUITE_P(Values, BoolOption,
                         ::testing::Values(ValueCase{"--elevated", true},
                                           ValueCase{"--elevated=", true},
                                           ValueCase{"--elevated=\"\"", true},
                                           ValueCase{"--elevated=1", false},
                                           ValueCase{"--elevated=true", false}));

// The result counts only when parses is true; otherwise the option must keep its default of 2.
struct IntCase {
  const char* value;
  bool parses;
  int32_t result;
};

class IntOption : public ::testing::TestWithParam<IntCase> {};
TEST_P(IntOption, AcceptsWholeDecimalNumbersInRange) {
  InstallerCommandLine line;
  line.Parse({std::string("--transport=") + GetParam().value});
  // No accepted case has the result 2, so a parsed value cannot be mistaken for the default.
  EXPECT_EQ(GetParam().parses ? GetParam().result : 2, line.Options().transport);
  EXPECT_EQ(GetParam().parses, line.IsGiven("transport"));
}
// The refused rows step one past each end of the 32-bit range and also beyond 64 bits, which takes
// a different path in the parser. The last two rows are the exact limits.
INSTANTIATE_TEST_SUITE_P(Values, IntOption,
                         ::testing::Values(IntCase{"abc", false, 0}, IntCase{"", false, 0},
                                           IntCase{"5x", false, 0}, IntCase{" 5", false, 0},
                                           IntCase{"+", false, 0}, IntCase{"2147483648", false, 0},
                                           IntCase{"-2147483649", false, 0},
                                           IntCase{"99999999999999999999", false, 0},
                                           IntCase{"-7", true, -7}, IntCase{"+7", true, 7},
                                           IntCase{"\"7\"", true, 7},
                                           IntCase{"2147483647", true, 2147483647},
                                           IntCase{"-2147483648", true, INT32_MIN}));

// A failed parse leaves both the variable and the earlier given mark alone.
TEST(CommandLine, BadSecondIntValueKeepsTheFirst) {
  InstallerCommandLine line;
  line.Parse({"--launch=0", "--launch=x"});
  EXPECT_EQ(0, line.Options().launch);
}

TEST(CommandLine, TextOptions) {
  InstallerCommandLine line;
  line.Parse({"--locale=deDE", "--locale=", "--session=\"abc\"", "--game=a", "--game=b"});
  EXPECT_EQ("deDE", line.Options().locale);  // the empty value failed
  EXPECT_EQ("abc", line.Options().session);  // quotes that reach the parser are stripped
  EXPECT_EQ("b", line.Options().game);       // the later one wins
}

// "--Locale" fails on its capital letter, "plain", "-x" and the empty text on the missing "--",
// while "--x=1" has the right form but an unknown name. Rebuilding moves "--mode" to the front
// although it came fifth.
TEST(CommandLine, UnknownAndMalformedArgumentsAreKeptInOrder) {
  InstallerCommandLine line;
  line.Parse({"--Locale=deDE", "plain", "-x", "--x=1", "--mode=setup", ""});
  EXPECT_EQ((Args{"--Locale=deDE", "plain", "-x", "--x=1", ""}), line.Unparsed());
  EXPECT_EQ((Args{"--mode=setup", "--Locale=deDE", "plain", "-x", "--x=1", ""}), Rebuilt(line));
}

// Both names are marked as given over one variable, so "--lang" is rebuilt with frFR and the
// earlier koKR is gone.
TEST(CommandLine, LangAndLocaleShareOneValue) {
  InstallerCommandLine line;
  line.Parse({"--lang=koKR", "--locale=frFR"});
  EXPECT_EQ("frFR", line.Options().locale);
  EXPECT_EQ((Args{"--lang=frFR", "--locale=frFR"}), Rebuilt(line));
}

// "--crashdelay=0" equals the default and is still written, because the given mark decides and not
// the value.
TEST(CommandLine, RebuildsGivenOptionsInNameOrderThenUnparsed) {
  InstallerCommandLine line;
  line.Parse({"--zorvdir=C:/D", "--crashdelay=0", "--x=1"});
  EXPECT_EQ((Args{"--crashdelay=0", "--zorvdir=C:/D", "--x=1"}), Rebuilt(line));
}

TEST(CommandLine, SetOptionsMarkThemGiven) {
  InstallerCommandLine line;
  // Marked as given but false, so it is missing from the rebuilt list below.
  line.SetBoolOption(line.elevated, false);
  line.SetStringOption(line.processpath, "C:\\Setup.exe");
  // Writing the variable directly leaves no mark, so MarkGiven must follow for the option to be
  // rebuilt.
  line.Options().cmdver = 1;
  line.MarkGiven(line.cmdver);
  EXPECT_TRUE(line.IsGiven("elevated"));
  EXPECT_EQ((Args{"--cmdver=1", "--processpath=C:\\Setup.exe"}), Rebuilt(line));
}

// Changes the copy by a direct write, a setter and a parse. If its formatters still pointed into
// the source, frFR and the new launch value would appear in the source's list.
TEST(CommandLine, CopyIsIndependentOfTheSource) {
  InstallerCommandLine source;
  source.Parse({"--locale=deDE", "--launch=0", "extra"});
  InstallerCommandLine copy(source);
  EXPECT_EQ(Rebuilt(source), Rebuilt(copy));

  copy.Options().cmdver = 1;
  copy.MarkGiven(copy.cmdver);
  copy.SetStringOption(copy.locale, "frFR");
  copy.Parse({"--launch=1"});
  EXPECT_EQ((Args{"--launch=0", "--locale=deDE", "extra"}), Rebuilt(source));
  EXPECT_EQ((Args{"--cmdver=1", "--launch=1", "--locale=frFR", "extra"}), Rebuilt(copy));
}

// The third input ends in a blank, a tab, a backslash and a blank, which are trimmed in any mix up
// to the "s". The last one consists of such characters alone and becomes empty.
TEST(EscapeArgument, TrimsTheEndAndEscapesQuotes) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"C:\\Games\\Voidmarch\\", "C:\\Games\\Voidmarch"},
               {"a\"b", "a\\\"b"},
               {"it's \t\\ ", "it\\'s"},
               {" \\", ""}};
  for (const auto& c : cases) {
    std::string s = c.in;
    EscapeArgument(s);
    EXPECT_EQ(c.out, s) << c.in;
  }
}

// The separator goes before every item but the first, so a list of two has one comma and an empty
// list none.
TEST(FormatArgumentList, WritesTheLogForm) {
  std::ostringstream empty, two;
  FormatArgumentList(empty, {});
  FormatArgumentList(two, {"--a", "b"});
  EXPECT_EQ("{}", empty.str());
  EXPECT_EQ("{[0]=--a, [1]=b}", two.str());
}

}  // namespace
}  // namespace Bootstrapper
