// Options of the form --name=value or --name: the parser and rebuilder, the
// typed option formatters, and the setup's own option table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Bootstrapper {

// One option of a command line, bound to a variable its owner holds.
class ArgumentFormatterBase {
 public:
  explicit ArgumentFormatterBase(std::string name) : name_(std::move(name)), quotes_("\"") {}
  virtual ~ArgumentFormatterBase() = default;
  // Stores the value text into the variable; false leaves it unchanged.
  virtual bool Parse(const std::string& value) = 0;
  // Writes the option's canonical argument into `out` (empty for a false bool).
  virtual void Format(std::string& out) const = 0;

  const std::string& Name() const { return name_; }

 protected:
  // The value without quote characters at either end.
  std::string StripQuotes(const std::string& value) const;

 private:
  std::string name_;
  std::string quotes_;
};

// An option over a variable of type T: a text, a 32-bit int or a bool.
template <typename T>
class ArgumentFormatter : public ArgumentFormatterBase {
 public:
  ArgumentFormatter(std::string name, T* value)
      : ArgumentFormatterBase(std::move(name)), value_(value) {}
  bool Parse(const std::string& value) override;
  void Format(std::string& out) const override;
  T* Value() const { return value_; }

 private:
  T* value_;
};

// text: the value without its quotes; an empty one fails. Formats --name=value.
template <>
bool ArgumentFormatter<std::string>::Parse(const std::string& value);
template <>
void ArgumentFormatter<std::string>::Format(std::string& out) const;
// int: a whole decimal number with an optional sign within 32 bits. Formats --name=n.
template <>
bool ArgumentFormatter<int32_t>::Parse(const std::string& value);
template <>
void ArgumentFormatter<int32_t>::Format(std::string& out) const;
// bool: only an empty value (after removing quotes) parses, as true. Formats
// --name when true and nothing when false.
template <>
bool ArgumentFormatter<bool>::Parse(const std::string& value);
template <>
void ArgumentFormatter<bool>::Format(std::string& out) const;

extern template class ArgumentFormatter<std::string>;
extern template class ArgumentFormatter<int32_t>;
extern template class ArgumentFormatter<bool>;

using FormatterPtr = std::shared_ptr<ArgumentFormatterBase>;

// A table of known options, the options given, and the arguments it did not
// understand. Built and parsed on one thread.
class CommandLine {
 public:
  virtual ~CommandLine() = default;

  // Parses normalised arguments. Never fails as a whole: unknown and non-option
  // arguments are kept as unparsed, a known option whose value does not parse
  // is logged and ignored.
  void Parse(const std::vector<std::string>& arguments);
  // Appends the given options in name order, then the unparsed arguments.
  void Rebuild(std::vector<std::string>& out) const;

  void SetStringOption(const std::shared_ptr<ArgumentFormatter<std::string>>& option,
                       const std::string& value);
  void SetBoolOption(const std::shared_ptr<ArgumentFormatter<bool>>& option, bool value);
  // Enters the option under its name into the given options.
  void MarkGiven(const FormatterPtr& option);

  bool IsGiven(const std::string& name) const { return given_.count(name) != 0; }
  const std::vector<std::string>& Unparsed() const { return unparsed_; }

 protected:
  CommandLine() = default;
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // Creates a formatter for `value` and enters it into the known options.
  template <typename T>
  std::shared_ptr<ArgumentFormatter<T>> Add(const char* name, T* value) {
    auto f = std::make_shared<ArgumentFormatter<T>>(name, value);
    known_[name] = f;
    return f;
  }
  // Marks given every option that `other` has given (by name), and copies its
  // unparsed arguments; used by copy construction of derived tables.
  void CopyGivenFrom(const CommandLine& other);

 private:
  std::map<std::string, FormatterPtr> known_;
  std::map<std::string, FormatterPtr> given_;
  std::vector<std::string> unparsed_;
};

// The values of the setup's options (lang and locale share one text).
struct InstallerOptions {
  std::string agentdir;
  int32_t agenterror = 0;
  std::string zorvdir;
  std::string clientdir;
  int32_t crashdelay = 0;
  int32_t error = 0;
  bool forceupdate = false;
  std::string game;
  std::string gamepath;
  std::string patchurl;
  std::string setupdir;
  bool selectlang = false;
  int32_t transport = 2;
  int32_t launch = 1;
  int32_t cmdver = 0;
  bool elevated = false;
  int32_t latestversion = 0;
  std::string locale;
  std::string mediadir;
  std::string metadata;
  std::string mfilurl;
  std::string mode;
  std::string processpath;
  std::string region;
  std::string session;
  std::string tomepath;
};

// The setup's option table over its own value block.
class InstallerCommandLine : public CommandLine {
 public:
  InstallerCommandLine();
  // A fresh table over the copy's own values, with the same values, the same
  // options given and the same unparsed arguments.
  InstallerCommandLine(const InstallerCommandLine& other);

  InstallerOptions& Options() { return options_; }
  const InstallerOptions& Options() const { return options_; }

  // Formatters kept for the options that restarts and launches set.
  std::shared_ptr<ArgumentFormatter<int32_t>> cmdver;
  std::shared_ptr<ArgumentFormatter<bool>> elevated;
  std::shared_ptr<ArgumentFormatter<int32_t>> latestversion;
  std::shared_ptr<ArgumentFormatter<std::string>> locale;
  std::shared_ptr<ArgumentFormatter<std::string>> mediadir;
  std::shared_ptr<ArgumentFormatter<std::string>> metadata;
  std::shared_ptr<ArgumentFormatter<std::string>> mfilurl;
  std::shared_ptr<ArgumentFormatter<std::string>> mode;
  std::shared_ptr<ArgumentFormatter<std::string>> processpath;
  std::shared_ptr<ArgumentFormatter<std::string>> region;
  std::shared_ptr<ArgumentFormatter<std::string>> session;
  std::shared_ptr<ArgumentFormatter<std::string>> tomepath;

 private:
  void BuildTable();
  InstallerOptions options_;
};

// The one command line of the process: complete before any thread starts,
// read-only afterwards.
extern InstallerCommandLine g_commandLine;

// Removes trailing blanks, tabs and backslashes, then puts a backslash before
// every ' and ". For values handed to the desktop application only; this is
// not the Windows quoting rule.
void EscapeArgument(std::string& text);

// The log form of an argument list: {[0]=a, [1]=b}; an empty list gives {}.
void FormatArgumentList(std::ostream& out, const std::vector<std::string>& list);

}  // namespace Bootstrapper
