// A JSON array: elements in order.
#pragma once

#include <cstddef>
#include <deque>

#include "contrib/cajun/json/block_pool.h"
#include "contrib/cajun/json/unknown_element.h"

namespace json {

class Array {
 public:
  typedef std::deque<UnknownElement, detail::PoolAllocator<UnknownElement>> Elements;
  typedef Elements::iterator iterator;
  typedef Elements::const_iterator const_iterator;

  Array() = default;
  Array(const Array& other) = default;
  Array(Array&& other) = default;
  // Both are safe when `other` lies inside this array.
  Array& operator=(const Array& other);
  Array& operator=(Array&& other);

  iterator Begin() { return elements_.begin(); }
  iterator End() { return elements_.end(); }
  const_iterator Begin() const { return elements_.begin(); }
  const_iterator End() const { return elements_.end(); }
  iterator begin() { return elements_.begin(); }
  iterator end() { return elements_.end(); }
  const_iterator begin() const { return elements_.begin(); }
  const_iterator end() const { return elements_.end(); }

  size_t Size() const { return elements_.size(); }
  bool Empty() const { return elements_.empty(); }
  void Clear() { elements_.clear(); }

  // Appends the element and returns its position.
  iterator Insert(const UnknownElement& element);
  iterator Insert(UnknownElement&& element);

  // Throws json::Exception "Array index out of range" when index >= Size().
  UnknownElement& operator[](size_t index);
  const UnknownElement& operator[](size_t index) const;

  bool operator==(const Array& other) const { return elements_ == other.elements_; }
  bool operator!=(const Array& other) const { return !(*this == other); }

 private:
  Elements elements_;
};

}  // namespace json
