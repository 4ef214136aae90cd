// The exports of the component library: the four entry points a COM host
// looks for. They are the library's only visible symbols.
#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pages/server/server.h"
#include "platform/com/registry.h"
#include "platform/os/error_lines.h"

// C linkage keeps the names unmangled, so a host can look them up by name; default visibility
// exports them even from a build that hides symbols.
#define ORVEL_EXPORT extern "C" __attribute__((visibility("default")))

using platform::com::HRESULT;

// Declared ahead because ModulePath takes the address of DllRegisterServer before its definition;
// the definitions below keep the linkage and visibility given here.
ORVEL_EXPORT HRESULT DllGetClassObject(const platform::com::CLSID& clsid, const platform::com::IID& iid, void** out);
ORVEL_EXPORT HRESULT DllCanUnloadNow();
ORVEL_EXPORT HRESULT DllRegisterServer();
ORVEL_EXPORT HRESULT DllUnregisterServer();

namespace {

// The full path of this library, as registration records it.
std::string ModulePath() {
  Dl_info info{};
  // dladdr finds the loaded library that contains the given address; it returns 0 on failure, and
  // the empty path then makes DllRegisterServer fail.
  if (::dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) == 0 || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  // Links and relative parts are resolved so that the recorded path does not depend on the working
  // directory; otherwise the loader's own name is used unchanged.
  if (::realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}

HRESULT Report(HRESULT hr, const char* what, const std::string& error) {
  if (platform::com::Failed(hr)) platform::WriteErrorLine("OrvelWebSQL_ASP: " + std::string(what) + " failed: " + error + "\n");
  return hr;
}

}  // namespace

HRESULT DllGetClassObject(const platform::com::CLSID& clsid, const platform::com::IID& iid, void** out) {
  return OrvelComServer().GetClassObject(clsid, iid, out);
}

HRESULT DllCanUnloadNow() { return OrvelComServer().CanUnloadNow(); }

HRESULT DllRegisterServer() {
  auto registry = platform::com::DefaultRegistryPath();
  if (!registry) return Report(platform::com::E_FAIL, "registration", "ORVELWEB_HOME is not set");
  std::string module = ModulePath();
  if (module.empty()) return Report(platform::com::E_FAIL, "registration", "the library's path is unknown");
  std::string error;
  // Report takes the text by reference, so it reads what RegisterServer stored there, whichever
  // argument is evaluated first.
  return Report(OrvelComServer().RegisterServer(*registry, module, &error), "registration", error);
}

HRESULT DllUnregisterServer() {
  auto registry = platform::com::DefaultRegistryPath();
  if (!registry) return Report(platform::com::E_FAIL, "unregistration", "ORVELWEB_HOME is not set");
  std::string error;
  return Report(OrvelComServer().UnregisterServer(*registry, &error), "unregistration", error);
}
