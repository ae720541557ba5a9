/*
 * Stores one JSON value of any kind behind a pointer to a holder, and gives copying, moving,
 * comparing, casting and converting on top of it. The element does not record its kind: to learn
 * it, a cast visitor is sent to the holder, which calls the Visit for the type it has, and only
 * the matching one yields an address. An element owns its holder alone, except that null elements
 * share a single one. The pointer is set at all times, also after a move, so the methods use it
 * without a check.
 */
#include "contrib/cajun/json/unknown_element.h"

#include <type_traits>

#include "contrib/cajun/json/array.h"
#include "contrib/cajun/json/block_pool.h"
#include "contrib/cajun/json/object.h"

namespace json {

// What an element needs from its value without knowing the type. Clone returns a holder that the
// caller owns and gives up through Release.
class UnknownElement::Imp {
 public:
  Imp() = default;
  virtual ~Imp() = default;
  virtual Imp* Clone() const = 0;
  virtual bool Compare(const Imp& other) const = 0;
  virtual void Accept(Visitor& visitor) = 0;
  virtual void Accept(ConstVisitor& visitor) const = 0;

  static void* operator new(size_t size) { return detail::AllocateBlock(size); }
  // Because the destructor is virtual, the size passed here is that of the actual holder, the same
  // one operator new was given. The pool gets its block back under the right size only as long as
  // that holds.
  static void operator delete(void* block, size_t size) { detail::FreeBlock(block, size); }
};

// Only the Visit for ElementTypeT stores the address; the others leave the
// pointer null.
template <typename ElementTypeT>
class UnknownElement::CastVisitor_T : public Visitor {
 public:
  ElementTypeT* element = nullptr;

  void Visit(Null& value) override { Store(value); }
  void Visit(Boolean& value) override { Store(value); }
  void Visit(String& value) override { Store(value); }
  void Visit(Number& value) override { Store(value); }
  void Visit(Object& value) override { Store(value); }
  void Visit(Array& value) override { Store(value); }

 private:
  template <typename VisitedT>
  void Store(VisitedT& value) {
    // The test has to be made at compile time: for the other types the assignment would not
    // compile, as their address does not convert to ElementTypeT*.
    if constexpr (std::is_same_v<VisitedT, ElementTypeT>) element = &value;
  }
};

// The counterpart for const access, needed because a const holder accepts only a ConstVisitor.
// CastTo, Is and Compare use it.
template <typename ElementTypeT>
class UnknownElement::ConstCastVisitor_T : public ConstVisitor {
 public:
  const ElementTypeT* element = nullptr;

  void Visit(const Null& value) override { Store(value); }
  void Visit(const Boolean& value) override { Store(value); }
  void Visit(const String& value) override { Store(value); }
  void Visit(const Number& value) override { Store(value); }
  void Visit(const Object& value) override { Store(value); }
  void Visit(const Array& value) override { Store(value); }

 private:
  template <typename VisitedT>
  void Store(const VisitedT& value) {
    if constexpr (std::is_same_v<VisitedT, ElementTypeT>) element = &value;
  }
};

// The holder for one concrete type. The value lies inside the holder, so references handed out by
// casts last only as long as the holder does.
template <typename ElementTypeT>
class UnknownElement::Imp_T final : public UnknownElement::Imp {
 public:
  Imp_T() = default;
  explicit Imp_T(const ElementTypeT& element) : element_(element) {}
  explicit Imp_T(ElementTypeT&& element) : element_(std::move(element)) {}

  Imp* Clone() const override;
  // Asks the other holder for a value of this holder's own type. Another kind leaves the pointer
  // null and compares unequal without an exception: the number 1 and the string "1" differ.
  bool Compare(const Imp& other) const override {
    ConstCastVisitor_T<ElementTypeT> cast;
    other.Accept(cast);
    return cast.element != nullptr && *cast.element == element_;
  }
  void Accept(Visitor& visitor) override { visitor.Visit(element_); }
  void Accept(ConstVisitor& visitor) const override { visitor.Visit(element_); }

