// orvel-regsvr: registers a component library into the registry file of a
// data folder, or removes its entries again.
//
//   orvel-regsvr [-u] [--data DIR] LIBRARY
//
// The data folder defaults to ORVELWEB_HOME. The library's own
// DllRegisterServer / DllUnregisterServer do the work; the exit code is 0
// when it answered S_OK.
#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Hresult = int32_t;
using EntryFn = Hresult (*)();

int Usage() {
  std::fprintf(stderr, "usage: orvel-regsvr [-u] [--data DIR] LIBRARY\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  std::string data;
  std::string library;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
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
  // The library finds its data folder through ORVELWEB_HOME.
  if (!data.empty() && ::setenv("ORVELWEB_HOME", data.c_str(), 1) != 0) {
    std::perror("orvel-regsvr: setenv");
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
