/*
 * Builds the library's one COM server and ties the dispids of each page component to C++ member
 * functions. The first call of OrvelComServer creates the server and runs AddComponents, which
 * pairs each coclass name with its binding table. For each pair the table is checked against the
 * coclass's interface before a factory is registered, and that factory later creates a
 * ComponentObject that routes calls through the same table. A page method added to an interface
 * therefore needs a row in its table too, or the process aborts during this setup.
 */
#include "pages/server/server.h"

#include <cstdio>
#include <cstdlib>

#include "pages/server/component_object.h"
#include "pages/server/type_library.h"
#include "pages/orvel_web_sql.h"
#include "pages/bond_list.h"
#include "pages/production.h"
#include "pages/bond_stats.h"
#include "pages/mty_range.h"
#include "pages/mty_debt_svc.h"
#include "pages/bond_disc_doc.h"
#include "pages/db_select.h"
#include "pages/select2.h"
#include "pages/comb_dsv.h"
#include "pages/aselect2.h"
#include "pages/alloc.h"
#include "pages/comb_indebt.h"
#include "pages/tic_bids1.h"
#include "pages/tic_bids2.h"
#include "pages/tic_bids3.h"
#include "pages/tic_bids4.h"
#include "pages/tic_bids5.h"
#include "pages/cusip_results.h"
#include "pages/debt_svc_sched.h"

