/*
 * Looks up members and coclasses in the constant type library tables and builds ProgID and version
 * texts from them. The searches are linear, answer the first match in table order and answer null
 * when there is none. Results point into the tables, so the caller does not own them.
 */
#include "platform/com/type_info.h"

namespace platform::com {

namespace {
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Different lengths settle the answer and keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

const MemberInfo* InterfaceInfo::FindMember(std::string_view wanted) const {
  for (const auto& m : members) {
    if (EqualsIgnoreCase(m.name, wanted)) return &m;
  }
  return nullptr;
}

const MemberInfo* InterfaceInfo::FindMember(DISPID id) const {
  for (const auto& m : members) {
    if (m.dispid == id) return &m;
  }
  return nullptr;
}

const CoClassInfo* TypeLibraryInfo::FindCoClass(const CLSID& clsid) const {
  for (const CoClassInfo* c : coclasses) {
    if (c->clsid == clsid) return c;
  }
  return nullptr;
}

std::string TypeLibraryInfo::ProgId(const CoClassInfo& coclass) const {
  return std::string(name) + "." + std::string(coclass.name);
}

std::string TypeLibraryInfo::VersionText() const {
  return std::to_string(major_version) + "." + std::to_string(minor_version);
}

}  // namespace platform::com
