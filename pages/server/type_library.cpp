/*
 * Constant tables describe the COM components of OrvelWebSQL_ASP, and two functions hand them out.
 * The data is chained from the bottom up: a member array feeds its interface, the interface's
 * address goes into its coclass, and two pointer arrays gather both kinds for kLibrary.
 * OrvelTypeLibrary returns the whole description, while OrvelCoClass searches the coclass array by
 * name. The tables are constexpr at namespace scope, so the pointers between them stay valid as
 * long as the module is loaded and callers need no set-up call. A new component needs its own
 * three tables plus an entry in both pointer arrays.
 */
#include "pages/server/type_library.h"

#include <stdexcept>
#include <string>

namespace {

using platform::com::CoClassInfo;
using platform::com::GuidLiteral;
using platform::com::InterfaceInfo;
using platform::com::MemberInfo;
using platform::com::TypeLibraryInfo;

// Every interface: OnStartPage (201, the scripting context), OnEndPage
// (202), then its page methods in dispid order; none of them takes an
// argument.
constexpr MemberInfo kOrvelWebSQLMembers[] = {
    {"OnStartPage", kDispIdOnStartPage, 1},
    {"OnEndPage", kDispIdOnEndPage, 0},
    {"OrgName", 203, 0},
    {"GetOptionList", 204, 0},
    {"CustomOpenComment", 205, 0},
    {"CustomCloseComment", 206, 0},
    {"BondListLinkSwitch", 207, 0},
};
// The GUID, not the name, is what identifies an interface to COM. A client built against it keeps
// the value, so it must stay fixed once published. GuidLiteral runs during compilation here,
// because a constexpr variable needs a constant initializer.
constexpr InterfaceInfo kIOrvelWebSQL{"IOrvelWebSQL", GuidLiteral("{78316821-1F0A-413D-AFBA-E4DA47A4F51E}"),
                                "Dispatch interface for OrvelWebSQL Object", kOrvelWebSQLMembers};
// This GUID is the class id, distinct from the interface id above: one selects the object to
// create, the other the interface asked of it. The coclass stores the interface's address, so the
// interface has to be declared first.
constexpr CoClassInfo kCoOrvelWebSQL{"OrvelWebSQL", GuidLiteral("{A95F6EE4-A202-4787-AB66-566E24C980C4}"), "OrvelWebSQL Object", &kIOrvelWebSQL};

// Page method numbers start again at 203 in each interface: 203 is GetAlias here but OrgName in
// IOrvelWebSQL. A dispid therefore means something only together with its interface.
constexpr MemberInfo kBondListMembers[] = {
    {"OnStartPage", kDispIdOnStartPage, 1},
    {"OnEndPage", kDispIdOnEndPage, 0},
    {"GetAlias", 203, 0},
    {"GetUsername", 204, 0},
    {"BondList", 205, 0},
};
constexpr InterfaceInfo kIBondList{"IBondList", GuidLiteral("{E919DF76-CC0D-4F21-BAD1-08B96F3892BC}"),
                                "Dispatch interface for BondList Object", kBondListMembers};
// The first field is the key that OrvelCoClass compares, so "BondList" finds this entry while the
// interface name "IBondList" finds none.
constexpr CoClassInfo kCoBondList{"BondList", GuidLiteral("{4F65B7B4-F9BC-42EC-AB5D-7A475BA2D51C}"), "BondList Object", &kIBondList};

constexpr MemberInfo kDebtSvcSchedMembers[] = {
    {"OnStartPage", kDispIdOnStartPage, 1},
    {"OnEndPage", kDispIdOnEndPage, 0},
    {"DebtSvc", 203, 0},
};
// The member array is handed over without a separate count, so adding a row to the array is enough
// to extend the interface.
constexpr InterfaceInfo kIDebtSvcSched{"IDebtSvcSched", GuidLiteral("{CDD95B46-BF22-4D24-9B25-C2AADFBB0D03}"),
                                "Dispatch interface for DebtSvcSched Object", kDebtSvcSchedMembers};
constexpr CoClassInfo kCoDebtSvcSched{"DebtSvcSched", GuidLiteral("{4458D784-DD7C-4F5D-ABC7-C1AB8C2163C7}"), "DebtSvcSched Object", &kIDebtSvcSched};

constexpr MemberInfo kProductionMembers[] = {
    {"OnStartPage", kDispIdOnStartPage, 1},
    {"OnEndPage", kDispIdOnEndPage, 0},
    {"BondProductionReport", 203, 0},
};
constexpr InterfaceInfo kIProduction{"IProduction", GuidLiteral("{88E98F10-ED14-4FE7-A22B-93B89CB60FD9}"),
                                "Dispatch interface for Production Object", kProductionMembers};
// The coclass names exactly one interface. Pointing it at another component's table would still
// compile, since the interface tables share one type, so the pairing has to be checked by eye when
// an entry is copied.
constexpr CoClassInfo kCoProduction{"Production", GuidLiteral("{29339DD2-1416-4F60-A323-DD22BF843105}"), "Production Object", &kIProduction};

constexpr MemberInfo kBondStatsMembers[] = {
    {"OnStartPage", kDispIdOnStartPage, 1},
    {"OnEndPage", kDispIdOnEndPage, 0},
    {"Statistics", 203, 0},
};
constexpr InterfaceInfo kIBondStats{"IBondStats", GuidLiteral("{F268871A-E983-4758-A028-B2DE838364D1}"),
                                "Dispatch interface for BondStats Object", kBondStatsMembers};
constexpr CoClassInfo kCoBondStats{"BondStats", GuidLiteral("{50A66E1A-239E-4972-975B-5651D8C6AE2B}"), "BondStats Object", &kIBondStats};

// Script that binds late asks IDispatch for a member by its name, so the spelling in this table is
// part of the contract with the pages. Renaming a member breaks callers even when its dispid stays
// the same.
constexpr MemberInfo kMtyRangeMembers[] = {
    {"OnStartPage", kDispIdOnStartPage, 1},
    {"OnEndPage", kDispIdOnEndPage, 0},
    {"GenPassThroughQueryString", 203, 0},
};
constexpr InterfaceInfo kIMtyRange{"IMtyRange", GuidLiteral("{94F6C050-A8B2-4B3F-90DE-53449400526F}"),
                                "Dispatch interface for MtyRange Object", kMtyRangeMembers};
constexpr CoClassInfo kCoMtyRange{"MtyRange", GuidLiteral("{E72C2991-037B-4795-B87A-45D27066FBFE}"), "MtyRange Object", &kIMtyRange};

constexpr MemberInfo kMtyDebtSvcMembers[] = {
    {"OnStartPage", kDispIdOnStartPage, 1},
    {"OnEndPage", kDispIdOnEndPage, 0},
    {"IndDebtSvc", 203, 0},
};
constexpr InterfaceInfo kIMtyDebtSvc{"IMtyDebtSvc", GuidLiteral("{6473D612-2B1F-43D0-878A-4AAF9D3F9128}"),
                                "Dispatch interface for MtyDebtSvc Object", kMtyDebtSvcMembers};
constexpr CoClassInfo kCoMtyDebtSvc{"MtyDebtSvc", GuidLiteral("{AA6BF607-6D1B-4891-9816-B0FFA5A8AE7E}"), "MtyDebtSvc Object", &kIMtyDebtSvc};

// A further page method here would take 205. Numbers already given out must not be moved to keep
// the list tidy, because early-bound clients call by the stored dispid and would reach the wrong
// method.
constexpr MemberInfo kBondDiscDocMembers[] = {
    {"OnStartPage", kDispIdOnStartPage, 1},
    {"OnEndPage", kDispIdOnEndPage, 0},
    {"ListDocs", 203, 0},
    {"GuardDocument", 204, 0},
};
constexpr InterfaceInfo kIBondDiscDoc{"IBondDiscDoc", GuidLiteral("{FFE69B77-F9BE-408B-BF95-31055053B8F0}"),
                                "Dispatch interface for BondDiscDoc Object", kBondDiscDocMembers};
constexpr CoClassInfo kCoBondDiscDoc{"BondDiscDoc", GuidLiteral("{9B7E0C32-DCE4-4032-B763-93CD457DC549}"), "BondDiscDoc Object", &kIBondDiscDoc};

constexpr MemberInfo kDBSelectMembers[] = {
    {"OnStartPage", kDispIdOnStartPage, 1},
    {"OnEndPage", kDispIdOnEndPage, 0},
    {"SetDB", 203, 0},
};
// The help string is descriptive text for tools that browse the library; COM does not use it to
// find or call the interface.
constexpr InterfaceInfo kIDBSelect{"IDBSelect", GuidLiteral("{66085392-E1C8-4E11-8353-3385C84D121B}"),
                                "Dispatch interface for DBSelect Object", kDBSelectMembers};
constexpr CoClassInfo kCoDBSelect{"DBSelect", GuidLiteral("{9E38614F-ACDD-4922-90E0-63EF4862D556}"), "DBSelect Object", &kIDBSelect};

// ASelect2 below declares the same member name with the same dispid. The two do not clash, because
// each call is made on an object of one interface.
constexpr MemberInfo kSelect2Members[] = {
    {"OnStartPage", kDispIdOnStartPage, 1},
    {"OnEndPage", kDispIdOnEndPage, 0},
    {"DisplaySelectionCriteria", 203, 0},
};
constexpr InterfaceInfo kISelect2{"ISelect2", GuidLiteral("{A67A81F6-3118-41BC-A6BC-A8440C05F20F}"),
                                "Dispatch interface for Select2 Object", kSelect2Members};
constexpr CoClassInfo kCoSelect2{"Select2", GuidLiteral("{A5520C7C-F377-4D68-818F-453D2D050816}"), "Select2 Object", &kISelect2};

constexpr MemberInfo kCombDsvMembers[] = {
    {"OnStartPage", kDispIdOnStartPage, 1},
    {"OnEndPage", kDispIdOnEndPage, 0},
    {"Report", 203, 0},
};
constexpr InterfaceInfo kICombDsv{"ICombDsv", GuidLiteral("{B19AC24B-8582-4394-A2A4-41B10A3D2B17}"),
                                "Dispatch interface for CombDsv Object", kCombDsvMembers};
constexpr CoClassInfo kCoCombDsv{"CombDsv", GuidLiteral("{6470CA86-9A6A-4107-8750-2726F237E7BB}"), "CombDsv Object", &kICombDsv};

// Although these rows equal those of Select2, the component keeps its own array, so one interface
// can gain a method without changing the other.
constexpr MemberInfo kASelect2Members[] = {
    {"OnStartPage", kDispIdOnStartPage, 1},
    {"OnEndPage", kDispIdOnEndPage, 0},
    {"DisplaySelectionCriteria", 203, 0},
};
constexpr InterfaceInfo kIASelect2{"IASelect2", GuidLiteral("{40D2E3FC-39B8-49F7-91E5-B164888CC3B0}"),
                                "Dispatch interface for ASelect2 Object", kASelect2Members};
constexpr CoClassInfo kCoASelect2{"ASelect2", GuidLiteral("{899CA70A-25C9-46E5-8B65-752C43DD9C40}"), "ASelect2 Object", &kIASelect2};

constexpr MemberInfo kAllocMembers[] = {
    {"OnStartPage", kDispIdOnStartPage, 1},
    {"OnEndPage", kDispIdOnEndPage, 0},
    {"Report", 203, 0},
};
constexpr InterfaceInfo kIAlloc{"IAlloc", GuidLiteral("{86D510C9-A4B2-4AE9-B30F-ED4C518DBBA1}"),
                                "Dispatch interface for Alloc Object", kAllocMembers};
constexpr CoClassInfo kCoAlloc{"Alloc", GuidLiteral("{6E530348-57F9-48E9-904E-7356C0167576}"), "Alloc Object", &kIAlloc};

// Report is also the page method of CombDsv and Alloc. The method name alone does not tell which
// component is meant; the coclass that created the object does.
constexpr MemberInfo kCombIndebtMembers[] = {
    {"OnStartPage", kDispIdOnStartPage, 1},
    {"OnEndPage", kDispIdOnEndPage, 0},
    {"Report", 203, 0},
};
constexpr InterfaceInfo kICombIndebt{"ICombIndebt", GuidLiteral("{4925C213-1B2E-4A29-8DAF-AD52066338D6}"),
                                "Dispatch interface for CombIndebt Object", kCombIndebtMembers};
constexpr CoClassInfo kCoCombIndebt{"CombIndebt", GuidLiteral("{68EE495B-1E7C-4995-B295-8BA7D84B86D2}"), "CombIndebt Object", &kICombIndebt};

// Offer is the first step of the bid pages, and its body is TTicBids1::Offer. It takes no
// argument, so its input comes from the request and the stored settings.
constexpr MemberInfo kTicBids1Members[] = {
    {"OnStartPage", kDispIdOnStartPage, 1},
    {"OnEndPage", kDispIdOnEndPage, 0},
    {"Offer", 203, 0},
};
constexpr InterfaceInfo kITicBids1{"ITicBids1", GuidLiteral("{8350C7BD-54CF-447F-BE54-845D129FD635}"),
                                "Dispatch interface for TicBids1 Object", kTicBids1Members};
constexpr CoClassInfo kCoTicBids1{"TicBids1", GuidLiteral("{10FF2A1F-2099-495B-92BC-9F9BA7508D8A}"), "TicBids1 Object", &kITicBids1};

constexpr MemberInfo kTicBids2Members[] = {
    {"OnStartPage", kDispIdOnStartPage, 1},
    {"OnEndPage", kDispIdOnEndPage, 0},
    {"ListCouponRates", 203, 0},
};
constexpr InterfaceInfo kITicBids2{"ITicBids2", GuidLiteral("{7686D63A-D7B3-4B8D-B360-FD181B9B35D7}"),
                                "Dispatch interface for TicBids2 Object", kTicBids2Members};
constexpr CoClassInfo kCoTicBids2{"TicBids2", GuidLiteral("{E9DC6A57-B033-48C9-8EE4-FF10FA868311}"), "TicBids2 Object", &kITicBids2};

constexpr MemberInfo kTicBids3Members[] = {
    {"OnStartPage", kDispIdOnStartPage, 1},
    {"OnEndPage", kDispIdOnEndPage, 0},
    {"Costs", 203, 0},
};
constexpr InterfaceInfo kITicBids3{"ITicBids3", GuidLiteral("{65DCAB4A-9FC9-4752-8C4B-821B17A9BB4D}"),
                                "Dispatch interface for TicBids3 Object", kTicBids3Members};
constexpr CoClassInfo kCoTicBids3{"TicBids3", GuidLiteral("{6C5CDB0F-9772-4A5B-B23D-21D03D08E16C}"), "TicBids3 Object", &kITicBids3};

// Results appears again in TicBids5 and CusipResults, each time as 203. A text search for the
// method name therefore finds several components.
constexpr MemberInfo kTicBids4Members[] = {
    {"OnStartPage", kDispIdOnStartPage, 1},
    {"OnEndPage", kDispIdOnEndPage, 0},
    {"Results", 203, 0},
};
constexpr InterfaceInfo kITicBids4{"ITicBids4", GuidLiteral("{9E3C2440-BD81-4ECC-A033-3F51193DD13A}"),
                                "Dispatch interface for TicBids4 Object", kTicBids4Members};
constexpr CoClassInfo kCoTicBids4{"TicBids4", GuidLiteral("{71AE6F9D-4DE1-4B55-9327-1A9BB4753948}"), "TicBids4 Object", &kITicBids4};

constexpr MemberInfo kTicBids5Members[] = {
    {"OnStartPage", kDispIdOnStartPage, 1},
    {"OnEndPage", kDispIdOnEndPage, 0},
    {"Results", 203, 0},
};
constexpr InterfaceInfo kITicBids5{"ITicBids5", GuidLiteral("{2F3B6A50-9CDB-4865-8F2C-79311DC6EEF3}"),
                                "Dispatch interface for TicBids5 Object", kTicBids5Members};
constexpr CoClassInfo kCoTicBids5{"TicBids5", GuidLiteral("{7472C705-62C1-4630-9C70-6A267BC06552}"), "TicBids5 Object", &kITicBids5};

// This is the last component in library order. A new one goes after it and also at the end of both
// pointer arrays, which leaves the positions of the existing entries unchanged.
constexpr MemberInfo kCusipResultsMembers[] = {
    {"OnStartPage", kDispIdOnStartPage, 1},
    {"OnEndPage", kDispIdOnEndPage, 0},
    {"Results", 203, 0},
};
constexpr InterfaceInfo kICusipResults{"ICusipResults", GuidLiteral("{259FC860-3AAF-4DBE-8937-FD578A9F78C2}"),
                                "Dispatch interface for CusipResults Object", kCusipResultsMembers};
constexpr CoClassInfo kCoCusipResults{"CusipResults", GuidLiteral("{09BA8C5B-F812-4426-9A42-CAA852A23617}"), "CusipResults Object", &kICusipResults};

// Library order: each interface followed by its coclass.
constexpr const InterfaceInfo* kInterfaces[] = {
    &kIOrvelWebSQL,
    &kIBondList,
    &kIDebtSvcSched,
    &kIProduction,
    &kIBondStats,
    &kIMtyRange,
    &kIMtyDebtSvc,
    &kIBondDiscDoc,
    &kIDBSelect,
    &kISelect2,
    &kICombDsv,
    &kIASelect2,
    &kIAlloc,
    &kICombIndebt,
    &kITicBids1,
    &kITicBids2,
    &kITicBids3,
    &kITicBids4,
    &kITicBids5,
    &kICusipResults,
};
// The order matches kInterfaces entry by entry: index 3 is Production in both arrays. The compiler
// does not check this, so additions and moves must be made in both places.
constexpr const CoClassInfo* kCoClasses[] = {
    &kCoOrvelWebSQL,
    &kCoBondList,
    &kCoDebtSvcSched,
    &kCoProduction,
    &kCoBondStats,
    &kCoMtyRange,
    &kCoMtyDebtSvc,
    &kCoBondDiscDoc,
    &kCoDBSelect,
    &kCoSelect2,
    &kCoCombDsv,
    &kCoASelect2,
    &kCoAlloc,
    &kCoCombIndebt,
    &kCoTicBids1,
    &kCoTicBids2,
    &kCoTicBids3,
    &kCoTicBids4,
    &kCoTicBids5,
    &kCoCusipResults,
};

// The library has a GUID of its own, separate from those of its interfaces and coclasses. The two
// arrays above must be complete before this point, because their sizes are fixed where they are
// defined.
constexpr TypeLibraryInfo kLibrary{
    "OrvelWebSQL_ASP",
    GuidLiteral("{C9F4BD5B-C715-4D27-A35E-F30F33783606}"),
    1,
    0,
    0x409,
    "OrvelWebSQL_ASP Library",
    kInterfaces,
    kCoClasses,
};

}  // namespace

// Returns a reference to the one constant table, so callers neither copy nor free it and need no
// lock to read it.
const platform::com::TypeLibraryInfo& OrvelTypeLibrary() { return kLibrary; }

// Walks the coclasses in library order and returns the first match; "Production" is found at the
// fourth entry. The reference points into the static tables and stays valid after the call.
const platform::com::CoClassInfo& OrvelCoClass(std::string_view name) {
  for (const CoClassInfo* c : kCoClasses) {
    // The comparison is exact and case-sensitive: "production" does not match "Production".
    if (c->name == name) return *c;
  }
  // An unknown name is treated as a programming error, not as a null result, so callers can use
  // the returned reference without a check. The text is copied into a std::string because a
  // string_view cannot be joined to a literal with +.
  throw std::logic_error("no coclass named " + std::string(name) + " in the type library");
}
