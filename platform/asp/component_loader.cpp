/*
 * Turns a ProgID into a new COM object by way of the registry file, a shared library and its class
 * factory. CreateObject holds mutex_ while RefreshRegistry and Library work on the registry and
 * library tables they share. It lets go before calling into the library, so a slow component does
 * not hold up other callers, and one that creates further objects does not deadlock.
 */
#include "platform/asp/component_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace platform::asp {

namespace {
using GetClassObjectFn = com::HRESULT (*)(const com::CLSID&, const com::IID&, void**);
}  // namespace

ComponentLoader::~ComponentLoader() {
  // Libraries stay mapped: objects or factories of theirs may still be
  // referenced by pages being torn down elsewhere, and unloading is not
  // needed for a process that is ending.
}

bool ComponentLoader::RefreshRegistry(std::string* error) {
  ChangeWatch& watch = ChangeWatch::Shared();
  // Until a first load succeeds the watch is not asked, and the file is read whatever its stamp.
  const ChangeWatch::Seen seen = loaded_ ? watch.Check(registry_mark_) : ChangeWatch::Seen::kUnknown;
  if (seen == ChangeWatch::Seen::kUnchanged) return true;
  // Taken before the stat, so a change after it shows in the mark.
  registry_mark_ = watch.Take(registry_path_);
  struct stat st {};
  long long stamp = 0;
  if (::stat(registry_path_.c_str(), &st) == 0) {
    // Size and inode join the modification time so that a file replaced within the same timestamp
    // will usually still differ. Size 100 and inode 5 add 135 to the nanoseconds.
    stamp = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec + st.st_size +
            static_cast<long long>(st.st_ino) * 7;
  }
  // A reported change is read even when the stamp looks the same.
  if (loaded_ && stamp == registry_stamp_ && seen != ChangeWatch::Seen::kChanged) return true;
  // Loading into a fresh registry keeps the previous one whole when the read fails.
  com::Registry reg;
  if (!com::Registry::Load(registry_path_, reg, error)) return false;
  registry_ = std::move(reg);
  registry_stamp_ = stamp;
  loaded_ = true;
  return true;
}

void* ComponentLoader::Library(const std::string& path, std::string* error) {
  auto it = libraries_.find(path);
  if (it != libraries_.end()) return it->second;
  // RTLD_NOW makes unresolved functions fail here and not in the middle of a page; RTLD_LOCAL
  // keeps the libraries' symbols, such as the entry point they all export, apart. A failed load is
  // not remembered, so the next call tries again.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    if (error) *error = "cannot load " + path + ": " + (why ? why : "unknown error");
    return nullptr;
  }
  libraries_.emplace(path, handle);
  return handle;
}

// out is written before any check, so it must not be null.
com::HRESULT ComponentLoader::CreateObject(const std::string& prog_id, com::IDispatch** out, std::string* error) {
  *out = nullptr;
  GetClassObjectFn get_class_object = nullptr;
  com::CLSID clsid;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!RefreshRegistry(error)) return com::E_FAIL;
    auto clsid_text = registry_.GetValue(prog_id + "\\Clsid");
    // A missing value and a malformed class id both end as not registered.
    auto parsed = clsid_text ? com::ParseGuid(*clsid_text) : std::nullopt;
    if (!parsed) {
      if (error) *error = "the class " + prog_id + " is not registered";
      return com::REGDB_E_CLASSNOTREG;
    }
    clsid = *parsed;
    auto path = registry_.GetValue("CLSID\\" + com::GuidToString(clsid) + "\\InprocServer32");
    if (!path || path->empty()) {
      if (error) *error = "the class " + prog_id + " names no library";
      return com::REGDB_E_CLASSNOTREG;
    }
    void* handle = Library(*path, error);
    if (!handle) return com::E_FAIL;
    get_class_object = reinterpret_cast<GetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
    if (!get_class_object) {
      if (error) *error = *path + " does not export DllGetClassObject";
      return com::E_FAIL;
    }
  }
  void* factory_ptr = nullptr;
  com::HRESULT hr = get_class_object(clsid, com::IID_IClassFactory, &factory_ptr);
  if (com::Failed(hr) || !factory_ptr) {
    if (error) *error = "no class factory for " + prog_id;
    // A success code without a pointer becomes E_FAIL, here and for the object below, so S_OK
    // comes only with an object.
    return com::Failed(hr) ? hr : com::E_FAIL;
  }
  auto* factory = static_cast<com::IClassFactory*>(factory_ptr);
  void* obj = nullptr;
  hr = factory->CreateInstance(nullptr, com::IID_IDispatch, &obj);
  // Released before the result is checked, so the factory is let go on both paths.
  factory->Release();
  if (com::Failed(hr) || !obj) {
    if (error) *error = "the class factory of " + prog_id + " made no object";
    return com::Failed(hr) ? hr : com::E_FAIL;
  }
  *out = static_cast<com::IDispatch*>(obj);
  return com::S_OK;
}

}  // namespace platform::asp
