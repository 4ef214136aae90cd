// Data Link files (<alias>.UDL): the text file that names the database
// behind an alias.
//
// Format: UTF-16LE with a byte-order mark, or UTF-8 (with or without a
// byte-order mark). Lines that start with "[" (the "[oledb]" header) or ";"
// (comments) and blank lines are skipped; the other lines, joined, are the
// initialisation string: "key=value" pairs separated by ";". Keys are
// compared without regard to letter case and trimmed; a value may be
// enclosed in double or single quotes (the quote doubled inside stands for
// itself), which lets it hold ";" or blanks at its ends.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::ado {

struct DataLink {
  // The pairs in file order; keys as written.
  std::vector<std::pair<std::string, std::string>> properties;

  // The value of `key` (letter case ignored; the last one wins), or nullopt.
  std::optional<std::string> Get(std::string_view key) const;
};

// Parses the bytes of a Data Link file. Fails (DatabaseError) on a
// malformed pair or an unterminated quote; the message never repeats a value.
DataLink ParseDataLink(std::string_view bytes);

// Reads and parses the Data Link file at `path`. Fails (DatabaseError) when
// it cannot be read, naming the file.
DataLink ReadDataLinkFile(const std::string& path);

}  // namespace platform::ado
