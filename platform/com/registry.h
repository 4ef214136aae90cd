// The component registry: the classes root of a registry (class ids,
// ProgIDs, type libraries, interfaces) kept as a text file in the data
// folder. Keys are paths joined by "\" ("CLSID\{...}\InprocServer32") and
// compare ignoring ASCII case, like registry keys; each key holds named
// text values, the default value under the name "".
//
// File form (one entry a line): "[key]" opens a key, then `@="value"` for
// the default value and `"name"="value"` for a named one; in quoted texts
// "\\", "\"", "\n" and "\r" stand for themselves. Lines starting with ";" are
// comments.
//
// Thread safety: a Registry object is a plain value. UpdateRegistryFile
// serialises writers of one file across processes with a lock file and
// replaces the file atomically, so readers see the old or the new file,
// never half of one.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::com {

struct IgnoreCaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

class Registry {
 public:
  // Reads `path`; a missing file is an empty registry. False (with `error`
  // set) when the file cannot be read or is malformed; `out` is then
  // unchanged.
  static bool Load(const std::string& path, Registry& out, std::string* error);
  // Writes the registry to `path` through a temporary file and a rename.
  bool Save(const std::string& path, std::string* error) const;

  // Creates the key when needed. Keys and names must not hold control
  // characters or "]"; such a call is refused with false.
  bool SetValue(std::string_view key, std::string_view name, std::string_view value);
  std::optional<std::string> GetValue(std::string_view key, std::string_view name = "") const;
  bool HasKey(std::string_view key) const;
  // Removes the key, its values and every key below it.
  void DeleteTree(std::string_view key);
  // The full paths of the keys directly or indirectly below `key`.
  std::vector<std::string> KeysBelow(std::string_view key) const;

  std::string ToText() const;
  static bool FromText(std::string_view text, Registry& out, std::string* error);

 private:
  using Values = std::map<std::string, std::string, IgnoreCaseLess>;
  std::map<std::string, Values, IgnoreCaseLess> keys_;
};

// Loads the file at `path`, applies `edit` and saves the result, holding an
// exclusive lock on "<path>.lock" meanwhile. `edit` answers false to give up
// without saving. False with `error` set when reading, editing or writing
// fails; the file is then unchanged.
bool UpdateRegistryFile(const std::string& path, const std::function<bool(Registry&)>& edit, std::string* error);

// The registry file of the data folder named by ORVELWEB_HOME
// ("<folder>/registry.txt"), or nullopt when the variable is not set.
std::optional<std::string> DefaultRegistryPath();
// The registry file of a given data folder.
std::string RegistryPathIn(const std::string& data_folder);

}  // namespace platform::com
