// Static descriptions of a type library: its interfaces with their members
// and dispids, and its coclasses. A component library keeps one such table;
// IDispatch, the class factories and registration are answered from it.
//
// Thread safety: the tables are constants; reading them is safe from any
// thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/interfaces.h"

namespace platform::com {

struct MemberInfo {
  std::string_view name;
  DISPID dispid;
  int arg_count;  // every argument is an interface pointer or a text
};

struct InterfaceInfo {
  std::string_view name;         // "IBondList"
  IID iid;
  std::string_view help_string;  // "Dispatch interface for BondList Object"
  std::span<const MemberInfo> members;  // in declaration order

  // The member named `name`, ignoring ASCII case, or null.
  const MemberInfo* FindMember(std::string_view name) const;
  const MemberInfo* FindMember(DISPID id) const;
};

struct CoClassInfo {
  std::string_view name;         // "BondList"
  CLSID clsid;
  std::string_view help_string;  // "BondList Object"
  const InterfaceInfo* default_interface;
};

struct TypeLibraryInfo {
  std::string_view name;  // "OrvelWebSQL_ASP"
  Guid libid;
  uint16_t major_version;
  uint16_t minor_version;
  uint32_t lcid;
  std::string_view help_string;
  std::span<const InterfaceInfo* const> interfaces;  // library order
  std::span<const CoClassInfo* const> coclasses;     // library order

  const CoClassInfo* FindCoClass(const CLSID& clsid) const;
  // The ProgID of a coclass: the library's name, a dot and the coclass name.
  std::string ProgId(const CoClassInfo& coclass) const;
  // "major.minor"
  std::string VersionText() const;
};

// ASCII case-insensitive equality, the rule for member names and ProgIDs.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace platform::com
