/*
 * Turns a JSON tree into indented text by double dispatch: a container's Visit calls Accept on
 * each child, which comes back to the Visit of the child's kind. All of them append to the one
 * output string, and depth_ counts the containers open at that moment. A Visit writes no line end
 * after its value; the enclosing container adds the comma and the newline.
 */
#include "contrib/cajun/json/writer.h"

#include <charconv>
#include <cmath>

namespace json {

void Writer::Write(const Object& object, std::string& output) {
  Writer writer(output);
  writer.Visit(object);
}

void Writer::Indent() { output_.append(depth_, '\t'); }

void Writer::Visit(const Null&) { output_ += "null"; }

void Writer::Visit(const Boolean& value) { output_ += value.Value() ? "true" : "false"; }

void Writer::Visit(const String& value) {
  const std::string& text = value.Value();
  output_ += '"';
  // Start of the run not yet copied. For a"b the quote at index 1 flushes "a", writes the escape
  // and moves this to 2; the tail "b" is copied after the loop.
  size_t plainFrom = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* escape;
    switch (text[i]) {
      case '\b':
        escape = "\\b";
        break;
      case '\t':
        escape = "\\t";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\f':
        escape = "\\f";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      default:
        continue;
    }
    output_.append(text, plainFrom, i - plainFrom);
    output_ += escape;
    plainFrom = i + 1;
  }
  output_.append(text, plainFrom, std::string::npos);
  output_ += '"';
}

void Writer::Visit(const Number& value) {
  double number = value.Value();
  if (!std::isfinite(number)) {
    output_ += "null";
    return;
  }
  // The "%f" text of the largest double has 309 integer digits; to_chars
  // gives printf's exact rounding without looking at the locale.
  char buffer[330];
  // The longest text is a sign, 309 digits, the point and six decimals, 317 characters, so the
  // buffer is large enough for each finite double.
  std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, 6);
  output_.append(buffer, result.ptr);
}

void Writer::Visit(const Object& value) {
  if (value.Empty()) {
    output_ += "{}";
    return;
  }
  output_ += "{\n";
  ++depth_;
  // Counts down so that the last member gets no comma: with two members it goes to 1, comma, then
  // to 0, none.
  size_t left = value.Size();
  for (const Object::Member& member : value) {
    Indent();
    output_ += '"';
    output_ += member.name;
    output_ += "\" : ";
    member.element.Accept(*this);
    if (--left != 0) output_ += ',';
    output_ += '\n';
  }
  // Lowered before Indent so that the closing brace lines up with the line that opened the object.
  --depth_;
  Indent();
  output_ += '}';
}

void Writer::Visit(const Array& value) {
  if (value.Empty()) {
    output_ += "[]";
    return;
  }
  output_ += "[\n";
  ++depth_;
  size_t left = value.Size();
  for (const UnknownElement& element : value) {
    Indent();
    element.Accept(*this);
    if (--left != 0) output_ += ',';
    output_ += '\n';
  }
  --depth_;
  Indent();
  output_ += ']';
}

}  // namespace json
