// Reads JSON text into an Object. The dialect: the top level is one object;
// strings know the escapes \" \/ \\ \b \f \n \r \t and no others (no \u);
// every other byte, control characters and UTF-8 included, is taken as it
// is; numbers are converted as strtod does in the C locale, whatever the
// process locale; member names are unique within an object; containers nest
// at most kMaxDepth deep.
//
// Every failure throws ScanException or ParseException (both json::Exception)
// with an English message and the position of the offending text. The
// functions keep no state between calls and may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contrib/cajun/json/elements.h"

namespace json {

class Reader {
 public:
  // The deepest nesting of objects and arrays accepted, the outermost object
  // counting as 1. It bounds the recursion of every operation on a tree read
  // by the reader.
  static constexpr uint32_t kMaxDepth = 128;

  // All counts start at 0. A newline raises the line and resets the column.
  struct Location {
    uint32_t line = 0;
    uint32_t column = 0;
    uint32_t offset = 0;
  };

  // The scanner's error, at the character it could not take (or the end of
  // the text).
  class ScanException : public Exception {
   public:
    ScanException(const std::string& message, const Location& location)
        : Exception(message), location(location) {}
    Location location;
  };

  // The parser's error, with the locations of the offending token; both are
  // all zero when the tokens ran out.
  class ParseException : public Exception {
   public:
    ParseException(const std::string& message, const Location& begin, const Location& end)
        : Exception(message), begin(begin), end(end) {}
    Location begin;
    Location end;
  };

  struct Token {
    enum Type : uint32_t {
      TOKEN_OBJECT_BEGIN,   // {
      TOKEN_OBJECT_END,     // }
      TOKEN_ARRAY_BEGIN,    // [
      TOKEN_ARRAY_END,      // ]
      TOKEN_NEXT_ELEMENT,   // ,
      TOKEN_MEMBER_ASSIGN,  // :
      TOKEN_STRING,         // value: the unescaped text
      TOKEN_NUMBER,         // value: the characters as written
      TOKEN_BOOLEAN,        // value: "true" or "false"
      TOKEN_NULL,           // value: "null"
    };
    Type type;
    std::string value;
    Location begin;
    Location end;
  };
  typedef std::vector<Token> Tokens;

  // Parses the text as one object and appends its members to `object` (a
  // name already present fails as a duplicate). Tokens after the object
  // fail. On an exception, `object` may hold the members read so far and is
  // to be discarded.
  static void Read(std::string_view text, Object& object);

  // Cuts the whole text into tokens; throws ScanException.
  static Tokens Scan(std::string_view text);

 private:
  // A token as the parser sees it, in 8 bytes: its begin offset (its first
  // character tells its type) and either its end offset or, with
  // kUnescapedFlag, the index of the unescaped text of a string that held
  // escapes.
  struct RawToken {
    uint32_t begin;
    uint32_t tail;
  };
  static constexpr uint32_t kUnescapedFlag = 0x80000000u;
  struct Unescaped {
    std::string text;
    uint32_t end;
  };
  struct ScanResult {
    std::vector<RawToken> tokens;
    std::vector<Unescaped> unescaped;
  };

  Reader(std::string_view text, ScanResult& scanned) : text_(text), scanned_(scanned) {}

  static void ScanRaw(std::string_view text, ScanResult& result);
  static Location LocationAt(std::string_view text, uint32_t offset);

  Token::Type TypeOf(const RawToken& token) const;
  uint32_t EndOf(const RawToken& token) const;
  std::string_view Value(const RawToken& token) const;
  // Takes the text of a string token out of the scan result.
  std::string TakeString(const RawToken& token);
  [[noreturn]] void Fail(const std::string& message, const RawToken& token) const;
  [[noreturn]] void FailAtEnd(const char* message) const;
  bool AtEnd() const { return next_ == scanned_.tokens.size(); }
  const RawToken& Peek() const { return scanned_.tokens[next_]; }
  const RawToken& Expect(Token::Type type);

  void Parse(UnknownElement& element);
  void ParseObject(Object& object);
  void ParseArray(Array& array);
  void ParseString(const RawToken& token, UnknownElement& element);
  void ParseNumber(const RawToken& token, UnknownElement& element);

  std::string_view text_;
  ScanResult& scanned_;
  size_t next_ = 0;
  uint32_t depth_ = 0;
};

}  // namespace json
