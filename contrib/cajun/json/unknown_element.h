// JSON values: the trivial kinds (string, number, boolean), null, and
// `UnknownElement`, which holds one value of any kind. Objects and arrays
// are in object.h and array.h; elements.h includes all of them.
//
// Elements have value semantics: copying clones the whole tree. Trees read
// by the reader are at most Reader::kMaxDepth containers deep, which bounds
// the recursion of copying, comparing, destroying and writing them.
// An element is not safe for concurrent use while any thread modifies it.
#pragma once

#include <string>
#include <utility>

#include "contrib/cajun/json/exception.h"
#include "contrib/cajun/json/visitor.h"

namespace json {

// One value of a trivial type, converting to and from it.
template <typename DataTypeT>
class TrivialType_T {
 public:
  TrivialType_T(DataTypeT value = DataTypeT()) : value_(std::move(value)) {}

  operator DataTypeT&() { return value_; }
  operator const DataTypeT&() const { return value_; }
  DataTypeT& Value() { return value_; }
  const DataTypeT& Value() const { return value_; }

  // Plain == of the values, so a NaN number is not equal to itself.
  bool operator==(const TrivialType_T& other) const { return value_ == other.value_; }
  bool operator!=(const TrivialType_T& other) const { return !(*this == other); }

 private:
  DataTypeT value_;
};

class Null {
 public:
  bool operator==(const Null&) const { return true; }
  bool operator!=(const Null&) const { return false; }
};

class UnknownElement {
 public:
  // Holds a null.
  UnknownElement();
  UnknownElement(const UnknownElement& other);
  // Leaves `other` holding a null.
  UnknownElement(UnknownElement&& other) noexcept;
  UnknownElement(const Object& object);
  UnknownElement(Object&& object);
  UnknownElement(const Array& array);
  UnknownElement(Array&& array);
  UnknownElement(const Number& number);
  UnknownElement(const Boolean& boolean);
  UnknownElement(const String& string);
  UnknownElement(String&& string);
  UnknownElement(const Null& null);
  ~UnknownElement();

  // Both are safe when `other` is this element or lies inside it: the new
  // value is taken before the old one is destroyed.
  UnknownElement& operator=(const UnknownElement& other);
  UnknownElement& operator=(UnknownElement&& other) noexcept;

  // The held value; throws json::Exception "Bad cast" when it is of another
  // kind. The reference stays valid until the element is changed.
  const Object& CastToObject() const;
  const Array& CastToArray() const;
  const String& CastToString() const;
  const Number& CastToNumber() const;
  const Boolean& CastToBoolean() const;

  // The held value; when it is of another kind it is first replaced by a
  // default value of the wanted kind ({}, [], "", 0.0, false, null).
  Object& ConvertToObject();
  Array& ConvertToArray();
  String& ConvertToString();
  Number& ConvertToNumber();
  Boolean& ConvertToBoolean();
  Null& ConvertToNull();

  bool IsObject() const;
  bool IsArray() const;
  bool IsString() const;
  bool IsNumber() const;
  bool IsBoolean() const;

  // Same kind and equal value; objects compare their members in order.
  bool operator==(const UnknownElement& other) const;
  bool operator!=(const UnknownElement& other) const { return !(*this == other); }

  void Accept(Visitor& visitor);
  void Accept(ConstVisitor& visitor) const;

  class Imp;
  template <typename ElementTypeT>
  class Imp_T;
  template <typename ElementTypeT>
  class CastVisitor_T;
  template <typename ElementTypeT>
  class ConstCastVisitor_T;

 private:
  template <typename ElementTypeT>
  const ElementTypeT& CastTo() const;
  template <typename ElementTypeT>
  ElementTypeT& ConvertTo();
  template <typename ElementTypeT>
  bool Is() const;

  Imp* imp_;  // owned, never null; the shared null holder is not deleted
};

}  // namespace json
