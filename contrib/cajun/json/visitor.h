// Visitors over the six kinds of JSON value. The order of the Visit
// operations is part of the interface: Null, Boolean, String, Number, Object,
// Array.
#pragma once

#include <string>

namespace json {

template <typename DataTypeT>
class TrivialType_T;
typedef TrivialType_T<bool> Boolean;
typedef TrivialType_T<std::string> String;
typedef TrivialType_T<double> Number;
class Null;
class Object;
class Array;

class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual void Visit(Null& value) = 0;
  virtual void Visit(Boolean& value) = 0;
  virtual void Visit(String& value) = 0;
  virtual void Visit(Number& value) = 0;
  virtual void Visit(Object& value) = 0;
  virtual void Visit(Array& value) = 0;
};

class ConstVisitor {
 public:
  virtual ~ConstVisitor() = default;
  virtual void Visit(const Null& value) = 0;
  virtual void Visit(const Boolean& value) = 0;
  virtual void Visit(const String& value) = 0;
  virtual void Visit(const Number& value) = 0;
  virtual void Visit(const Object& value) = 0;
  virtual void Visit(const Array& value) = 0;
};

}  // namespace json
