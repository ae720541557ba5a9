// A JSON object: members in insertion order with unique names.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>

#include "contrib/cajun/json/block_pool.h"
#include "contrib/cajun/json/unknown_element.h"

namespace json {

class Object {
 public:
  struct Member {
    Member(std::string memberName = std::string(), UnknownElement memberElement = UnknownElement())
        : name(std::move(memberName)), element(std::move(memberElement)) {}
    bool operator==(const Member& other) const {
      return name == other.name && element == other.element;
    }
    std::string name;
    UnknownElement element;
  };

  typedef std::list<Member, detail::PoolAllocator<Member>> Members;
  typedef Members::iterator iterator;
  typedef Members::const_iterator const_iterator;

  Object() = default;
  Object(const Object& other) = default;
  Object(Object&& other) noexcept = default;
  // Both are safe when `other` lies inside this object.
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;

  iterator Begin() { return members_.begin(); }
  iterator End() { return members_.end(); }
  const_iterator Begin() const { return members_.begin(); }
  const_iterator End() const { return members_.end(); }
  iterator begin() { return members_.begin(); }
  iterator end() { return members_.end(); }
  const_iterator begin() const { return members_.begin(); }
  const_iterator end() const { return members_.end(); }

  size_t Size() const { return members_.size(); }
  bool Empty() const { return members_.empty(); }
  void Clear() { members_.clear(); }

  // The first member with the name (a linear search), or End().
  iterator Find(std::string_view name);
  const_iterator Find(std::string_view name) const;

  // Inserts before `where` (at the end without it) and returns the new
  // member; throws json::Exception "Object member already exists: " + name
  // when the name is present.
  iterator Insert(const Member& member, iterator where);
  iterator Insert(const Member& member) { return Insert(member, End()); }
  iterator Insert(Member&& member, iterator where);
  iterator Insert(Member&& member) { return Insert(std::move(member), End()); }

  // The element of the named member, appending a null member when the name
  // is not present.
  UnknownElement& FindOrInsert(std::string_view name);

  // Same size and, in member order, equal names and elements.
  bool operator==(const Object& other) const { return members_ == other.members_; }
  bool operator!=(const Object& other) const { return !(*this == other); }

 private:
  friend class Reader;  // appends members it has already checked for duplicates
  Members members_;
};

}  // namespace json
