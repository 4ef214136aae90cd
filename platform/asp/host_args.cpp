/*
 * Turns the command line into host options and checks, before anything is served, that the folders
 * those options name can be read. Parsing is driven by two tables that pair an option's name with
 * the field it fills, so one loop handles them all and a new option is one more row. The folder
 * check is a separate step that parsing does not call; it needs the final paths, after any
 * defaults have been filled in. Both stop at the first problem and describe it through an error
 * pointer that may be null.
 */
#include "platform/asp/host_args.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <string_view>

namespace platform::asp {

namespace {

// A whole decimal number within [low, high], else nothing is stored.
bool ParseNumber(std::string_view text, long long low, long long high, long long& out) {
  long long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars takes a minus sign but no plus sign or leading space, and reports overflow in ec.
  // It stops at the first character that is no digit, so "80a" yields 80 with ptr short of end and
  // is refused.
  if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high) return false;
  out = value;
  return true;
}

}  // namespace

const char* HostUsage() {
  // The defaults here are plain text, not read from HostOptions: a changed default or a new option
  // must be written here too.
  return "usage: orvel-host [--port N] [--bind ADDR] [--site DIR] [--data DIR] [--threads N]\n"
         "                  [--io-threads N] [--max-connections N] [--max-connections-per-address N]\n"
         "                  [--access-log FILE] [--grace-seconds N] [--keep-alive-seconds N]\n"
         "       orvel-host --help\n"
         "  --port N        port to listen on (default 8080; 0: a free port)\n"
         "  --bind ADDR     address to listen on (default 127.0.0.1)\n"
         "  --site DIR      folder of the site's host pages (default: site)\n"
         "  --data DIR      data folder: registry.txt, Tavrin.ini, docs/ (default: $ORVELWEB_HOME)\n"
         "  --access-log FILE  access log, appended to (default \"-\": stdout)\n"
         "  --keep-alive-seconds N  how long a connection may stay idle between requests\n"
         "                  (default 2; behind a proxy, well above the proxy's own idle limit)\n"
         "environment: ORVELWEB_HOME  the data folder when --data is not given\n"
         "exit status: 0 stopped, every page answered; 1 could not serve (a folder missing or\n"
         "             unreadable, no registry, the port taken); 2 usage error;\n"
         "             3 stopped with pages still running when --grace-seconds had passed\n";
}

namespace {

// "" when `path` is a folder (or, with `folder` false, a file) the process
// may read; else what is wrong with it.
std::string ReadableProblem(const std::string& path, bool folder) {
  struct stat st {};
  // stat follows symbolic links, so a link to a folder counts as a folder.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "does not exist";
    return std::string("cannot be looked at: ") + std::strerror(errno);
  }
  if (folder && !S_ISDIR(st.st_mode)) return "is not a folder";
  if (!folder && !S_ISREG(st.st_mode)) return "is not a file";
  // A folder needs search permission (X_OK) besides R_OK, since without it the files inside cannot
  // be opened.
  if (::access(path.c_str(), folder ? (R_OK | X_OK) : R_OK) != 0) {
    return std::string("cannot be read: ") + std::strerror(errno);
  }
  return "";
}

}  // namespace

bool CheckHostFolders(const std::string& site, const std::string& data, const std::string& registry,
                      std::string* error) {
  struct Look {
    const char* what;
    const std::string& path;
    // The data folder comes before the registry, so that a missing data folder is reported as such
    // and not as a missing registry.
    bool folder;
  } const looks[] = {{"site folder", site, true}, {"data folder", data, true}, {"registry", registry, false}};
  for (const Look& l : looks) {
    std::string problem = ReadableProblem(l.path, l.folder);
    if (problem.empty()) continue;
    if (error) {
      *error = std::string(l.what) + " " + l.path + " " + problem;
      // The hint depends on the exact text ReadableProblem returns; rewording it there would drop
      // the hint.
      if (!l.folder && problem == "does not exist") *error += " (register the component library with orvel-regsvr)";
    }
    return false;
  }
  return true;
}

bool ParseHostArgs(int argc, const char* const* argv, HostCommandLine& line, std::string* error) {
  HostOptions& o = line.options;
  struct Number {
    const char* name;
    long long low;
    long long high;
    // The rows point into the caller's `line`, so values land there directly. Each range must fit
    // an int, as the parsed long long is narrowed when stored.
    int* field;
  } const numbers[] = {
      {"--port", 0, 65535, &o.port},
      {"--threads", 1, 4096, &o.threads},
      {"--io-threads", 0, 4096, &o.io_threads},
      {"--max-connections", 1, INT_MAX, &o.max_connections},
      {"--max-connections-per-address", 0, INT_MAX, &o.max_connections_per_address},
      {"--grace-seconds", 0, 86400, &o.stop_grace_seconds},
      {"--keep-alive-seconds", 1, 3600, &o.keep_alive_timeout_seconds},
  };
  struct Text {
    const char* name;
    std::string* field;
  } const texts[] = {
      {"--bind", &o.bind_address},
      {"--site", &o.site_folder},
      {"--data", &line.data},
      {"--access-log", &o.access_log},
  };
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after this, so a bad option later still fails the call.
      line.help = true;
      continue;
    }
    const Number* number = nullptr;
    const Text* text = nullptr;
    for (const auto& n : numbers) {
      if (arg == n.name) number = &n;
    }
    for (const auto& t : texts) {
      if (arg == t.name) text = &t;
    }
    if (!number && !text) return fail("unknown option '" + std::string(arg) + "'");
    if (i + 1 >= argc) return fail(std::string(arg) + " needs a value");
    // The next argument is taken whatever it looks like: "--site --help" names a folder "--help".
    // A repeated option overwrites its earlier value.
    const std::string_view value = argv[++i];
    if (text) {
      *text->field = std::string(value);
      continue;
    }
    long long parsed = 0;
    if (!ParseNumber(value, number->low, number->high, parsed)) {
      return fail(std::string(arg) + ": '" + std::string(value) + "' is not a whole number from " +
                  std::to_string(number->low) + " to " + std::to_string(number->high));
    }
    *number->field = static_cast<int>(parsed);
  }
  return true;
}

}  // namespace platform::asp
