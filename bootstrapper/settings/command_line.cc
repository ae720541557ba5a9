/*
 * Turns --name=value arguments into typed variables and turns those variables back into arguments.
 * Parse finds each name among the known options, lets that option's formatter convert the text,
 * and enters the formatter into the given options on success. Rebuild formats the given options
 * from the current contents of their variables, so changes made after parsing show up. Formatters
 * hold raw pointers into the value block of their own table, which is why a copied table builds
 * new ones and takes over only the names given.
 */
#include "bootstrapper/settings/command_line.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "bootstrapper/base/main_log.h"
#include "core/string/regex.h"

namespace Bootstrapper {

InstallerCommandLine g_commandLine;

// Removes any number of quotes at each end without pairing them, and keeps inner ones: "a"b"
// becomes a"b. Text made only of quotes becomes empty.
std::string ArgumentFormatterBase::StripQuotes(const std::string& value) const {
  const size_t first = value.find_first_not_of(quotes_);
  if (first == std::string::npos) return std::string();
  const size_t last = value.find_last_not_of(quotes_);
  return value.substr(first, last - first + 1);
}

template <>
bool ArgumentFormatter<std::string>::Parse(const std::string& value) {
  std::string text = StripQuotes(value);
  if (text.empty()) return false;
  *value_ = std::move(text);
  return true;
}

// The value is written as it stands, blanks included; quotes that Parse removed are not put back.
template <>
void ArgumentFormatter<std::string>::Format(std::string& out) const {
  out = "--" + Name() + "=" + *value_;
}

template <>
bool ArgumentFormatter<int32_t>::Parse(const std::string& value) {
  const std::string text = StripQuotes(value);
  // strtoll would skip leading blanks and stop quietly at a bad character, so the text is checked
  // first: " 5", "5x" and a lone "+" all fail here.
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size()) return false;
  for (size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return false;
  // strtoll signals overflow through errno and does not clear it on success, so an old ERANGE
  // would reject a good number. 2147483648 fits a long long and is caught by the range comparison
  // instead.
  errno = 0;
  const long long n = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || n < INT32_MIN || n > INT32_MAX) return false;
  *value_ = static_cast<int32_t>(n);
  return true;
}

template <>
void ArgumentFormatter<int32_t>::Format(std::string& out) const {
  out = "--" + Name() + "=" + std::to_string(*value_);
}

template <>
bool ArgumentFormatter<bool>::Parse(const std::string& value) {
  // "--elevated=false" fails like "--elevated=1", so parsing can switch a bool on but never off.
  if (!StripQuotes(value).empty()) return false;
  *value_ = true;
  return true;
}

template <>
void ArgumentFormatter<bool>::Format(std::string& out) const {
  out = *value_ ? "--" + Name() : std::string();
}

// These instantiations must follow the specialisations above, and they supply the code that the
// header declares extern.
template class ArgumentFormatter<std::string>;
template class ArgumentFormatter<int32_t>;
template class ArgumentFormatter<bool>;

void CommandLine::Parse(const std::vector<std::string>& arguments) {
  // A name holds only lower-case letters, '_' and '-', so it ends at the first '=':
  // "--gamepath=a=b" has the value "a=b".
  const Korvath::String::Regex pattern("^--([a-z_-]+)(?:=(.*))?$");
  if (!pattern.IsValid()) {
    ZORV_LOG(GetMainLog(), zorv::log::kError) << "Failed to compile command line argument regex!";
    return;
  }
  for (const std::string& arg : arguments) {
    Korvath::String::RegexMatch match;
    if (!pattern.Match(arg, &match) || !match.Has(1)) {
      unparsed_.push_back(arg);
      continue;
    }
    const std::string name = match.Group(1);
    auto known = known_.find(name);
    if (known == known_.end()) {
      unparsed_.push_back(arg);
      continue;
    }
    ZORV_LOG(GetMainLog(), zorv::log::kDebug) << "Found known command line argument: " << name;
    const std::string value = match.Group(2);
    if (known->second->Parse(value)) {
      // The map keeps one entry per name, so a repeated option is rebuilt once, with its last good
      // value.
      given_[name] = known->second;
    } else {
      ZORV_LOG(GetMainLog(), zorv::log::kWarning) << "Failed to parse command line argument \""
                                                  << name << "\" with value \"" << value << "\"";
    }
  }
}

