/*
 * Turns JSON text into an element tree in two passes. ScanRaw first cuts the whole text into
 * compact tokens that hold offsets, with separate storage for strings that contain escapes; then a
 * recursive descent over those tokens fills the caller's object in place. Scan stops after the
 * first pass and expands the tokens into values and locations. The text must stay alive
 * throughout, since tokens and most values refer to it. Line and column are worked out only for
 * Scan and for errors, and failures surface as ScanException or ParseException.
 */
#include "contrib/cajun/json/reader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <unordered_set>

namespace json {

namespace {

enum CharClass : unsigned char {
  kOther = 0,
  kSpace = 1,
  kNumber = 2,      // may continue a number token
  kStringStop = 3,  // ends a plain stretch of a string: quote or backslash
};

struct CharClasses {
  unsigned char of[256] = {};
  // Indexes go through unsigned char because a plain char may be signed, and a byte above 127
  // would then index before the table.
  constexpr CharClasses() {
    for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) of[static_cast<unsigned char>(c)] = kSpace;
    for (char c : {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '.', 'e', 'E', '-', '+'}) {
      of[static_cast<unsigned char>(c)] = kNumber;
    }
    of['"'] = kStringStop;
    of['\\'] = kStringStop;
  }
};
constexpr CharClasses kClasses;

inline unsigned char ClassOf(char c) { return kClasses.of[static_cast<unsigned char>(c)]; }

// A token's type by its first character.
struct TokenTypes {
  // Entries not set below are not consulted for scanned tokens: ScanRaw accepts a token only if it
  // starts with one of these characters.
  Reader::Token::Type of[256] = {};
  constexpr TokenTypes() {
    of['{'] = Reader::Token::TOKEN_OBJECT_BEGIN;
    of['}'] = Reader::Token::TOKEN_OBJECT_END;
    of['['] = Reader::Token::TOKEN_ARRAY_BEGIN;
    of[']'] = Reader::Token::TOKEN_ARRAY_END;
    of[','] = Reader::Token::TOKEN_NEXT_ELEMENT;
    of[':'] = Reader::Token::TOKEN_MEMBER_ASSIGN;
    of['"'] = Reader::Token::TOKEN_STRING;
    for (char c : {'-', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}) {
      of[static_cast<unsigned char>(c)] = Reader::Token::TOKEN_NUMBER;
    }
    of['t'] = Reader::Token::TOKEN_BOOLEAN;
    of['f'] = Reader::Token::TOKEN_BOOLEAN;
    of['n'] = Reader::Token::TOKEN_NULL;
  }
};
constexpr TokenTypes kTokenTypes;

// Objects with more members than this are checked for duplicate names
// through a hash set instead of a linear search.
constexpr size_t kIndexedObjectSize = 16;

// The value strtod gives for a number that from_chars finds out of range:
// infinity on overflow, zero on underflow, with the number's sign. The text
// is a whole, valid number here.
double OutOfRangeValue(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  size_t i = negative ? 1 : 0;
  // Decimal magnitude: the position of the first significant digit relative
  // to the decimal point, plus the exponent.
  long long magnitude = 0;
  // Only zeros before the first significant digit lower the magnitude, and only digits before the
  // point raise it. 123e400 gives 3 + 400 = 403, so infinity; 0.00012e-400 gives -3 - 400 = -403,
  // so zero.
  bool seenPoint = false, seenDigit = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    char c = text[i];
    if (c == '.') {
      seenPoint = true;
    } else if (!seenDigit && c == '0') {
      if (seenPoint) --magnitude;
    } else {
      seenDigit = true;
      if (!seenPoint) ++magnitude;
    }
  }
  if (i < text.size()) {
    long long exponent = 0;
    bool negativeExponent = false;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    for (; i < text.size(); ++i) {
      // Digits are ignored once the exponent reaches 100000000, so a very long exponent cannot
      // overflow; it stays at most 999999999.
      if (exponent < 100000000) exponent = exponent * 10 + (text[i] - '0');
    }
    magnitude += negativeExponent ? -exponent : exponent;
  }
  // The sign of the magnitude is enough, because from_chars has already found the number out of
  // range and it is therefore far from 1.
  double value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -value : value;
}

}  // namespace

// Walks the text from its start, which is affordable for a single error; Scan, which needs a
// location for each token, keeps a running one instead.
Reader::Location Reader::LocationAt(std::string_view text, uint32_t offset) {
  Location location;
  location.offset = offset;
  for (uint32_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++location.line;
      location.column = 0;
    } else {
      ++location.column;
    }
  }
  return location;
}

