/*
 * Implements the assignments and name lookups of Object over its member list. Searches are linear,
 * and both ways of adding a member search first to keep names unique.
 */
#include "contrib/cajun/json/object.h"

namespace json {

Object& Object::operator=(const Object& other) {
  // Copying first lets other lie inside this object, and leaves the members unchanged if the copy
  // throws.
  Members copy(other.members_);
  members_.swap(copy);
  return *this;
}

Object& Object::operator=(Object&& other) noexcept {
  // Take other's members out first: other may be destroyed with ours.
  Members taken(std::move(other.members_));
  // The old members are destroyed with taken on return.
  members_.swap(taken);
  return *this;
}

Object::iterator Object::Find(std::string_view name) {
  for (iterator it = members_.begin(); it != members_.end(); ++it) {
    if (it->name == name) return it;
  }
  return members_.end();
}

Object::const_iterator Object::Find(std::string_view name) const {
  for (const_iterator it = members_.begin(); it != members_.end(); ++it) {
    if (it->name == name) return it;
  }
  return members_.end();
}

Object::iterator Object::Insert(const Member& member, iterator where) {
  return Insert(Member(member), where);
}

Object::iterator Object::Insert(Member&& member, iterator where) {
  // Checked before the list is touched, so a throw changes nothing.
  if (Find(member.name) != End()) {
    throw Exception("Object member already exists: " + member.name);
  }
  return members_.insert(where, std::move(member));
}

UnknownElement& Object::FindOrInsert(std::string_view name) {
  iterator it = Find(name);
  if (it == End()) it = members_.insert(End(), Member(std::string(name)));
  return it->element;
}

}  // namespace json
