// orvel-host: serves the host pages of a site folder.
//
//   orvel-host [--port N] [--bind ADDR] [--site DIR] [--data DIR] [--threads N]
//              [--io-threads N] [--max-connections N] [--max-connections-per-address N]
//              [--access-log FILE]
//
// The data folder (default: ORVELWEB_HOME) holds the registry file that
// names the component libraries, and the documents served at "/docs/"
// (its folder "docs"). The access log goes to stdout unless --access-log
// names a file ("-" is stdout); errors go to stderr. SIGINT and SIGTERM
// stop the host once the requests it has read are answered.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/asp/host.h"
#include "platform/com/registry.h"
#include "platform/os/environment.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: orvel-host [--port N] [--bind ADDR] [--site DIR] [--data DIR] [--threads N]\n"
               "                  [--io-threads N] [--max-connections N] [--max-connections-per-address N]\n"
               "                  [--access-log FILE]\n");
  return 2;
}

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
  platform::asp::HostOptions options;
  options.site_folder = "site";
  options.access_log = "-";
  options.stop_on_signals = true;
  std::string data;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    if (arg == "--port") {
      options.port = std::atoi(value.c_str());
    } else if (arg == "--bind") {
      options.bind_address = value;
    } else if (arg == "--site") {
      options.site_folder = value;
    } else if (arg == "--data") {
      data = value;
    } else if (arg == "--threads") {
      options.threads = std::atoi(value.c_str());
    } else if (arg == "--io-threads") {
      options.io_threads = std::atoi(value.c_str());
    } else if (arg == "--max-connections") {
      options.max_connections = std::atoi(value.c_str());
    } else if (arg == "--max-connections-per-address") {
      options.max_connections_per_address = std::atoi(value.c_str());
    } else if (arg == "--access-log") {
      options.access_log = value;
    } else {
      return Usage();
    }
  }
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
  options.docs_folder = data + "/docs";
  RaiseDescriptorLimit();
  platform::asp::HttpHost host(options);
  std::string error;
  if (!host.Bind(&error)) {
    std::fprintf(stderr, "orvel-host: %s\n", error.c_str());
    return 1;
  }
  std::printf("Serving http://%s:%d/OrvelWebSQL.asp\n", options.bind_address.c_str(), host.port());
  std::fflush(stdout);
  return host.Run() ? 0 : 1;
}