void Reader::ScanRaw(std::string_view text, ScanResult& result) {
  const char* p = text.data();
  const size_t n = text.size();
  // Typical documents have a token per 4 to 5 bytes; growing a large token
  // list costs more than reserving pages that stay untouched.
  result.tokens.reserve(n / 3 + 16);
  auto fail = [&](const std::string& message, size_t at) {
    throw ScanException(message, LocationAt(text, static_cast<uint32_t>(at)));
  };
  // A token's tail is either an end offset or an index marked with kUnescapedFlag, so offsets must
  // stay below the flag to be told apart.
  if (n >= kUnescapedFlag) throw ScanException("Text too long", Location());
  auto push = [&](size_t begin, size_t tail) {
    result.tokens.push_back(RawToken{static_cast<uint32_t>(begin), static_cast<uint32_t>(tail)});
  };
  // Reports the first character that differs, not the start of the word: "nulx" fails at its x.
  // What follows the word is not examined, so "truefalse" becomes two tokens and is left for the
  // parser to reject.
  auto matchWord = [&](size_t begin, std::string_view word) {
    for (size_t k = 0; k < word.size(); ++k) {
      if (begin + k >= n || p[begin + k] != word[k]) {
        fail("Expected string: " + std::string(word), begin + k);
      }
    }
  };

  size_t i = 0;
  for (;;) {
    while (i < n && ClassOf(p[i]) == kSpace) ++i;
    if (i == n) break;
    const size_t begin = i;
    switch (p[i]) {
      case '{':
      case '}':
      case '[':
      case ']':
      case ',':
      case ':':
        push(begin, ++i);
        break;
      case '"': {
        ++i;
        // Plain stretches are not copied; the token then refers to the text.
        size_t plainFrom = i;
        // Stays null until the first backslash. For a\nb the stretch "a" is copied at the
        // backslash, then the line feed is added, and "b" follows at the closing quote.
        std::string* unescaped = nullptr;
        for (;;) {
          while (i < n && ClassOf(p[i]) != kStringStop) ++i;
          if (i == n) fail("Expected string: \"", i);
          if (p[i] == '"') break;
          if (unescaped == nullptr) {
            result.unescaped.emplace_back();
            // Nothing else is added to result.unescaped until this string ends, so the pointer
            // stays valid while it is in use.
            unescaped = &result.unescaped.back().text;
          }
          unescaped->append(p + plainFrom, i - plainFrom);
          ++i;
          if (i == n) fail("Expected string: \"", i);
          char replacement;
          switch (p[i]) {
            case '"':
              replacement = '"';
              break;
            case '/':
              replacement = '/';
              break;
            case '\\':
              replacement = '\\';
              break;
            case 'b':
              replacement = '\b';
              break;
            case 'f':
              replacement = '\f';
              break;
            case 'n':
              replacement = '\n';
              break;
            case 'r':
              replacement = '\r';
              break;
            case 't':
              replacement = '\t';
              break;
            default:
              fail(std::string("Unrecognized escape sequence found in string: \\") + p[i], i);
          }
          unescaped->push_back(replacement);
          plainFrom = ++i;
        }
        ++i;
        if (unescaped == nullptr) {
          push(begin, i);
        } else {
          unescaped->append(p + plainFrom, i - 1 - plainFrom);
          // The end offset is stored beside the text because the token's tail is needed for the
          // index.
          result.unescaped.back().end = static_cast<uint32_t>(i);
          push(begin, (result.unescaped.size() - 1) | kUnescapedFlag);
        }
        break;
      }
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        // Takes any run of number characters without checking its form, so "1-2" is one token here
        // and ParseNumber refuses it.
        ++i;
        while (i < n && ClassOf(p[i]) == kNumber) ++i;
        push(begin, i);
        break;
      case 't':
        matchWord(begin, "true");
        i += 4;
        push(begin, i);
        break;
      case 'f':
        matchWord(begin, "false");
        i += 5;
        push(begin, i);
        break;
      case 'n':
        matchWord(begin, "null");
        i += 4;
        push(begin, i);
        break;
      default:
        fail(std::string("Unexpected character in stream: ") + p[i], i);
    }
  }
}

