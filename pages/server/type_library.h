// The type library OrvelWebSQL_ASP: twenty dual interfaces, each with
// OnStartPage (dispid 201), OnEndPage (202) and its page methods (203 on),
// and their coclasses, with the fixed ids, names and help strings. IDispatch,
// the class factories and registration are answered from this table.
//
// Thread safety: constant tables, readable from any thread.
#pragma once

#include <string_view>

#include "platform/com/type_info.h"

inline constexpr platform::com::DISPID kDispIdOnStartPage = 201;
inline constexpr platform::com::DISPID kDispIdOnEndPage = 202;
inline constexpr platform::com::DISPID kDispIdFirstPageMethod = 203;

const platform::com::TypeLibraryInfo& OrvelTypeLibrary();

// The coclass named `name` ("Production"); throws std::logic_error for a
// name the library lacks.
const platform::com::CoClassInfo& OrvelCoClass(std::string_view name);
