/*
 * Assignment builds the new elements aside and swaps them in, insertion appends at the back, and
 * indexing is checked.
 */
#include "contrib/cajun/json/array.h"

namespace json {

Array& Array::operator=(const Array& other) {
  // If copying throws, this array is unchanged.
  Elements copy(other.elements_);
  elements_.swap(copy);
  return *this;
}

Array& Array::operator=(Array&& other) {
  // Take other's elements out first: other may be destroyed with ours.
  Elements taken(std::move(other.elements_));
  elements_.swap(taken);
  return *this;
}

Array::iterator Array::Insert(const UnknownElement& element) {
  return Insert(UnknownElement(element));
}

Array::iterator Array::Insert(UnknownElement&& element) {
  elements_.push_back(std::move(element));
  // Appending invalidates earlier iterators of the deque, but not references to its elements.
  return elements_.end() - 1;
}

UnknownElement& Array::operator[](size_t index) {
  // An empty array throws even for index 0.
  if (index >= elements_.size()) throw Exception("Array index out of range");
  return elements_[index];
}

const UnknownElement& Array::operator[](size_t index) const {
  if (index >= elements_.size()) throw Exception("Array index out of range");
  return elements_[index];
}

}  // namespace json