Reader::Tokens Reader::Scan(std::string_view text) {
  ScanResult scanned;
  ScanRaw(text, scanned);
  // Serves only to interpret the raw tokens; nothing is parsed with it.
  Reader reader(text, scanned);
  Tokens tokens;
  tokens.reserve(scanned.tokens.size());
  // Locations are counted in one walk over the text.
  Location at;
  // Only moves forward, so it must be asked for offsets in ascending order. The loop below does
  // so: begin, then end, token by token.
  auto advanceTo = [&](uint32_t offset) {
    for (; at.offset < offset; ++at.offset) {
      if (text[at.offset] == '\n') {
        ++at.line;
        at.column = 0;
      } else {
        ++at.column;
      }
    }
    return at;
  };
  for (const RawToken& raw : scanned.tokens) {
    Token token;
    token.type = reader.TypeOf(raw);
    token.value = std::string(reader.Value(raw));
    token.begin = advanceTo(raw.begin);
    token.end = advanceTo(reader.EndOf(raw));
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// Members are appended to object: any already there remain and count in the duplicate check. If
// parsing throws, what was read up to then stays in it.
void Reader::Read(std::string_view text, Object& object) {
  ScanResult scanned;
  ScanRaw(text, scanned);
  Reader reader(text, scanned);
  // The root goes straight to ParseObject, past the counting in Parse, so its level is counted
  // here.
  reader.depth_ = 1;
  reader.ParseObject(object);
  if (!reader.AtEnd()) {
    const RawToken& extra = reader.Peek();
    reader.Fail("Expected End of token stream; found " + std::string(reader.Value(extra)), extra);
  }
}

Reader::Token::Type Reader::TypeOf(const RawToken& token) const {
  return kTokenTypes.of[static_cast<unsigned char>(text_[token.begin])];
}

uint32_t Reader::EndOf(const RawToken& token) const {
  if (token.tail & kUnescapedFlag) return scanned_.unescaped[token.tail & ~kUnescapedFlag].end;
  return token.tail;
}

std::string_view Reader::Value(const RawToken& token) const {
  if (token.tail & kUnescapedFlag) return scanned_.unescaped[token.tail & ~kUnescapedFlag].text;
  if (TypeOf(token) != Token::TOKEN_STRING) {
    return text_.substr(token.begin, token.tail - token.begin);
  }
  // Drops both quotes: a token for "ab" with begin 5 and tail 9 gives the 2 characters from offset
  // 6.
  return text_.substr(token.begin + 1, token.tail - token.begin - 2);
}

// Moves unescaped text out instead of copying it, so an escaped token can be taken only once.
// EndOf still works afterwards, which the duplicate-name error in ParseObject relies on.
std::string Reader::TakeString(const RawToken& token) {
  if (token.tail & kUnescapedFlag) {
    return std::move(scanned_.unescaped[token.tail & ~kUnescapedFlag].text);
  }
  return std::string(Value(token));
}

void Reader::Fail(const std::string& message, const RawToken& token) const {
  throw ParseException(message, LocationAt(text_, token.begin), LocationAt(text_, EndOf(token)));
}

// No token is left to point at, so both locations are default ones.
void Reader::FailAtEnd(const char* message) const {
  throw ParseException(message, Location(), Location());
}

const Reader::RawToken& Reader::Expect(Token::Type type) {
  if (AtEnd()) FailAtEnd("Unexpected End of token stream");
  // The token is consumed before its type is checked; a mismatch throws, so the parse does not
  // resume from there.
  const RawToken& token = scanned_.tokens[next_++];
  if (TypeOf(token) != type) Fail("Unexpected token: " + std::string(Value(token)), token);
  return token;
}

void Reader::Parse(UnknownElement& element) {
  if (AtEnd()) FailAtEnd("Unexpected end of token stream");
  const RawToken& token = Peek();
  switch (TypeOf(token)) {
    case Token::TOKEN_OBJECT_BEGIN:
    case Token::TOKEN_ARRAY_BEGIN:
      // Each level is a recursive call, so this bounds the stack that deeply nested text can use.
      // The opening bracket is only peeked at, as ParseObject and ParseArray consume it
      // themselves.
      if (depth_ >= kMaxDepth) Fail("Maximum nesting depth exceeded", token);
      ++depth_;
      if (TypeOf(token) == Token::TOKEN_OBJECT_BEGIN) {
        ParseObject(element.ConvertToObject());
      } else {
        ParseArray(element.ConvertToArray());
      }
      --depth_;
      break;
    case Token::TOKEN_STRING:
      ++next_;
      ParseString(token, element);
      break;
    case Token::TOKEN_NUMBER:
      ++next_;
      ParseNumber(token, element);
      break;
    case Token::TOKEN_BOOLEAN:
      ++next_;
      // The scanner has matched the whole word, so a value other than "true" is "false".
      element = Boolean(Value(token) == "true");
      break;
    case Token::TOKEN_NULL:
      ++next_;
      element.ConvertToNull();
      break;
    default:
      Fail("Unexpected token: " + std::string(Value(token)), token);
  }
}

void Reader::ParseObject(Object& object) {
  Expect(Token::TOKEN_OBJECT_BEGIN);
  if (!AtEnd() && TypeOf(Peek()) != Token::TOKEN_OBJECT_END) {
    // The views point at names held in list nodes, which stay in place as members are appended.
    std::unordered_set<std::string_view> names;
    bool indexed = false;
    for (;;) {
      // A name is required after each comma, so {"a":1,} fails at the closing brace.
      const RawToken& nameToken = Expect(Token::TOKEN_STRING);
      Expect(Token::TOKEN_MEMBER_ASSIGN);
      // The value is parsed in place, in a member appended at the end; it
      // leaves again when its name turns out to be a duplicate.
      Object::iterator member =
          object.members_.emplace(object.members_.end(), TakeString(nameToken));
      Parse(member->element);

      if (!indexed && object.Size() > kIndexedObjectSize) {
        // With an object that started empty this runs at the 17th member and indexes the 16 before
        // it. The new member is left out so that its own insertion below shows whether the name
        // was taken.
        for (Object::iterator it = object.Begin(); it != member; ++it) names.insert(it->name);
        indexed = true;
      }
      // Find returns the first member with the name, so a result other than the new member means
      // an earlier one has it.
      bool duplicate =
          indexed ? !names.insert(member->name).second : object.Find(member->name) != member;
      if (duplicate) {
        // Built before the erase, which destroys the name.
        std::string message = "Duplicate object member token: " + member->name;
        object.members_.erase(member);
        Fail(message, nameToken);
      }

      if (AtEnd() || TypeOf(Peek()) != Token::TOKEN_NEXT_ELEMENT) break;
      ++next_;
    }
  }
  Expect(Token::TOKEN_OBJECT_END);
}

void Reader::ParseArray(Array& array) {
  Expect(Token::TOKEN_ARRAY_BEGIN);
  if (!AtEnd() && TypeOf(Peek()) != Token::TOKEN_ARRAY_END) {
    for (;;) {
      // Appends a null and parses into it. After a trailing comma, as in [1,], Parse meets the
      // bracket and fails.
      Parse(*array.Insert(UnknownElement()));
      if (AtEnd() || TypeOf(Peek()) != Token::TOKEN_NEXT_ELEMENT) break;
      ++next_;
    }
  }
  Expect(Token::TOKEN_ARRAY_END);
}

void Reader::ParseString(const RawToken& token, UnknownElement& element) {
  element = String(TakeString(token));
}

void Reader::ParseNumber(const RawToken& token, UnknownElement& element) {
  // from_chars converts as strtod does in the C locale, and never looks at
  // the process locale.
  std::string_view text = Value(token);
  double value = 0.0;
  // Whole numbers of up to 15 digits convert exactly by integer arithmetic,
  // which is much faster than the general conversion.
  const size_t sign = text[0] == '-' ? 1 : 0;
  if (text.size() > sign && text.size() - sign <= 15) {
    uint64_t whole = 0;
    size_t i = sign;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    // A point or exponent stops the loop early, so 2.9 goes on to the general conversion.
    if (i == text.size()) {
      value = static_cast<double>(whole);
      // The sign is applied to the double, not the integer, so -0 keeps its negative zero.
      element = Number(sign ? -value : value);
      return;
    }
  }
  std::from_chars_result result = std::from_chars(text.data(), text.data() + text.size(), value);
  // Conversion may succeed on a mere prefix: for "1-2" it stops at the second minus sign, so the
  // end pointer must be checked too.
  if (result.ec == std::errc::invalid_argument || result.ptr != text.data() + text.size()) {
    Fail("Unexpected character in NUMBER token: " + std::string(text), token);
  }
  // from_chars leaves value untouched in this case. 1e999 becomes infinity and -1e-999 becomes
  // negative zero.
  if (result.ec == std::errc::result_out_of_range) value = OutOfRangeValue(text);
  element = Number(value);
}

}  // namespace json
