// The command line of orvel-host (see host_main.cpp): each option takes one
// value; numbers are decimal with nothing after them and must lie in the
// option's range:
//   --port N                           0-65535 (0: a free port)
//   --threads N                        1-4096
//   --io-threads N                     0-4096 (0: one per core)
//   --max-connections N                1-2147483647
//   --max-connections-per-address N    0-2147483647 (0: no limit per address)
//   --grace-seconds N                  0-86400
//   --keep-alive-seconds N             1-3600 (the idle limit between requests)
// and --bind ADDR, --site DIR, --data DIR, --access-log FILE take any text.
// --help (or -h) takes none: the usage is printed and nothing else done.
//
// Thread safety: pure functions.
#pragma once

#include <string>

#include "platform/asp/host.h"

namespace platform::asp {

struct HostCommandLine {
  HostOptions options;  // holds the defaults before parsing
  std::string data;     // --data; "" when not given
  bool help = false;    // --help or -h was given
};

// Reads argv[1] to argv[argc - 1] into `line`. False, with `error` naming
// the option and what was wrong (an unknown option, a missing value, a
// number that is not one or is out of range), at the first bad option;
// `line` may then be partly changed.
bool ParseHostArgs(int argc, const char* const* argv, HostCommandLine& line, std::string* error);

// The usage text, ending with a newline: the options, the environment
// variable read and the exit statuses.
const char* HostUsage();

// Whether the host can serve from these folders: `site` and `data` are
// folders the process may read, and the registry file `registry` (in the
// data folder) exists and may be read. False, with `error` naming the
// folder or file and what is wrong with it ("site folder /srv/x does not
// exist"), at the first that fails.
bool CheckHostFolders(const std::string& site, const std::string& data, const std::string& registry,
                      std::string* error);

}  // namespace platform::asp