void CommandLine::Rebuild(std::vector<std::string>& out) const {
  for (const auto& option : given_) {
    std::string text;
    option.second->Format(text);
    // A bool that was given as false formats to nothing and is left out.
    if (!text.empty()) out.push_back(std::move(text));
  }
  out.insert(out.end(), unparsed_.begin(), unparsed_.end());
}

// Bypasses the checks of Parse, so an empty value is accepted and rebuilds as "--name=". The
// option must come from this table, or another table's variable is written.
void CommandLine::SetStringOption(const std::shared_ptr<ArgumentFormatter<std::string>>& option,
                                  const std::string& value) {
  *option->Value() = value;
  MarkGiven(option);
}

void CommandLine::SetBoolOption(const std::shared_ptr<ArgumentFormatter<bool>>& option,
                                bool value) {
  *option->Value() = value;
  MarkGiven(option);
}

void CommandLine::MarkGiven(const FormatterPtr& option) { given_[option->Name()] = option; }

// Needs the known options to be filled already, since a name not found there is skipped. It marks
// this table's own formatter because the other one points at the other table's variables.
void CommandLine::CopyGivenFrom(const CommandLine& other) {
  for (const auto& option : other.given_) {
    auto own = known_.find(option.first);
    if (own != known_.end()) given_[option.first] = own->second;
  }
  unparsed_ = other.unparsed_;
}

InstallerCommandLine::InstallerCommandLine() { BuildTable(); }

// The base class cannot be copied and starts empty. The values are copied first, then BuildTable
// binds new formatters to this object's options_.
InstallerCommandLine::InstallerCommandLine(const InstallerCommandLine& other)
    : CommandLine(), options_(other.options_) {
  BuildTable();
  CopyGivenFrom(other);
}

void InstallerCommandLine::BuildTable() {
  InstallerOptions& o = options_;
  Add("agentdir", &o.agentdir);
  Add("agenterror", &o.agenterror);
  Add("zorvdir", &o.zorvdir);
  Add("clientdir", &o.clientdir);
  Add("crashdelay", &o.crashdelay);
  Add("error", &o.error);
  Add("forceupdate", &o.forceupdate);
  Add("game", &o.game);
  Add("gamepath", &o.gamepath);
  // Bound to the same text as "locale" below, so the one parsed last sets the value for both
  // names.
  Add("lang", &o.locale);
  Add("patchurl", &o.patchurl);
  Add("setupdir", &o.setupdir);
  Add("selectlang", &o.selectlang);
  Add("transport", &o.transport);
  Add("launch", &o.launch);
  cmdver = Add("cmdver", &o.cmdver);
  elevated = Add("elevated", &o.elevated);
  latestversion = Add("latestversion", &o.latestversion);
  locale = Add("locale", &o.locale);
  mediadir = Add("mediadir", &o.mediadir);
  metadata = Add("metadata", &o.metadata);
  mfilurl = Add("mfilurl", &o.mfilurl);
  mode = Add("mode", &o.mode);
  processpath = Add("processpath", &o.processpath);
  region = Add("region", &o.region);
  session = Add("session", &o.session);
  tomepath = Add("tomepath", &o.tomepath);
}

void EscapeArgument(std::string& text) {
  const size_t end = text.find_last_not_of(" \t\\");
  // Text made only of trimmed characters has no last character to keep and is erased from the
  // start.
  text.erase(end == std::string::npos ? 0 : end + 1);
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\'' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  text.swap(out);
}

// Items are written raw, so the result is for reading and cannot be split back reliably.
void FormatArgumentList(std::ostream& out, const std::vector<std::string>& list) {
  out << '{';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out << ", ";
    out << '[' << i << "]=" << list[i];
  }
  out << '}';
}

}  // namespace Bootstrapper