 private:
  ElementTypeT element_;
};

namespace {

// Every null element shares one holder, so that default construction,
// moves and null copies allocate nothing; a null has no state, so sharing it
// is invisible. It is made on first use, whichever static object of the
// program asks first, and never destroyed, so it stays valid during exit.
UnknownElement::Imp* SharedNull() {
  static UnknownElement::Imp* const shared = new UnknownElement::Imp_T<Null>();
  return shared;
}

// Every holder must be given up through here. Deleting the shared one would leave all null
// elements of the program with a dangling pointer.
inline void Release(UnknownElement::Imp* imp) {
  if (imp != SharedNull()) delete imp;
}

}  // namespace

// Copies through the element type's own copy constructor, so that type decides how nested values
// are copied.
template <typename ElementTypeT>
UnknownElement::Imp* UnknownElement::Imp_T<ElementTypeT>::Clone() const {
  return new Imp_T<ElementTypeT>(element_);
}

// Keeps copies of a null on the shared holder; the general version would allocate one for each
// copy.
template <>
UnknownElement::Imp* UnknownElement::Imp_T<Null>::Clone() const {
  return SharedNull();
}

UnknownElement::UnknownElement() : imp_(SharedNull()) {}
UnknownElement::UnknownElement(const UnknownElement& other) : imp_(other.imp_->Clone()) {}
// The source becomes a null element, not an empty shell, so it can still be read, assigned and
// destroyed. Being noexcept lets std::vector move elements when it grows instead of cloning them.
UnknownElement::UnknownElement(UnknownElement&& other) noexcept : imp_(other.imp_) {
  other.imp_ = SharedNull();
}
// The const reference forms copy the value into a new holder; the rvalue forms move it in, which
// spares copying the contents of objects, arrays and strings.
UnknownElement::UnknownElement(const Object& object) : imp_(new Imp_T<Object>(object)) {}
UnknownElement::UnknownElement(Object&& object) : imp_(new Imp_T<Object>(std::move(object))) {}
UnknownElement::UnknownElement(const Array& array) : imp_(new Imp_T<Array>(array)) {}
UnknownElement::UnknownElement(Array&& array) : imp_(new Imp_T<Array>(std::move(array))) {}
UnknownElement::UnknownElement(const Number& number) : imp_(new Imp_T<Number>(number)) {}
UnknownElement::UnknownElement(const Boolean& boolean) : imp_(new Imp_T<Boolean>(boolean)) {}
UnknownElement::UnknownElement(const String& string) : imp_(new Imp_T<String>(string)) {}
UnknownElement::UnknownElement(String&& string) : imp_(new Imp_T<String>(std::move(string))) {}
UnknownElement::UnknownElement(const Null&) : imp_(SharedNull()) {}

UnknownElement::~UnknownElement() { Release(imp_); }

// If cloning throws, the element still has its old value, since nothing was released yet.
UnknownElement& UnknownElement::operator=(const UnknownElement& other) {
  // Clone first: `other` may be this element or a part of its value.
  Imp* copy = other.imp_->Clone();
  Release(imp_);
  imp_ = copy;
  return *this;
}

UnknownElement& UnknownElement::operator=(UnknownElement&& other) noexcept {
  // Take `other`'s value before the old one goes, which may contain `other`.
  Imp* taken = other.imp_;
  other.imp_ = SharedNull();
  // When an element is moved onto itself, the line above the last has already put the shared null
  // into this same field. Then old is the shared null, the value returns through taken, and
  // nothing is lost.
  Imp* old = imp_;
  imp_ = taken;
  if (old != taken) Release(old);
  return *this;
}

// Strict access: the kind must match exactly, or it throws, and the element is not changed. The
// reference dies when the element is converted, assigned or destroyed.
template <typename ElementTypeT>
const ElementTypeT& UnknownElement::CastTo() const {
  ConstCastVisitor_T<ElementTypeT> cast;
  imp_->Accept(cast);
  if (cast.element == nullptr) throw Exception("Bad cast");
  return *cast.element;
}

// Makes the element the wanted kind. A value already of that kind is kept; any other is thrown
// away, not translated: a string "5" converted to a number gives a default Number, not 5.
// References into the old value are invalid afterwards.
template <typename ElementTypeT>
ElementTypeT& UnknownElement::ConvertTo() {
  CastVisitor_T<ElementTypeT> cast;
  imp_->Accept(cast);
  if (cast.element == nullptr) {
    // Allocated before the old holder is released, so an exception leaves the element as it was.
    Imp* fresh;
    if constexpr (std::is_same_v<ElementTypeT, Null>) {
      fresh = SharedNull();
    } else {
      fresh = new Imp_T<ElementTypeT>();
    }
    Release(imp_);
    imp_ = fresh;
    // The first visit found no match, so a second one fetches the address inside the new holder.
    // This time the type fits and the pointer is set.
    imp_->Accept(cast);
  }
  return *cast.element;
}

// The same visit as in CastTo, but a mismatch is an answer here and not an error.
template <typename ElementTypeT>
bool UnknownElement::Is() const {
  ConstCastVisitor_T<ElementTypeT> cast;
  imp_->Accept(cast);
  return cast.element != nullptr;
}

// Plain functions for each kind, so that callers need neither the templates nor the holder types,
// which are defined only here.
const Object& UnknownElement::CastToObject() const { return CastTo<Object>(); }
const Array& UnknownElement::CastToArray() const { return CastTo<Array>(); }
const String& UnknownElement::CastToString() const { return CastTo<String>(); }
const Number& UnknownElement::CastToNumber() const { return CastTo<Number>(); }
const Boolean& UnknownElement::CastToBoolean() const { return CastTo<Boolean>(); }

Object& UnknownElement::ConvertToObject() { return ConvertTo<Object>(); }
Array& UnknownElement::ConvertToArray() { return ConvertTo<Array>(); }
String& UnknownElement::ConvertToString() { return ConvertTo<String>(); }
Number& UnknownElement::ConvertToNumber() { return ConvertTo<Number>(); }
Boolean& UnknownElement::ConvertToBoolean() { return ConvertTo<Boolean>(); }
Null& UnknownElement::ConvertToNull() { return ConvertTo<Null>(); }

bool UnknownElement::IsObject() const { return Is<Object>(); }
bool UnknownElement::IsArray() const { return Is<Array>(); }
bool UnknownElement::IsString() const { return Is<String>(); }
bool UnknownElement::IsNumber() const { return Is<Number>(); }
bool UnknownElement::IsBoolean() const { return Is<Boolean>(); }

// Two virtual calls settle the comparison: this holder fixes the type, then the other one is
// visited to see whether it has the same.
bool UnknownElement::operator==(const UnknownElement& other) const {
  return imp_->Compare(*other.imp_);
}

// The mutable form hands the visitor a reference into the holder, so changes made by the visitor
// are changes to this element.
void UnknownElement::Accept(Visitor& visitor) { imp_->Accept(visitor); }
void UnknownElement::Accept(ConstVisitor& visitor) const { imp_->Accept(visitor); }

}  // namespace json
