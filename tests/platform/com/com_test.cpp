// The component library OrvelWebSQL_ASP as a host sees it: loaded with
// dlopen and reached only through its four exports, its class factories and
// IDispatch; and the registry file it writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/asp/response.h"
#include "platform/asp/scripting_context.h"
#include "platform/com/registry.h"
#include "platform/com/type_info.h"
#include "tests/platform/com/component_library.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::com;
using testing_support::ComponentLibrary;

struct ExpectedMethod {
  const char* name;
  DISPID dispid;
};
// One row drives both the type library test and the registration test. Names that follow from the
// coclass are not stored but built there: BondList gives the interface name IBondList, the help
// text "Dispatch interface for BondList Object" and the ProgID OrvelWebSQL_ASP.BondList.
struct ExpectedClass {
  const char* coclass;
  const char* iid;
  const char* clsid;
  std::vector<ExpectedMethod> methods;
};

// The published classes of the library: coclass, interface id, class id
// and page methods with their dispids, typed in from the class table the
// library must match (not generated from the library's own table).
const std::vector<ExpectedClass>& Expected() {
  static const std::vector<ExpectedClass> table = {
    {"OrvelWebSQL", "{78316821-1F0A-413D-AFBA-E4DA47A4F51E}", "{A95F6EE4-A202-4787-AB66-566E24C980C4}", {{"OrgName", 203}, {"GetOptionList", 204}, {"CustomOpenComment", 205}, {"CustomCloseComment", 206}, {"BondListLinkSwitch", 207}}},
    {"BondList", "{E919DF76-CC0D-4F21-BAD1-08B96F3892BC}", "{4F65B7B4-F9BC-42EC-AB5D-7A475BA2D51C}", {{"GetAlias", 203}, {"GetUsername", 204}, {"BondList", 205}}},
    {"Production", "{88E98F10-ED14-4FE7-A22B-93B89CB60FD9}", "{29339DD2-1416-4F60-A323-DD22BF843105}", {{"BondProductionReport", 203}}},
    {"BondStats", "{F268871A-E983-4758-A028-B2DE838364D1}", "{50A66E1A-239E-4972-975B-5651D8C6AE2B}", {{"Statistics", 203}}},
    {"MtyRange", "{94F6C050-A8B2-4B3F-90DE-53449400526F}", "{E72C2991-037B-4795-B87A-45D27066FBFE}", {{"GenPassThroughQueryString", 203}}},
    {"MtyDebtSvc", "{6473D612-2B1F-43D0-878A-4AAF9D3F9128}", "{AA6BF607-6D1B-4891-9816-B0FFA5A8AE7E}", {{"IndDebtSvc", 203}}},
    {"BondDiscDoc", "{FFE69B77-F9BE-408B-BF95-31055053B8F0}", "{9B7E0C32-DCE4-4032-B763-93CD457DC549}", {{"ListDocs", 203}, {"GuardDocument", 204}}},
    {"DBSelect", "{66085392-E1C8-4E11-8353-3385C84D121B}", "{9E38614F-ACDD-4922-90E0-63EF4862D556}", {{"SetDB", 203}}},
    {"Select2", "{A67A81F6-3118-41BC-A6BC-A8440C05F20F}", "{A5520C7C-F377-4D68-818F-453D2D050816}", {{"DisplaySelectionCriteria", 203}}},
    {"CombDsv", "{B19AC24B-8582-4394-A2A4-41B10A3D2B17}", "{6470CA86-9A6A-4107-8750-2726F237E7BB}", {{"Report", 203}}},
    {"ASelect2", "{40D2E3FC-39B8-49F7-91E5-B164888CC3B0}", "{899CA70A-25C9-46E5-8B65-752C43DD9C40}", {{"DisplaySelectionCriteria", 203}}},
    {"Alloc", "{86D510C9-A4B2-4AE9-B30F-ED4C518DBBA1}", "{6E530348-57F9-48E9-904E-7356C0167576}", {{"Report", 203}}},
    {"CombIndebt", "{4925C213-1B2E-4A29-8DAF-AD52066338D6}", "{68EE495B-1E7C-4995-B295-8BA7D84B86D2}", {{"Report", 203}}},
    {"TicBids1", "{8350C7BD-54CF-447F-BE54-845D129FD635}", "{10FF2A1F-2099-495B-92BC-9F9BA7508D8A}", {{"Offer", 203}}},
    {"TicBids2", "{7686D63A-D7B3-4B8D-B360-FD181B9B35D7}", "{E9DC6A57-B033-48C9-8EE4-FF10FA868311}", {{"ListCouponRates", 203}}},
    {"TicBids3", "{65DCAB4A-9FC9-4752-8C4B-821B17A9BB4D}", "{6C5CDB0F-9772-4A5B-B23D-21D03D08E16C}", {{"Costs", 203}}},
    {"TicBids4", "{9E3C2440-BD81-4ECC-A033-3F51193DD13A}", "{71AE6F9D-4DE1-4B55-9327-1A9BB4753948}", {{"Results", 203}}},
    {"TicBids5", "{2F3B6A50-9CDB-4865-8F2C-79311DC6EEF3}", "{7472C705-62C1-4630-9C70-6A267BC06552}", {{"Results", 203}}},
    {"CusipResults", "{259FC860-3AAF-4DBE-8937-FD578A9F78C2}", "{09BA8C5B-F812-4426-9A42-CAA852A23617}", {{"Results", 203}}},
    {"DebtSvcSched", "{CDD95B46-BF22-4D24-9B25-C2AADFBB0D03}", "{4458D784-DD7C-4F5D-ABC7-C1AB8C2163C7}", {{"DebtSvc", 203}}},
  };
  return table;
}

