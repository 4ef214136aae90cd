// Loads a component library with dlopen and finds its four exports.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "platform/com/interfaces.h"

namespace testing_support {

// Every function pointer is filled in by the constructor, so an object that exists can be called
// without checking any of them for null.
struct ComponentLibrary {
  using GetClassObjectFn = platform::com::HRESULT (*)(const platform::com::CLSID&, const platform::com::IID&, void**);
  using NoArgFn = platform::com::HRESULT (*)();

  void* handle = nullptr;
  GetClassObjectFn DllGetClassObject = nullptr;
  NoArgFn DllCanUnloadNow = nullptr;
  NoArgFn DllRegisterServer = nullptr;
  NoArgFn DllUnregisterServer = nullptr;

  // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a later call.
  // RTLD_LOCAL keeps the library's symbols out of the global scope, so they are looked up through
  // `handle`.
  explicit ComponentLibrary(const std::string& path) {
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw std::runtime_error(std::string("dlopen failed: ") + ::dlerror());
    DllGetClassObject = reinterpret_cast<GetClassObjectFn>(Find("DllGetClassObject"));
    DllCanUnloadNow = reinterpret_cast<NoArgFn>(Find("DllCanUnloadNow"));
    DllRegisterServer = reinterpret_cast<NoArgFn>(Find("DllRegisterServer"));
    DllUnregisterServer = reinterpret_cast<NoArgFn>(Find("DllUnregisterServer"));
  }
  // Needs `handle` to be set already. A null address counts as a missing export, and the exception
  // names it.
  void* Find(const char* name) {
    void* p = ::dlsym(handle, name);
    if (!p) throw std::runtime_error(std::string("missing export ") + name);
    return p;
  }

  // A new object of `clsid` as IDispatch, or null.
  platform::com::IDispatch* Create(const platform::com::CLSID& clsid) {
    void* f = nullptr;
    if (DllGetClassObject(clsid, platform::com::IID_IClassFactory, &f) != platform::com::S_OK) return nullptr;
    auto* factory = static_cast<platform::com::IClassFactory*>(f);
    void* obj = nullptr;
    factory->CreateInstance(nullptr, platform::com::IID_IDispatch, &obj);
    // The factory is needed only for this one creation. The object carries a reference of its own,
    // which the caller must release.
    factory->Release();
    return static_cast<platform::com::IDispatch*>(obj);
  }
};

}  // namespace testing_support