namespace {

using platform::com::ComServer;
using platform::com::CoClassInfo;
using platform::com::IDispatch;

// The bindings must cover exactly the page methods of the interface; a
// mismatch is a build fault, caught as soon as the library loads. Its line
// goes to stderr at once, not through the error lines: the process ends
// right after it.
template <class T>
void CheckBindings(const CoClassInfo& coclass, std::span<const PageMethod<T>> methods) {
  size_t page_members = 0;
  for (const auto& member : coclass.default_interface->members) {
    // Members below the first page method need no row, since ComponentObject::Dispatch answers
    // OnStartPage and OnEndPage itself.
    if (member.dispid < kDispIdFirstPageMethod) continue;
    ++page_members;
    bool bound = false;
    for (const auto& m : methods) bound |= m.dispid == member.dispid;
    if (!bound) {
      std::fprintf(stderr, "OrvelWebSQL_ASP: %.*s has no binding for dispid %d\n",
                   static_cast<int>(coclass.name.size()), coclass.name.data(), member.dispid);
      std::abort();
    }
  }
  // Every page member has a row by now, so a differing count means a surplus or repeated row. With
  // members 203 and 204 and rows 203, 204 and 205, the loop passes but 2 is not 3.
  if (page_members != methods.size()) {
    std::fprintf(stderr, "OrvelWebSQL_ASP: %.*s binds a dispid its interface lacks\n",
                 static_cast<int>(coclass.name.size()), coclass.name.data());
    std::abort();
  }
}

template <class T, size_t N>
void AddComponent(ComServer& server, std::string_view coclass_name, const PageMethod<T> (&methods)[N]) {
  const CoClassInfo& coclass = OrvelCoClass(coclass_name);
  std::span<const PageMethod<T>> bound(methods);
  CheckBindings(coclass, bound);
  // The lambda copies the span, not the rows, so the table must outlive the server. The tables
  // below have static storage; a local array would leave the factory with a dangling pointer.
  server.AddFactory(coclass, [bound](ComServer& s, const CoClassInfo& c) -> IDispatch* {
    return new ComponentObject<T>(s, c, bound);
  });
}

// Dispatch searches by dispid, so the order of rows is free, but each number must belong to the
// right method. Swapping 203 and 204 would still pass CheckBindings and call the wrong member.
constexpr PageMethod<TOrvelWebSQL> kOrvelWebSQLMethods[] = {
    {203, &TOrvelWebSQL::OrgName},
    {204, &TOrvelWebSQL::GetOptionList},
    {205, &TOrvelWebSQL::CustomOpenComment},
    {206, &TOrvelWebSQL::CustomCloseComment},
    {207, &TOrvelWebSQL::BondListLinkSwitch},
};
constexpr PageMethod<TBondList> kBondListMethods[] = {
    {203, &TBondList::GetAlias},
    {204, &TBondList::GetUsername},
    {205, &TBondList::BondList},
};
// The number 203 can recur in table after table because each ComponentObject searches only the
// table of its own class.
constexpr PageMethod<TProduction> kProductionMethods[] = {
    {203, &TProduction::BondProductionReport},
};
constexpr PageMethod<TBondStats> kBondStatsMethods[] = {
    {203, &TBondStats::Statistics},
};
constexpr PageMethod<TMtyRange> kMtyRangeMethods[] = {
    {203, &TMtyRange::GenPassThroughQueryString},
};
constexpr PageMethod<TMtyDebtSvc> kMtyDebtSvcMethods[] = {
    {203, &TMtyDebtSvc::IndDebtSvc},
};
constexpr PageMethod<TBondDiscDoc> kBondDiscDocMethods[] = {
    {203, &TBondDiscDoc::ListDocs},
    {204, &TBondDiscDoc::GuardDocument},
};
constexpr PageMethod<TDBSelect> kDBSelectMethods[] = {
    {203, &TDBSelect::SetDB},
};
constexpr PageMethod<TSelect2> kSelect2Methods[] = {
    {203, &TSelect2::DisplaySelectionCriteria},
};
constexpr PageMethod<TCombDsv> kCombDsvMethods[] = {
    {203, &TCombDsv::Report},
};
constexpr PageMethod<TASelect2> kASelect2Methods[] = {
    {203, &TASelect2::DisplaySelectionCriteria},
};
constexpr PageMethod<TAlloc> kAllocMethods[] = {
    {203, &TAlloc::Report},
};
constexpr PageMethod<TCombIndebt> kCombIndebtMethods[] = {
    {203, &TCombIndebt::Report},
};
constexpr PageMethod<TTicBids1> kTicBids1Methods[] = {
    {203, &TTicBids1::Offer},
};
constexpr PageMethod<TTicBids2> kTicBids2Methods[] = {
    {203, &TTicBids2::ListCouponRates},
};
constexpr PageMethod<TTicBids3> kTicBids3Methods[] = {
    {203, &TTicBids3::Costs},
};
constexpr PageMethod<TTicBids4> kTicBids4Methods[] = {
    {203, &TTicBids4::Results},
};
constexpr PageMethod<TTicBids5> kTicBids5Methods[] = {
    {203, &TTicBids5::Results},
};
constexpr PageMethod<TCusipResults> kCusipResultsMethods[] = {
    {203, &TCusipResults::Results},
};
constexpr PageMethod<TDebtSvcSched> kDebtSvcSchedMethods[] = {
    {203, &TDebtSvcSched::DebtSvc},
};

// The factories, in the order in which the modules register them.
void AddComponents(ComServer& server) {
  // The component class is deduced from the table, not from the name. Pairing "Alloc" with
  // kCombDsvMethods would pass the check, as both tables hold just 203, and would create the wrong
  // component.
  AddComponent(server, "OrvelWebSQL", kOrvelWebSQLMethods);
  AddComponent(server, "BondList", kBondListMethods);
  AddComponent(server, "Production", kProductionMethods);
  AddComponent(server, "BondStats", kBondStatsMethods);
  AddComponent(server, "MtyRange", kMtyRangeMethods);
  AddComponent(server, "MtyDebtSvc", kMtyDebtSvcMethods);
  AddComponent(server, "BondDiscDoc", kBondDiscDocMethods);
  AddComponent(server, "DBSelect", kDBSelectMethods);
  AddComponent(server, "Select2", kSelect2Methods);
  AddComponent(server, "CombDsv", kCombDsvMethods);
  AddComponent(server, "ASelect2", kASelect2Methods);
  AddComponent(server, "Alloc", kAllocMethods);
  AddComponent(server, "CombIndebt", kCombIndebtMethods);
  AddComponent(server, "TicBids1", kTicBids1Methods);
  AddComponent(server, "TicBids2", kTicBids2Methods);
  AddComponent(server, "TicBids3", kTicBids3Methods);
  AddComponent(server, "TicBids4", kTicBids4Methods);
  AddComponent(server, "TicBids5", kTicBids5Methods);
  AddComponent(server, "CusipResults", kCusipResultsMethods);
  AddComponent(server, "DebtSvcSched", kDebtSvcSchedMethods);
}

}  // namespace

platform::com::ComServer& OrvelComServer() {
  // The language runs this initializer once, even when several threads make the first call
  // together, so no caller gets the server before its factories are registered.
  static ComServer* server = [] {
    // Never destroyed: a host may still hold a factory or object when the
    // process ends.
    auto* s = new ComServer(OrvelTypeLibrary());
    AddComponents(*s);
    return s;
  }();
  return *server;
}