// Names the TypeLib key in the registry, and also serves as a well-formed id that must not be
// accepted as a class id.
constexpr const char* kLibId = "{C9F4BD5B-C715-4D27-A35E-F30F33783606}";

// Loads the library on first use and shares it between the tests. The object is never deleted, so
// its destructor doesn't run at exit. Since the tests share one library, its object and lock
// counts carry over from one test to the next within a process.
ComponentLibrary& Library() {
  static ComponentLibrary* lib = new ComponentLibrary(ORVEL_COMPONENT_LIBRARY);
  return *lib;
}

// A malformed id records a test failure but doesn't stop the test; the caller goes on with a zero
// Guid.
Guid G(const char* text) {
  auto g = ParseGuid(text);
  EXPECT_TRUE(g) << text;
  return g.value_or(Guid{});
}

// Releases an interface pointer at scope end.
struct Releaser {
  // A DispatchPtr takes over the reference its creator handed out and adds none of its own, so
  // this single Release balances the creation.
  void operator()(IUnknown* p) const {
    if (p) p->Release();
  }
};
using DispatchPtr = std::unique_ptr<IDispatch, Releaser>;

// ---- ids -------------------------------------------------------------------

TEST(GuidTest, ParsesAndPrintsInBracesUpperCase) {
  struct Case {
    const char* text;
    const char* printed;  // nullptr: refused
  } cases[] = {
      {"{29339DD2-1416-4F60-A323-DD22BF843105}", "{29339DD2-1416-4F60-A323-DD22BF843105}"},
      {"29339dd2-1416-4f60-a323-dd22bf843105", "{29339DD2-1416-4F60-A323-DD22BF843105}"},
      {"{00000000-0000-0000-C000-000000000046}", "{00000000-0000-0000-C000-000000000046}"},
      {"{29339DD2-1416-4F60-A323-DD22BF84310}", nullptr},    // one digit short
      {"{29339DD2-1416-4F60-A323-DD22BF8431055}", nullptr},  // one digit long
      {"{29339DD2-1416-4F60-A323DD22BF843105-}", nullptr},   // hyphen misplaced
      {"{29339DD2-1416-4F60-A323-DD22BF84310G}", nullptr},   // not hex
      {"(29339DD2-1416-4F60-A323-DD22BF843105)", nullptr},
      {"", nullptr},
  };
  // Braces are optional on input and lower case is accepted, but printing gives one form: braces
  // and upper case. The refused texts include one with the right length and a hyphen in the wrong
  // place, which a check of length alone would let through.
  for (const auto& c : cases) {
    auto g = ParseGuid(c.text);
    if (!c.printed) {
      EXPECT_FALSE(g) << c.text;
    } else {
      ASSERT_TRUE(g) << c.text;
      EXPECT_EQ(GuidToString(*g), c.printed);
    }
  }
}

