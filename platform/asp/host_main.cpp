// orvel-host: serves the host pages of a site folder.
//
//   orvel-host [--port N] [--bind ADDR] [--site DIR] [--data DIR] [--threads N]
//              [--io-threads N] [--max-connections N] [--max-connections-per-address N]
//              [--access-log FILE] [--grace-seconds N]
//   orvel-host --help
//
// The data folder (default: ORVELWEB_HOME) holds the registry file that
// names the component libraries, and the documents served at "/docs/"
// (its folder "docs"), each only once the component library's gate
// (BondDiscDoc.GuardDocument) lets it. The access log goes to stdout unless --access-log
// names a file ("-" is stdout); errors go to stderr. A log that cannot be
// written (its reader gone, its disk full) is reported on stderr and
// serving goes on: SIGPIPE is ignored. SIGINT and SIGTERM stop the host:
// it accepts no more connections, and the pages it is running get
// --grace-seconds (default 10) to finish and be answered; a second signal
// ends it at once.
//
// Numbers are checked (see host_args.h): a bad, missing or unknown option
// is a usage error, exit status 2; --help prints the usage, status 0. The
// site folder, the data folder and its registry must be there and readable
// at start. Exit status 0: stopped with every page answered; 1: could not
// serve (a folder missing, no registry, the port taken); 3: stopped with pages
// still running when the grace had passed (their visitors got no answer),
// so that whoever stops the host (a service manager, a script) can tell.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/asp/host.h"
#include "platform/asp/host_args.h"
#include "platform/com/registry.h"
#include "platform/os/environment.h"

namespace {

constexpr int kExitPagesLeftRunning = 3;

// Every open connection holds a descriptor: the soft limit (often 1024) is
// raised to the hard one so the connection caps, not the descriptor limit,
// decide when a client is turned away.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A reader of the access log or of stderr that goes away must not end
  // the host: writes to it fail with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  platform::asp::HostCommandLine line;
  platform::asp::HostOptions& options = line.options;
  options.site_folder = "site";
  options.access_log = "-";
  options.stop_on_signals = true;
  std::string error;
  if (!platform::asp::ParseHostArgs(argc, argv, line, &error)) {
    std::fprintf(stderr, "orvel-host: %s\n%s", error.c_str(), platform::asp::HostUsage());
    return 2;
  }
  if (line.help) {
    std::fputs(platform::asp::HostUsage(), stdout);
    return 0;
  }
  std::string data = line.data;
  if (data.empty()) {
    auto home = platform::GetEnv("ORVELWEB_HOME");
    if (!home || home->empty()) {
      std::fprintf(stderr, "orvel-host: no data folder: give --data or set ORVELWEB_HOME\n");
      return 2;
    }
    data = *home;
  } else if (setenv("ORVELWEB_HOME", data.c_str(), 1) != 0) {
    // The components find the data folder through ORVELWEB_HOME.
    std::perror("orvel-host: setenv");
    return 1;
  }
  options.registry_path = platform::com::RegistryPathIn(data);
  // A typo in a service file would otherwise start a host that answers
  // every page 404 or 500 and looks healthy.
  if (!platform::asp::CheckHostFolders(options.site_folder, data, options.registry_path, &error)) {
    std::fprintf(stderr, "orvel-host: %s\n", error.c_str());
    return 1;
  }
  options.docs_folder = data + "/docs";
  // The site's documents page decides who may read a document: in Secure
  // Mode only a login that may see the document's issue.
  options.docs_gate_prog_id = "OrvelWebSQL_ASP.BondDiscDoc";
  options.docs_gate_method = "GuardDocument";
  RaiseDescriptorLimit();
  platform::asp::HttpHost host(options);
  if (!host.Bind(&error)) {
    std::fprintf(stderr, "orvel-host: %s\n", error.c_str());
    return 1;
  }
  std::printf("Serving http://%s:%d/OrvelWebSQL.asp\n", options.bind_address.c_str(), host.port());
  std::fflush(stdout);
  const int status = host.Run() ? 0 : 1;
  if (host.pages_left_running()) {
    // The stop's grace passed with pages still running on their threads:
    // end without running the process's destructors under them.
    std::fflush(stdout);
    std::_Exit(kExitPagesLeftRunning);
  }
  return status;
}
