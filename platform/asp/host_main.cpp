// orvel-host: serves the host pages of a site folder.
//
//   orvel-host [--port N] [--bind ADDR] [--site DIR] [--data DIR] [--threads N]
//
// The data folder (default: ORVELWEB_HOME) holds the registry file that
// names the component libraries.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/asp/host.h"
#include "platform/com/registry.h"
#include "platform/os/environment.h"

namespace {

platform::asp::HttpHost* g_host = nullptr;

void OnSignal(int) {
  if (g_host) g_host->Stop();
}

int Usage() {
  std::fprintf(stderr, "usage: orvel-host [--port N] [--bind ADDR] [--site DIR] [--data DIR] [--threads N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  platform::asp::HostOptions options;
  options.site_folder = "site";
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
  platform::asp::HttpHost host(options);
  std::string error;
  if (!host.Bind(&error)) {
    std::fprintf(stderr, "orvel-host: %s\n", error.c_str());
    return 1;
  }
  g_host = &host;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("Serving http://%s:%d/OrvelWebSQL.asp\n", options.bind_address.c_str(), host.port());
  std::fflush(stdout);
  return host.Run() ? 0 : 1;
}