// ---- the type library and IDispatch ------------------------------------------

TEST(TypeLibraryTest, EveryClassHasItsIdsNamesDispidsAndHelpStrings) {
  // Goes through a live object for each class, so the ids, names and dispids are those a host
  // would get through IDispatch, not those of a table read directly.
  for (const ExpectedClass& e : Expected()) {
    SCOPED_TRACE(e.coclass);
    DispatchPtr obj(Library().Create(G(e.clsid)));
    ASSERT_TRUE(obj);

    const InterfaceInfo* info = nullptr;
    ASSERT_EQ(obj->GetTypeInfo(0, &info), S_OK);
    EXPECT_EQ(info->name, "I" + std::string(e.coclass));
    EXPECT_EQ(info->iid, G(e.iid));
    EXPECT_EQ(info->help_string, "Dispatch interface for " + std::string(e.coclass) + " Object");

    // OnStartPage, OnEndPage, then the page methods in dispid order.
    std::vector<std::pair<std::string, DISPID>> want = {{"OnStartPage", 201}, {"OnEndPage", 202}};
    // Whole vectors are compared below, so a missing, extra or reordered member fails as well as a
    // wrong dispid.
    for (const auto& m : e.methods) want.emplace_back(m.name, m.dispid);
    std::vector<std::pair<std::string, DISPID>> got;
    for (const auto& m : info->members) got.emplace_back(std::string(m.name), m.dispid);
    EXPECT_EQ(got, want);

    for (const auto& [name, dispid] : want) {
      DISPID id = 0;
      EXPECT_EQ(obj->GetIDsOfNames(name, &id), S_OK) << name;
      EXPECT_EQ(id, dispid) << name;
      std::string lower = name;
      // Lookup by name must ignore case. The cast to unsigned char is needed because tolower is
      // undefined for negative char values.
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(obj->GetIDsOfNames(lower, &id), S_OK) << lower;
      EXPECT_EQ(id, dispid) << lower;
    }
    DISPID id = 0;
    EXPECT_EQ(obj->GetIDsOfNames("NoSuchMethod", &id), DISP_E_UNKNOWNNAME);

    // The object answers its own dual interface, IDispatch and IUnknown;
    // another class's interface is refused.
    for (const IID& iid : {G(e.iid), IID_IDispatch, IID_IUnknown}) {
      void* p = nullptr;
      EXPECT_EQ(obj->QueryInterface(iid, &p), S_OK);
      ASSERT_NE(p, nullptr);
      // A successful QueryInterface hands out a reference of its own; without this Release the
      // object would stay alive after obj goes, and the later unload test would find it.
      static_cast<IUnknown*>(p)->Release();
    }
    // Starts from a non-null value so that the check below proves the refused call cleared the
    // pointer. The same trick is used in the factory tests.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(obj->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
  }
}

