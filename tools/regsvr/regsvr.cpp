// orvel-regsvr: registers a component library into the registry file of a
// data folder, or removes its entries again.
//
//   orvel-regsvr [-u] [--data DIR] LIBRARY
//   orvel-regsvr --help
//
// The data folder defaults to ORVELWEB_HOME; it must exist. The library's
// own DllRegisterServer / DllUnregisterServer do the work. Exit status: 0
// when it answered S_OK (and for --help); 1 when the data folder is not
// there, the library cannot be loaded or its entry failed; 2 on a usage
// error (no data folder given at all included).
#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Hresult = int32_t;
using EntryFn = Hresult (*)();

constexpr char kUsage[] =
    "usage: orvel-regsvr [-u] [--data DIR] LIBRARY\n"
    "       orvel-regsvr --help\n"
    "  registers the component library LIBRARY into DIR/registry.txt (-u: removes its entries)\n"
    "  --data DIR  the data folder (default: $ORVELWEB_HOME)\n"
    "environment: ORVELWEB_HOME  the data folder when --data is not given\n"
    "exit status: 0 done; 1 failed (the reason on stderr); 2 usage error\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  std::string data;
  std::string library;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "-u") {
      unregister = true;
    } else if (arg == "--data" && i + 1 < argc) {
      data = argv[++i];
    } else if (!arg.empty() && arg[0] != '-' && library.empty()) {
      library = arg;
    } else {
      return Usage();
    }
  }
  if (library.empty()) return Usage();
  if (data.empty()) {
    const char* home = std::getenv("ORVELWEB_HOME");
    if (!home || !*home) {
      std::fprintf(stderr, "orvel-regsvr: no data folder: give --data DIR or set ORVELWEB_HOME\n");
      return Usage();
    }
    data = home;
  } else if (::setenv("ORVELWEB_HOME", data.c_str(), 1) != 0) {
    // The library finds its data folder through ORVELWEB_HOME.
    std::perror("orvel-regsvr: setenv");
    return 1;
  }
  struct stat st {};
  if (::stat(data.c_str(), &st) != 0) {
    std::fprintf(stderr, "orvel-regsvr: data folder %s does not exist\n", data.c_str());
    return 1;
  }
  if (!S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "orvel-regsvr: data folder %s is not a folder\n", data.c_str());
    return 1;
  }
  char resolved[PATH_MAX];
  // A path (not a bare name) so that dlopen does not search the library path.
  std::string path = ::realpath(library.c_str(), resolved) ? std::string(resolved) : library;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "orvel-regsvr: cannot load %s: %s\n", path.c_str(), ::dlerror());
    return 1;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto fn = reinterpret_cast<EntryFn>(::dlsym(handle, entry));
  if (!fn) {
    std::fprintf(stderr, "orvel-regsvr: %s does not export %s\n", path.c_str(), entry);
    return 1;
  }
  Hresult hr = fn();
  if (hr != 0) {
    std::fprintf(stderr, "orvel-regsvr: %s failed with %08x\n", entry, static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("%s: %s succeeded\n", path.c_str(), entry);
  return 0;
}
