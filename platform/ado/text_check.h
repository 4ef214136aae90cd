// Text values on their way to an engine that checks their encoding.
//
// PostgreSQL refuses a text parameter that is not valid UTF-8 (or holds a
// NUL byte) with an error, where SQLite stores and compares the bytes as
// they are. Request values reach the database unchecked (a query string may
// hold any byte), so the PostgreSQL session passes such a value through
// TextForStrictEngine: each byte of an invalid sequence, and each NUL,
// becomes U+FFFD. A key typed that way then matches no stored key (which
// never holds U+FFFD), as on SQLite, instead of failing the page.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace platform::ado {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF) and holds no NUL byte.
bool IsCleanUtf8(std::string_view text);

// `text` itself when IsCleanUtf8, else a copy with every byte that is not
// part of a well-formed sequence, and every NUL, replaced by U+FFFD.
std::string TextForStrictEngine(std::string_view text);

}  // namespace platform::ado