TEST(DispatchTest, WrongCallsAreRefusedWithTheirCodes) {
  DispatchPtr obj(Library().Create(G("{29339DD2-1416-4F60-A323-DD22BF843105}")));  // Production
  ASSERT_TRUE(obj);
  // Each call breaks one rule: 999 is no member, 201 needs one argument and gets none, 203 takes
  // none and gets one, and the last has the right count but passes text where an interface is
  // needed. None of them passes an ExcepInfo, as the return code alone tells the reason.
  EXPECT_EQ(obj->Invoke(999, {}, nullptr), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(obj->Invoke(201, {}, nullptr), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(obj->Invoke(203, {Variant::Text("x")}, nullptr), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(obj->Invoke(201, {Variant::Text("not a context")}, nullptr), DISP_E_TYPEMISMATCH);
}

TEST(DispatchTest, AnExceptionInAMethodBecomesDispExceptionWithProgIdAndMessage) {
  DispatchPtr obj(Library().Create(G("{29339DD2-1416-4F60-A323-DD22BF843105}")));  // Production
  ASSERT_TRUE(obj);
  // Without OnStartPage the page has no Request or Response: its method
  // fails.
  ExcepInfo excep;
  // The C++ exception must not cross the IDispatch boundary: it comes back as a return code, with
  // scode, ProgID and message in the ExcepInfo.
  EXPECT_EQ(obj->Invoke(203, {}, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_UNEXPECTED);
  EXPECT_EQ(excep.source, "OrvelWebSQL_ASP.Production");
  EXPECT_NE(excep.description.find("not available outside OnStartPage"), std::string::npos) << excep.description;

  // A handle that is no scripting context is refused the same way.
  void* factory = nullptr;
  // A class factory is a genuine IUnknown but no scripting context, so it passes the argument type
  // check that stopped the text above and fails only inside OnStartPage.
  ASSERT_EQ(Library().DllGetClassObject(G("{29339DD2-1416-4F60-A323-DD22BF843105}"), IID_IClassFactory, &factory),
            S_OK);
  // Cleared so that values left by the first failure can't satisfy the check below.
  excep = {};
  EXPECT_EQ(obj->Invoke(201, {Variant::Unknown(static_cast<IUnknown*>(static_cast<IClassFactory*>(factory)))},
                        &excep),
            DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_UNEXPECTED);
  static_cast<IClassFactory*>(factory)->Release();
}

TEST(DispatchTest, APageMethodWritesIntoTheContextsResponseBetweenStartAndEnd) {
  DispatchPtr obj(Library().Create(G("{E72C2991-037B-4795-B87A-45D27066FBFE}")));  // MtyRange
  ASSERT_TRUE(obj);
  platform::asp::Request request;
  platform::asp::Response response;
  // The context starts with one reference, owned by this test. After OnStartPage the component
  // holds a second, so the probing AddRef returns 3; after OnEndPage the same probe returns 2.
  // Each probe is undone at once by a Release.
  auto* context = platform::asp::ScriptingContext::Create(request, response);
  ASSERT_EQ(obj->Invoke(201, {Variant::Unknown(context)}, nullptr), S_OK);
  // The component keeps its own reference until OnEndPage.
  EXPECT_EQ(context->AddRef(), 3u);
  context->Release();
  ASSERT_EQ(obj->Invoke(203, {}, nullptr), S_OK);
  // A request without query values gives the three names with nothing after
  // each "=".
  EXPECT_EQ(response.body(), "AIssuerCd=&SDatedYr=&ABondId=");
  ASSERT_EQ(obj->Invoke(202, {}, nullptr), S_OK);
  EXPECT_EQ(context->AddRef(), 2u);
  context->Release();
  ExcepInfo excep;
  EXPECT_EQ(obj->Invoke(203, {}, &excep), DISP_E_EXCEPTION);  // context dropped
  // Gives up the test's own reference, after the component has already dropped its own in
  // OnEndPage.
  context->Release();
}

// ---- class factories and unloading ---------------------------------------------

TEST(ClassFactoryTest, GetClassObjectOutcomes) {
  const Guid production = G("{29339DD2-1416-4F60-A323-DD22BF843105}");
  void* out = nullptr;
  ASSERT_EQ(Library().DllGetClassObject(production, IID_IClassFactory, &out), S_OK);
  ASSERT_NE(out, nullptr);
  static_cast<IClassFactory*>(out)->Release();

  out = reinterpret_cast<void*>(1);
  // The class exists here but its factory doesn't offer IDispatch, so the code differs from the
  // one for an unknown class below.
  EXPECT_EQ(Library().DllGetClassObject(production, IID_IDispatch, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  // An interface id is no class id; neither is the library id.
  for (const char* unknown : {"{88E98F10-ED14-4FE7-A22B-93B89CB60FD9}", kLibId}) {
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(Library().DllGetClassObject(G(unknown), IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
  }
}

TEST(ClassFactoryTest, TwoCreationsGiveTwoObjectsAndAggregationIsRefused) {
  void* f = nullptr;
  ASSERT_EQ(Library().DllGetClassObject(G("{4F65B7B4-F9BC-42EC-AB5D-7A475BA2D51C}"), IID_IClassFactory, &f), S_OK);
  auto* factory = static_cast<IClassFactory*>(f);
  void* a = nullptr;
  void* b = nullptr;
  // The factory stays usable after a creation, and each call gives a separate object with its own
  // reference to release.
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &a), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &b), S_OK);
  EXPECT_NE(a, b);
  void* c = reinterpret_cast<void*>(1);
  // A non-null outer object asks for aggregation. It is refused even though the class and the
  // requested interface are valid.
  EXPECT_EQ(factory->CreateInstance(static_cast<IUnknown*>(a), IID_IDispatch, &c), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(c, nullptr);
  c = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &c), E_NOINTERFACE);
  EXPECT_EQ(c, nullptr);
  static_cast<IDispatch*>(a)->Release();
  static_cast<IDispatch*>(b)->Release();
  factory->Release();
}

TEST(ClassFactoryTest, CanUnloadNowOnlyWithoutObjectsLocksAndFactoryReferences) {
  ComponentLibrary& lib = Library();
  // Holds only if the tests run before this one in the process released everything they took, so a
  // leak elsewhere can show up here.
  ASSERT_EQ(lib.DllCanUnloadNow(), S_OK);

  void* f = nullptr;
  ASSERT_EQ(lib.DllGetClassObject(G("{29339DD2-1416-4F60-A323-DD22BF843105}"), IID_IClassFactory, &f), S_OK);
  auto* factory = static_cast<IClassFactory*>(f);
  EXPECT_EQ(lib.DllCanUnloadNow(), S_FALSE) << "a factory reference is held";

  void* obj = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &obj), S_OK);
  ASSERT_EQ(factory->LockServer(true), S_OK);
  // The lock belongs to the server, not to this factory reference, so it must keep the library
  // loaded after the reference is gone.
  factory->Release();
  EXPECT_EQ(lib.DllCanUnloadNow(), S_FALSE) << "an object and a lock are held";

  static_cast<IDispatch*>(obj)->Release();
  EXPECT_EQ(lib.DllCanUnloadNow(), S_FALSE) << "a lock is held";

  ASSERT_EQ(lib.DllGetClassObject(G("{29339DD2-1416-4F60-A323-DD22BF843105}"), IID_IClassFactory, &f), S_OK);
  factory = static_cast<IClassFactory*>(f);
  // Undoes the lock through a newly fetched factory reference, which works because locks are
  // counted for the library as a whole. The reference itself still blocks unloading until it is
  // released.
  ASSERT_EQ(factory->LockServer(false), S_OK);
  EXPECT_EQ(lib.DllCanUnloadNow(), S_FALSE) << "a factory reference is held";
  factory->Release();
  EXPECT_EQ(lib.DllCanUnloadNow(), S_OK);

  // An object alone, through an extra reference.
  DispatchPtr one(lib.Create(G("{29339DD2-1416-4F60-A323-DD22BF843105}")));
  ASSERT_TRUE(one);
  // The extra reference is taken and given back, leaving the count at one. The object must survive
  // this Release and die only with the reset below.
  one->AddRef();
  one->Release();
  EXPECT_EQ(lib.DllCanUnloadNow(), S_FALSE) << "an object is alive";
  one.reset();
  EXPECT_EQ(lib.DllCanUnloadNow(), S_OK);
}

// ---- registration ------------------------------------------------------------

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into old_home_ before the variable is changed, as the pointer from
    // getenv may not outlive a setenv. The flag keeps "unset" apart from "set to an empty string",
    // so that TearDown can restore either.
    const char* old = std::getenv("ORVELWEB_HOME");
    had_home_ = old != nullptr;
    if (old) old_home_ = old;
    // The process id and test name keep runs in parallel, and the tests of one run, out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / ("orvel_com_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("ORVELWEB_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (had_home_) {
      ::setenv("ORVELWEB_HOME", old_home_.c_str(), 1);
    } else {
      ::unsetenv("ORVELWEB_HOME");
    }
    fs::remove_all(dir_);
  }
  std::string RegistryFile() const { return (dir_ / "registry.txt").string(); }
  // A failed load is recorded as a test failure, but the registry is still returned, so the checks
  // that follow in the caller also run.
  Registry Load() const {
    Registry reg;
    std::string error;
    EXPECT_TRUE(Registry::Load(RegistryFile(), reg, &error)) << error;
    return reg;
  }

  fs::path dir_;
  bool had_home_ = false;
  std::string old_home_;
};

