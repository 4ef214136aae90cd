/*
 * Hands out class factories by class id, creates automation objects through them, and writes or
 * removes the registry entries that describe them. A client gets a factory from GetClassObject,
 * CreateInstance runs that factory's creator, and the new object answers IDispatch from its
 * coclass description and passes calls on to InvokeMember. Factories and objects report to their
 * ComServer, whose counts decide CanUnloadNow. Factories must be added before any other call,
 * because the list is walked without a lock, and the server must outlive the objects, which hold a
 * reference to it.
 */
#include "platform/com/server.h"

#include <string_view>

namespace platform::com {

namespace {

// The proxy/stub class of automation-compatible interfaces.
constexpr std::string_view kAutomationProxyStub = "{00020424-0000-0000-C000-000000000046}";

// The folder part of a path: "/a/b.so" gives "/a", "/b.so" gives "/" and a bare "b.so" gives ".".
std::string Dir(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string ClassKey(const CoClassInfo& c) { return "CLSID\\" + GuidToString(c.clsid); }
std::string TypeLibKey(const TypeLibraryInfo& lib) { return "TypeLib\\" + GuidToString(lib.libid); }
std::string InterfaceKey(const InterfaceInfo& i) { return "Interface\\" + GuidToString(i.iid); }

}  // namespace

// ---- ClassFactory ----------------------------------------------------------

HRESULT ClassFactory::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IClassFactory) {
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// Two counts move together: the factory's own, which supplies the return value, and the server's
// total over all factories, which CanUnloadNow reads.
uint32_t ClassFactory::AddRef() {
  server_.FactoryReferenced();
  return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t ClassFactory::Release() {
  // The server owns the factory; a release only gives back an outside
  // reference.
  server_.FactoryReleased();
  return refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, const IID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  IDispatch* obj = nullptr;
  // No exception may cross the interface, so whatever the creator throws becomes a result code
  // here.
  try {
    obj = create_(server_, coclass_);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
  if (!obj) return E_UNEXPECTED;
  // An AutoObject starts with a count of 1. When the query succeeds the count goes to 2 and the
  // release leaves 1 for the caller; when it fails, the release takes it to 0 and frees the
  // object.
  HRESULT hr = obj->QueryInterface(iid, out);
  obj->Release();  // the creator's reference; *out holds its own on success
  return hr;
}

HRESULT ClassFactory::LockServer(bool lock) {
  if (lock) {
    server_.Lock();
  } else {
    server_.Unlock();
  }
  return S_OK;
}

// ---- ComServer -------------------------------------------------------------

void ComServer::AddFactory(const CoClassInfo& coclass, ClassFactory::Creator create) {
  factories_.push_back(std::make_unique<ClassFactory>(*this, coclass, std::move(create)));
}

HRESULT ComServer::GetClassObject(const CLSID& clsid, const IID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (const auto& f : factories_) {
    if (f->coclass().clsid == clsid) return f->QueryInterface(iid, out);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// An object, a server lock or an outside factory reference is enough to keep the library loaded.
// The counts are read one after another, so the answer describes only the moment of the call.
HRESULT ComServer::CanUnloadNow() const {
  bool idle = objects_.load(std::memory_order_acquire) == 0 && locks_.load(std::memory_order_acquire) == 0 &&
              factory_refs_.load(std::memory_order_acquire) == 0;
  return idle ? S_OK : S_FALSE;
}

HRESULT ComServer::RegisterServer(const std::string& registry_path, const std::string& module_path,
                                  std::string* error) {
  const TypeLibraryInfo& lib = library_;
  bool ok = UpdateRegistryFile(
      registry_path,
      [&](Registry& reg) {
        // Collects the outcome of every SetValue. One refused key or name makes the edit answer
        // false, and UpdateRegistryFile then saves nothing, so a partial registration never
        // reaches the file.
        bool good = true;
        const std::string libid = GuidToString(lib.libid);
        const std::string version = lib.VersionText();
        for (const auto& f : factories_) {
          const CoClassInfo& c = f->coclass();
          const std::string key = ClassKey(c);
          const std::string prog_id = lib.ProgId(c);
          const std::string clsid = GuidToString(c.clsid);
          good &= reg.SetValue(key, "", c.help_string);
          good &= reg.SetValue(key + "\\InprocServer32", "", module_path);
          good &= reg.SetValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
          good &= reg.SetValue(key + "\\ProgID", "", prog_id);
          good &= reg.SetValue(key + "\\TypeLib", "", libid);
          good &= reg.SetValue(key + "\\Version", "", version);
          good &= reg.SetValue(prog_id, "", c.help_string);
          good &= reg.SetValue(prog_id + "\\Clsid", "", clsid);
        }
        // The version is a key level of its own, so several versions can stand side by side:
        // version 1.0 goes under "TypeLib\{libid}\1.0".
        const std::string tl = TypeLibKey(lib) + "\\" + version;
        good &= reg.SetValue(tl, "", lib.help_string);
        good &= reg.SetValue(tl + "\\0\\linux", "", module_path);
        good &= reg.SetValue(tl + "\\FLAGS", "", "0");
        good &= reg.SetValue(tl + "\\HELPDIR", "", Dir(module_path));
        for (const InterfaceInfo* i : lib.interfaces) {
          const std::string key = InterfaceKey(*i);
          good &= reg.SetValue(key, "", i->name);
          good &= reg.SetValue(key + "\\ProxyStubClsid32", "", kAutomationProxyStub);
          good &= reg.SetValue(key + "\\TypeLib", "", libid);
          good &= reg.SetValue(key + "\\TypeLib", "Version", version);
        }
        return good;
      },
      error);
  return ok ? S_OK : E_FAIL;
}

HRESULT ComServer::UnregisterServer(const std::string& registry_path, std::string* error) {
  const TypeLibraryInfo& lib = library_;
  bool ok = UpdateRegistryFile(
      registry_path,
      [&](Registry& reg) {
        for (const auto& f : factories_) {
          reg.DeleteTree(ClassKey(f->coclass()));
          reg.DeleteTree(lib.ProgId(f->coclass()));
        }
        // Only this version's subtree is removed at first. The key above it goes too once nothing
        // is left below it and it has no default value; with 1.0 removed and 2.0 still present, it
        // stays.
        const std::string tl = TypeLibKey(lib);
        reg.DeleteTree(tl + "\\" + lib.VersionText());
        // Other versions of the library may still be registered.
        if (!reg.HasKey(tl) || (reg.KeysBelow(tl).empty() && !reg.GetValue(tl).has_value())) reg.DeleteTree(tl);
        for (const InterfaceInfo* i : lib.interfaces) reg.DeleteTree(InterfaceKey(*i));
        return true;
      },
      error);
  return ok ? S_OK : E_FAIL;
}

// ---- AutoObject ------------------------------------------------------------

AutoObject::AutoObject(ComServer& server, const CoClassInfo& coclass)
    : server_(server), coclass_(coclass), prog_id_(server.library().ProgId(coclass)) {
  // Paired with the destructor, so that CanUnloadNow answers S_FALSE for as long as this object
  // lives.
  server_.ObjectCreated();
}

AutoObject::~AutoObject() { server_.ObjectDestroyed(); }

HRESULT AutoObject::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_POINTER;
  // All three ids get the same pointer, as members of the default interface are called through
  // Invoke rather than through virtual functions of their own.
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == coclass_.default_interface->iid) {
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

uint32_t AutoObject::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t AutoObject::Release() {
  // The acquire-release order makes writes by threads that released earlier visible to the one
  // that deletes. The new count is kept in a local because the object is gone when it is returned.
  uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT AutoObject::GetTypeInfoCount(uint32_t* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT AutoObject::GetTypeInfo(uint32_t index, const InterfaceInfo** info) {
  if (!info) return E_POINTER;
  if (index != 0) {
    *info = nullptr;
    return DISP_E_BADINDEX;
  }
  *info = coclass_.default_interface;
  return S_OK;
}

HRESULT AutoObject::GetIDsOfNames(std::string_view name, DISPID* id) {
  if (!id) return E_POINTER;
  const MemberInfo* m = coclass_.default_interface->FindMember(name);
  if (!m) {
    *id = -1;  // DISPID_UNKNOWN
    return DISP_E_UNKNOWNNAME;
  }
  *id = m->dispid;
  return S_OK;
}

// Checks the id and the argument count before the call, so InvokeMember can index `args` up to the
// declared count. Argument types are left to the member. A code that InvokeMember returns passes
// through unchanged; only an exception leads to DISP_E_EXCEPTION and fills `excep`, which
// otherwise stays untouched.
HRESULT AutoObject::Invoke(DISPID id, const std::vector<Variant>& args, ExcepInfo* excep) {
  const MemberInfo* m = coclass_.default_interface->FindMember(id);
  if (!m) return DISP_E_MEMBERNOTFOUND;
  if (static_cast<int>(args.size()) != m->arg_count) return DISP_E_BADPARAMCOUNT;
  HRESULT code = S_OK;
  std::string description;
  try {
    return InvokeMember(id, args);
  } catch (const std::exception& e) {
    // ErrorCode is virtual, so a subclass can map its own exceptions; should it answer S_OK, the
    // check below turns that into E_UNEXPECTED.
    code = ErrorCode(e);
    description = e.what();
  } catch (...) {
    code = E_UNEXPECTED;
    description = "unknown error";
  }
  if (!Failed(code)) code = E_UNEXPECTED;  // a failure must never read as success
  if (excep) {
    excep->scode = code;
    excep->source = prog_id_;
    excep->description = std::move(description);
  }
  return DISP_E_EXCEPTION;
}

HRESULT AutoObject::ErrorCode(const std::exception&) const { return E_UNEXPECTED; }

}  // namespace platform::com
