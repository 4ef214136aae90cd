// Listing the files of a folder.
//
// Thread safety: free functions without shared state; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// True when `name` matches `pattern`, where "*" stands for any run of
// characters (none included) and "?" for exactly one; ASCII letters match
// ignoring case, as file names do on Windows ("*.UDL" matches "a.udl").
bool MatchesFilePattern(std::string_view name, std::string_view pattern);

// The names (without folder) of the regular files in `folder` that match
// `pattern`, sorted by name ignoring ASCII letter case (names equal but for
// case in byte order), so the order is the same on every call. Folders and
// other special entries are left out; a symbolic link counts as the file it
// points to. A missing or unreadable folder gives an empty list.
std::vector<std::string> ListFolderFiles(const std::string& folder, std::string_view pattern);

// True when `folder` holds a regular file named exactly `name` (a symbolic
// link counts as the file it points to), as ListFolderFiles would list it.
// A file found is not looked at again while a watch on it reports no
// change (see change_watch.h). Any thread may call.
bool FolderHasFile(const std::string& folder, const std::string& name);

}  // namespace platform