TEST_F(RegistrationTest, RegisterWritesEveryEntryAndUnregisterRemovesOnlyThose) {
  // Entries of others, two of them with names that begin like ours.
  Registry foreign;
  ASSERT_TRUE(foreign.SetValue("CLSID\\{11111111-2222-3333-4444-555555555555}", "", "Other Object"));
  ASSERT_TRUE(foreign.SetValue("CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", "", "/x/other.so"));
  // ProductionOld begins with the ProgID of Production, so removal by plain text prefix would take
  // it too. The 2.0 entry below sits under the library's own id, so unregistering may remove the
  // 1.0 branch but not the whole library key.
  ASSERT_TRUE(foreign.SetValue("OrvelWebSQL_ASP.ProductionOld", "", "kept"));
  ASSERT_TRUE(foreign.SetValue("OrvelWebSQL_ASP.ProductionOld\\Clsid", "", "{11111111-2222-3333-4444-555555555555}"));
  ASSERT_TRUE(foreign.SetValue(std::string("TypeLib\\") + kLibId + "\\2.0", "", "a later version"));
  std::string error;
  // Saved before registering, so registration has to merge into an existing file rather than write
  // a new one.
  ASSERT_TRUE(foreign.Save(RegistryFile(), &error)) << error;

  ASSERT_EQ(Library().DllRegisterServer(), S_OK);
  Registry reg = Load();
  // The registered path is compared in canonical form, with symbolic links and relative parts
  // resolved.
  const std::string module = fs::canonical(ORVEL_COMPONENT_LIBRARY).string();
  for (const ExpectedClass& e : Expected()) {
    SCOPED_TRACE(e.coclass);
    const std::string key = std::string("CLSID\\") + e.clsid;
    const std::string prog_id = std::string("OrvelWebSQL_ASP.") + e.coclass;
    const std::string description = std::string(e.coclass) + " Object";
    EXPECT_EQ(reg.GetValue(key), description);
    EXPECT_EQ(reg.GetValue(key + "\\InprocServer32"), module);
    EXPECT_EQ(reg.GetValue(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(reg.GetValue(key + "\\ProgID"), prog_id);
    EXPECT_EQ(reg.GetValue(key + "\\TypeLib"), kLibId);
    EXPECT_EQ(reg.GetValue(key + "\\Version"), "1.0");
    EXPECT_EQ(reg.GetValue(prog_id), description);
    EXPECT_EQ(reg.GetValue(prog_id + "\\Clsid"), e.clsid);
    EXPECT_EQ(reg.GetValue(std::string("Interface\\") + e.iid), "I" + std::string(e.coclass));
  }
  EXPECT_EQ(reg.GetValue(std::string("TypeLib\\") + kLibId + "\\1.0"), "OrvelWebSQL_ASP Library");
  EXPECT_EQ(reg.GetValue(std::string("TypeLib\\") + kLibId + "\\1.0\\0\\linux"), module);

  // Registering twice changes nothing.
  const std::string once = reg.ToText();
  ASSERT_EQ(Library().DllRegisterServer(), S_OK);
  EXPECT_EQ(Load().ToText(), once);

  ASSERT_EQ(Library().DllUnregisterServer(), S_OK);
  // Comparing the full text shows both leftovers of the library and damage to foreign entries.
  EXPECT_EQ(Load().ToText(), foreign.ToText());
}

TEST_F(RegistrationTest, RegistrationFailsWithEFailWhenTheRegistryCannotBeWritten) {
  ::setenv("ORVELWEB_HOME", (dir_ / "missing" / "folder").c_str(), 1);
  // Three causes must give the same E_FAIL: a home folder that doesn't exist, no home set at all,
  // and a file that can't be parsed. TearDown restores the variable whichever state the test
  // leaves it in.
  EXPECT_EQ(Library().DllRegisterServer(), E_FAIL);
  EXPECT_EQ(Library().DllUnregisterServer(), E_FAIL);
  ::unsetenv("ORVELWEB_HOME");
  EXPECT_EQ(Library().DllRegisterServer(), E_FAIL);

  // A malformed registry file is left as it is.
  ::setenv("ORVELWEB_HOME", dir_.c_str(), 1);
  std::ofstream(RegistryFile()) << "[CLSID\\x]\nnot a value line\n";
  EXPECT_EQ(Library().DllRegisterServer(), E_FAIL);
  // Reads the raw bytes rather than using Load, which would fail on this text.
  std::ifstream in(RegistryFile());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[CLSID\\x]\nnot a value line\n");
}

// ---- the registry file ----------------------------------------------------------

TEST(RegistryTest, TextRoundTripKeepsEscapedValuesAndKeysIgnoreCase) {
  Registry reg;
  // Holds the characters that would break a line-based, quoted format if written as they are: line
  // feed, carriage return, quote and backslash.
  ASSERT_TRUE(reg.SetValue("CLSID\\{A}", "", "line1\nline2 \"quoted\" back\\slash\r"));
  ASSERT_TRUE(reg.SetValue("CLSID\\{A}\\Sub", "Name", "v"));
  // Keys stand in brackets on a line of their own in the file, so a closing bracket or a line
  // break in a key is refused when it is set, not when it is saved.
  EXPECT_FALSE(reg.SetValue("Bad]Key", "", "v"));
  EXPECT_FALSE(reg.SetValue("Bad\nKey", "", "v"));
  Registry back;
  std::string error;
  ASSERT_TRUE(Registry::FromText(reg.ToText(), back, &error)) << error;
  EXPECT_EQ(back.GetValue("clsid\\{a}"), "line1\nline2 \"quoted\" back\\slash\r");
  EXPECT_EQ(back.GetValue("CLSID\\{A}\\SUB", "name"), "v");
  // CLSID was never set itself; a key counts as present when only keys below it hold values.
  EXPECT_TRUE(back.HasKey("CLSID"));
  back.DeleteTree("clsid\\{A}");
  EXPECT_FALSE(back.HasKey("CLSID\\{A}\\Sub"));

  // In turn: a value before any key, a quote that is never closed, an unknown escape, and a value
  // name without quotes. Each must make the parse fail rather than be skipped.
  for (const char* bad : {"@=\"v\"\n", "[K]\n@=\"unterminated\n", "[K]\n@=\"bad \\q escape\"\n", "[K]\nname=\"v\"\n"}) {
    Registry r;
    EXPECT_FALSE(Registry::FromText(bad, r, &error)) << bad;
  }
}

}  // namespace
