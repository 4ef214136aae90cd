// The boundary of a page component's methods: exceptions become result
// codes, and OnStartPage starts from clean working records.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/errors.h"
#include "core/records.h"
#include "pages/server/component_base.h"
#include "pages/server/component_object.h"
#include "platform/asp/scripting_context.h"

namespace {

using namespace platform::com;

// The page class under test: its methods each end in a different way, so that one Invoke per id
// shows how the wrapper answers that ending.
class TThrowing : public TASPObject {
 public:
  // The code is above the largest int32_t, so it is written unsigned and cast; the test compares
  // it as a negative HRESULT with the same bits.
  void CarriedCode() { throw EDatabaseError("table <BondMast> is missing", static_cast<int32_t>(0x80040E37u)); }
  void NoCode() { throw OrvelError("SDatedYr 'x' is not a number"); }
  void Plain() { throw std::runtime_error("plain failure"); }
  // Sets nothing itself, so the body shows whatever the record held when the method was called.
  void WriteIssuer() { Response().Write(std::string(IssueHdr.AIssuerCd)); }
  // Writes before it throws, so a test can tell whether the text already in the body is dropped.
  void Busy() {
    Response().Write("<HTML>half a page");
    throw EDatabaseBusy("PostgreSQL statement failed: canceling statement due to statement timeout");
  }
};

// The ids here are what the tests pass to Invoke. 201 and 202 have no entry in kMethods, because
// TThrowing does not define those two methods.
constexpr MemberInfo kMembers[] = {
    {"OnStartPage", 201, 1}, {"OnEndPage", 202, 0}, {"CarriedCode", 203, 0},
    {"NoCode", 204, 0},      {"Plain", 205, 0},     {"WriteIssuer", 206, 0},
    {"Busy", 207, 0},
};
constexpr InterfaceInfo kInterface{"IThrowing", GuidLiteral("{10000000-0000-0000-0000-000000000001}"),
                                   "Dispatch interface for Throwing Object", kMembers};
constexpr CoClassInfo kCoClass{"Throwing", GuidLiteral("{10000000-0000-0000-0000-000000000002}"), "Throwing Object",
                               &kInterface};
constexpr const InterfaceInfo* kInterfaces[] = {&kInterface};
constexpr const CoClassInfo* kCoClasses[] = {&kCoClass};
constexpr TypeLibraryInfo kLibrary{"TestLib", GuidLiteral("{10000000-0000-0000-0000-000000000003}"), 1, 0, 0x409,
                                   "TestLib Library", kInterfaces, kCoClasses};
// Each id must equal the one its name has in kMembers; 203, for instance, ties "CarriedCode" to
// TThrowing::CarriedCode.
constexpr PageMethod<TThrowing> kMethods[] = {
    {203, &TThrowing::CarriedCode}, {204, &TThrowing::NoCode}, {205, &TThrowing::Plain}, {206, &TThrowing::WriteIssuer},
    {207, &TThrowing::Busy}};

// An exception with a code of its own keeps it, and the others become E_UNEXPECTED. No page is
// started first, so this path has to work without a scripting context.
TEST(ComponentObjectTest, ExceptionsBecomeTheirCodesWithMessageAndProgId) {
  ComServer server(kLibrary);
  auto* obj = new ComponentObject<TThrowing>(server, kCoClass, kMethods);
  struct Case {
    DISPID id;
    HRESULT scode;
    const char* description;
  } cases[] = {
      {203, static_cast<HRESULT>(0x80040E37u), "table <BondMast> is missing"},
      {204, E_UNEXPECTED, "SDatedYr 'x' is not a number"},
      {205, E_UNEXPECTED, "plain failure"},
  };
  for (const auto& c : cases) {
    ExcepInfo excep;
    // Invoke returns the same DISP_E_EXCEPTION for all three; what tells them apart is in `excep`,
    // which is new in each round so that nothing carries over.
    EXPECT_EQ(obj->Invoke(c.id, {}, &excep), DISP_E_EXCEPTION) << c.id;
    EXPECT_EQ(excep.scode, c.scode) << c.id;
    // The source is the library name and the class name joined by a dot, from kLibrary and
    // kCoClass.
    EXPECT_EQ(excep.source, "TestLib.Throwing");
    EXPECT_EQ(excep.description, c.description);
  }
  // Three exceptions have neither destroyed the object nor left another one counted. The single
  // Release below then brings the count to zero, so `new` hands out exactly one reference.
  EXPECT_EQ(server.ObjectCount(), 1);
  obj->Release();
  EXPECT_EQ(server.ObjectCount(), 0);
}

TEST(ComponentObjectTest, OnStartPageResetsTheWorkingRecordsOfItsThread) {
  ComServer server(kLibrary);
  auto* obj = new ComponentObject<TThrowing>(server, kCoClass, kMethods);
  // Must come before the call of 201, and on the same thread, or there would be nothing for
  // OnStartPage to reset.
  IssueHdr.AIssuerCd = "LEFTOVER";  // what an earlier request on this thread left
  platform::asp::Request request;
  platform::asp::Response response;
  auto* context = platform::asp::ScriptingContext::Create(request, response);
  ASSERT_EQ(obj->Invoke(201, {Variant::Unknown(context)}, nullptr), S_OK);
  ASSERT_EQ(obj->Invoke(206, {}, nullptr), S_OK);
  // WriteIssuer ran and wrote an empty code. Without the reset the body would read "LEFTOVER".
  EXPECT_EQ(response.body(), "");
  ASSERT_EQ(obj->Invoke(202, {}, nullptr), S_OK);
  context->Release();
  obj->Release();
}

// A database that kept the page waiting beyond its deadline is no fault
// of the page: the visitor gets the host's "too busy; try again" answer
// (503) in place of the half-written page, and no later step adds to it.
TEST(ComponentObjectTest, BusyDatabaseIsAnsweredWithTryAgain503) {
  ComServer server(kLibrary);
  auto* obj = new ComponentObject<TThrowing>(server, kCoClass, kMethods);
  platform::asp::Request request;
  platform::asp::Response response;
  auto* context = platform::asp::ScriptingContext::Create(request, response);
  ASSERT_EQ(obj->Invoke(201, {Variant::Unknown(context)}, nullptr), S_OK);
  ExcepInfo excep;
  // Unlike the exceptions in the first test, this one is reported as success, since the answer to
  // the visitor is already in the response.
  EXPECT_EQ(obj->Invoke(207, {}, &excep), S_OK);
  EXPECT_EQ(response.status(), 503);
  EXPECT_EQ(response.body(), "<html><body><p>The server is too busy; try again.</p></body></html>\n");
  EXPECT_TRUE(response.ended());
  // Stands for a host that goes on writing after the component returns; an ended response must
  // drop the text.
  response.Write("rest of the host page");
  EXPECT_EQ(response.body().find("rest"), std::string::npos);
  ASSERT_EQ(obj->Invoke(202, {}, nullptr), S_OK);
  context->Release();
  obj->Release();
}

}  // namespace
