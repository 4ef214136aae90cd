// The disclosure documents page ("BondDiscDoc.asp") and the CUSIP lookup
// ("CusipResults.asp", the target of "cusip.html"), served by the real HTTP
// host with the real component library: the documents in their order, an
// issue without documents, the document links that must not run script,
// the CUSIP search (exact, prefix, not found, "%" and "_" taken literally)
// with its four links, and both pages in Secure Mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/page_helpers.h"
#include "pages/bond_disc_doc.h"
#include "tests/pages/issue_seed.h"
#include "tests/support/http_site.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::CookiePair;
using orvel_test::DbEngine;
using orvel_test::HttpAnswer;
using orvel_test::MethodAnswer;
using orvel_test::ServedSite;
using orvel_test::TestDataFolder;

// ---- Document addresses ----------------------------------------------------

TEST(DocumentAddressTest, LinksOnlyHttpHttpsAndRelativeAddresses) {
  struct Case {
    const char* address;
    bool linked;
  };
  // Source: the schemes a link may carry (http, https, none); browsers drop
  // tabs and line breaks anywhere and control characters and blanks at the
  // ends before they read the scheme.
  const Case cases[] = {
      {"", true},
      {"docs/os2005.pdf", true},
      {"/docs/os2005.pdf", true},
      {"../os.pdf", true},
      {"//cdn.example.org/os.pdf", true},
      {"os.pdf?v=1:2", true},
      {"docs/report:final.pdf", true},
      {"#part2", true},
      {"http://example.org/os.pdf", true},
      {"HTTPS://example.org/os.pdf", true},
      {"  https://example.org/a b.pdf  ", true},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {" javascript:alert(1)", false},
      {"\x01javascript:alert(1)", false},
      {"java\tscript:alert(1)", false},
      {"java\nscript:alert(1)", false},
      {"java\r\nscript:alert(1)", false},
      {"vbscript:msgbox(1)", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"file:///etc/passwd", false},
      {"ftp://example.org/os.pdf", false},
      {"C:\\Docs\\os.pdf", false},
      {"https :x", false},
      {"mailto:clerk@acme.gov", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafeDocumentAddress(c.address), c.linked) << "'" << c.address << "'";
  }
}

TEST(DocumentAddressTest, CellEscapesTheAddressInAttributeAndText) {
  struct Case {
    const char* address;
    const char* cell;
  };
  const Case cases[] = {
      {"docs/os.pdf", "<TD><A HREF=\"docs/os.pdf\">docs/os.pdf</A></TD>"},
      {"", "<TD><A HREF=\"\"></A></TD>"},
      // A quote cannot end the attribute, a tag cannot start.
      {"x.pdf\" onmouseover=\"alert(1)",
       "<TD><A HREF=\"x.pdf&quot; onmouseover=&quot;alert(1)\">x.pdf&quot; onmouseover=&quot;alert(1)</A></TD>"},
      {"a.pdf?x=1&y=<b>", "<TD><A HREF=\"a.pdf?x=1&amp;y=&lt;b&gt;\">a.pdf?x=1&amp;y=&lt;b&gt;</A></TD>"},
      // A character reference stored in the address stays text: the browser
      // does not decode it into a colon.
      {"javascript&#58;alert(1)", "<TD><A HREF=\"javascript&amp;#58;alert(1)\">javascript&amp;#58;alert(1)</A></TD>"},
      // A refused address is shown, not linked.
      {"javascript:alert('x')", "<TD>javascript:alert(&#39;x&#39;)</TD>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DocumentLinkCell(c.address), c.cell) << c.address;
  }
}

// ---- HTTP ------------------------------------------------------------------

// The fragment that CusipResults.asp places between its heading and its
// own links.
std::string CusipFragment(const HttpAnswer& a) {
  const std::string before = "<H2 ALIGN=CENTER>CUSIP Lookup</H2>";
  const std::string after = "<P><A HREF=\"./cusip.html\">";
  const std::size_t b = a.body.find(before);
  const std::size_t e = a.body.find(after);
  if (b == std::string::npos || e == std::string::npos || e < b) return "(no fragment in) " + a.body;
  std::string middle = a.body.substr(b + before.size(), e - b - before.size());
  const std::size_t first = middle.find_first_not_of("\r\n");
  const std::size_t last = middle.find_last_not_of("\r\n");
  return first == std::string::npos ? std::string() : middle.substr(first, last - first + 1);
}

const std::string kOpenSettings = "[USERNAME]\nUSERNAME=Test County\n";
const std::string kSecureSettings = kOpenSettings + "[CUSTOMVSN]\nCUSTOMVSN=ZQV\n";

// Each test runs over SQLite and, when ORVEL_TEST_PG names a server, over
// PostgreSQL: the prefix search and the document filter are built
// differently for the two.
class SiteTest : public ::testing::TestWithParam<DbEngine> {
 protected:
  void SetUp() override {
    if (GetParam() == DbEngine::kPostgreSQL && !orvel_test::TestPgConnInfo()) {
      GTEST_SKIP() << "ORVEL_TEST_PG not set";
    }
  }
};

// ---- Disclosure documents ----------------------------------------------------

void AddDoc(TestDataFolder& f, const std::string& key, const std::string& desc, const std::string& fullName,
            int num, const std::string& subject, const std::string& webName) {
  f.Insert("OrvelDocs", {{"ABondIdStr", key},
                         {"ADocDesc", desc},
                         {"AFullDocName", fullName},
                         {"IDocNum", num},
                         {"ASubject", subject},
                         {"AWebName", webName}});
}

// ACME-2005-A and TOWN-2010-B with their logins; five documents of ACME,
// stored out of order, and one of TOWN.
void SeedDocs(TestDataFolder& f) {
  pages_test::SeedIssues(f);
  AddDoc(f, "ACME-2005-A", "Official Statement", "b.pdf", 2, "Final OS", "https://acme.gov/os-b.pdf");
  AddDoc(f, "ACME-2005-A", "Annual Report", "z.pdf", 9, "FY2005 <audited>", "reports/2005.pdf");
  AddDoc(f, "ACME-2005-A", "Official Statement", "a.pdf", 5, "Preliminary \"OS\"", "javascript:alert(1)");
  AddDoc(f, "ACME-2005-A", "Official Statement", "a.pdf", 3, "Supplement", "");
  AddDoc(f, "ACME-2005-A", "Rating Letter", "r.pdf", 1, "Rating & outlook", "x\" onclick=\"alert(1)");
  AddDoc(f, "TOWN-2010-B", "Town Notice", "t.pdf", 1, "Town only", "t.pdf");
}

const std::string kHeaderCell = "<TD><FONT FACE=\"Times New Roman\" SIZE=\"2\"><EM><B>";

// The whole documents page, built by hand from the page's layout.
std::string DocsPage(const std::string& alias, const std::string& key, const std::string& rows) {
  return "<HTML><HEAD><TITLE>Bond Disclosure Documents : " + alias + "</TITLE></HEAD><BODY>" +
         "<TABLE BORDER=\"0\"><TR><TD>" +
         "<H3 ALIGN=\"CENTER\"><EM><FONT FACE=\"Times New Roman\" SIZE=\"3\" COLOR=\"MAROON\">" +
         "Bond Disclosure Documents</FONT></EM></H3>" +
         "<P ALIGN=\"CENTER\"><EM><EM><FONT FACE=\"Times New Roman\" SIZE=\"3\" COLOR=\"MAROON\">(" + key +
         ")</FONT></EM></P><TABLE BORDER=\"1\"><TR ALIGN=\"CENTER\" BGCOLOR=\"LightYELLOW\">" + kHeaderCell +
         "Document Description</B></EM></FONT></TD>" + kHeaderCell + "Subject</B></EM></FONT></TD>" + kHeaderCell +
         "Document Link</B></EM></FONT></TD></TR>" + rows + "</TABLE></TD></TR></TABLE>" +
         "<FORM ACTION=\"./OrvelWebSQL.asp\" METHOD=GET><INPUT TYPE=SUBMIT VALUE=\"Return to Main Page\"></INPUT>"
         "</FORM></BODY></HTML>";
}

std::string DocRow(int number, const std::string& desc, const std::string& subject, const std::string& linkCell) {
  return std::string(number % 2 ? "<TR ALIGN=\"CENTER\" BGCOLOR=\"LightSkyBlue\">" : "<TR ALIGN=\"CENTER\">") +
         "<TD>" + desc + "</TD><TD>" + subject + "</TD>" + linkCell + "</TR>";
}

// ACME's documents as the page lists them: by description, then full
// document name, then number; odd rows LightSkyBlue; texts escaped; the
// javascript: address shown as text, the empty one an empty link.
std::string AcmeDocRows() {
  return DocRow(1, "Annual Report", "FY2005 &lt;audited&gt;",
                "<TD><A HREF=\"reports/2005.pdf\">reports/2005.pdf</A></TD>") +
         DocRow(2, "Official Statement", "Supplement", "<TD><A HREF=\"\"></A></TD>") +
         DocRow(3, "Official Statement", "Preliminary &quot;OS&quot;", "<TD>javascript:alert(1)</TD>") +
         DocRow(4, "Official Statement", "Final OS",
                "<TD><A HREF=\"https://acme.gov/os-b.pdf\">https://acme.gov/os-b.pdf</A></TD>") +
         DocRow(5, "Rating Letter", "Rating &amp; outlook",
                "<TD><A HREF=\"x&quot; onclick=&quot;alert(1)\">x&quot; onclick=&quot;alert(1)</A></TD>");
}

TEST_P(SiteTest, DocumentsInTheirOrderAndIssuesWithoutDocuments) {
  ServedSite site(GetParam(), SeedDocs, kOpenSettings);

  const HttpAnswer acme = site.Get("/BondDiscDoc.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=A");
  ASSERT_EQ(acme.status, 200) << acme.body;
  EXPECT_EQ(MethodAnswer(acme), DocsPage("TestDb", "ACME-2005-A", AcmeDocRows()));

  // The key is matched as the stored text, letter case ignored.
  const HttpAnswer lower = site.Get("/BondDiscDoc.asp?AIssuerCd=acme&SDatedYr=2005&ABondId=a");
  EXPECT_EQ(MethodAnswer(lower), DocsPage("TestDb", "acme-2005-a", AcmeDocRows()));

  const HttpAnswer town = site.Get("/BondDiscDoc.asp?AIssuerCd=TOWN&SDatedYr=2010&ABondId=B");
  EXPECT_EQ(MethodAnswer(town),
            DocsPage("TestDb", "TOWN-2010-B",
                     DocRow(1, "Town Notice", "Town only", "<TD><A HREF=\"t.pdf\">t.pdf</A></TD>")));

  // No documents: the header row only, the key as the query gave it
  // (escaped), also for an issue that does not exist.
  struct Case {
    const char* query;
    const char* key;
  };
  const Case empty[] = {
      {"AIssuerCd=ACME&SDatedYr=2006&ABondId=A", "ACME-2006-A"},
      {"AIssuerCd=NOPE&SDatedYr=1999&ABondId=Z", "NOPE-1999-Z"},
      {"AIssuerCd=%3Cb%3EA%26B%27&SDatedYr=-7&ABondId=%22x", "&lt;b&gt;A&amp;B&#39;--7-&quot;x"},
  };
  for (const Case& c : empty) {
    const HttpAnswer a = site.Get(std::string("/BondDiscDoc.asp?") + c.query);
    ASSERT_EQ(a.status, 200) << c.query << ": " << a.body;
    EXPECT_EQ(MethodAnswer(a), DocsPage("TestDb", c.key, "")) << c.query;
  }
}

TEST_P(SiteTest, DocumentsPageFailsOnADatedYearThatIsNoNumber) {
  ServedSite site(GetParam(), SeedDocs, kOpenSettings);
  for (const char* query : {"AIssuerCd=ACME&SDatedYr=abc&ABondId=A", "AIssuerCd=ACME&SDatedYr=2005.0&ABondId=A",
                            "AIssuerCd=ACME&SDatedYr=40000&ABondId=A", "AIssuerCd=ACME&SDatedYr=20%2005&ABondId=A",
                            "AIssuerCd=ACME&ABondId=A", ""}) {
    const HttpAnswer a = site.Get(std::string("/BondDiscDoc.asp?") + query);
    // The visitor's bad input: HTTP 400 naming the field, not a page error.
    EXPECT_EQ(a.status, 400) << query << ": " << a.body;
    EXPECT_NE(a.body.find("of the field SDatedYr cannot be used."), std::string::npos) << a.body;
    EXPECT_EQ(a.body.find("Bond Disclosure Documents"), std::string::npos) << a.body;
  }
}

TEST_P(SiteTest, DocumentsInSecureModeNeedTheLoginOfTheIssuer) {
  ServedSite site(GetParam(), SeedDocs, kSecureSettings);
  const std::string acmeTarget = "/BondDiscDoc.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=A";

  // Without a login only the Security Error page.
  const HttpAnswer none = site.Get(acmeTarget);
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(MethodAnswer(none), InvalidLoginPage(MainPageUrl));

  // ACME's login from the bond list: ACME's documents, not TOWN's.
  const HttpAnswer ann = site.Post("/secure.asp", "PAGE=-1&UserID=ann%40acme.gov&Pass=ACME");
  const std::string login = "DBAlias=TestDb; " + CookiePair(ann, "UserEMail") + "; " + CookiePair(ann, "IssuerCd") +
                            "; " + CookiePair(ann, "LoginToken");
  ASSERT_FALSE(CookiePair(ann, "LoginToken").empty()) << ann.head;
  EXPECT_EQ(MethodAnswer(site.Get(acmeTarget, login)), DocsPage("TestDb", "ACME-2005-A", AcmeDocRows()));
  EXPECT_EQ(MethodAnswer(site.Get("/BondDiscDoc.asp?AIssuerCd=TOWN&SDatedYr=2010&ABondId=B", login)),
            InvalidLoginPage(MainPageUrl));
  // An issuer code longer than a code is compared as the code the page uses.
  EXPECT_EQ(MethodAnswer(site.Get("/BondDiscDoc.asp?AIssuerCd=ACMEACMEACMEACMEX&SDatedYr=2005&ABondId=A", login)),
            InvalidLoginPage(MainPageUrl));
}

// ---- Document files ------------------------------------------------------------

TEST(DocumentIssueTest, IssuersAreReadFromTheKeyTextAsTheDocumentsPageWritesIt) {
  struct Case {
    const char* key;
    std::vector<std::string> issuers;
  } cases[] = {
      {"ACME-2005-A", {"ACME"}},
      {"CALDERIX-2009-B", {"CALDERIX"}},
      {"acme-2005-a", {"acme"}},
      {"WILD--7-C", {"WILD", "WILD-"}},  // year -7, or issuer "WILD-" of year 7
      {"X-1-Y-2-Z", {"X", "X-1-Y"}},  // either query lists this folder's documents
      {"ACME-2005-", {"ACME"}},
      {"-2005-A", {""}},
      {"ACME 2005&A", {}},
      {"ACME-02005-A", {}},   // the page writes the year without a leading zero
      {"ACME-40000-A", {}},   // no 16-bit year
      {"ACME-2005", {}},
      {"notes.txt", {}},
      {"ABCDEFGHIJKLMNOPQ-2005-A", {}},  // an issuer code holds 16 characters
      {"ACME-2005-ABCDEFGHI", {}},       // a bond id 8
  };
  for (const Case& c : cases) EXPECT_EQ(IssuersOfKeyText(c.key), c.issuers) << c.key;
}

const std::string kSecureWithMaster =
    kSecureSettings + "[MASTERACCOUNT]\nMASTERUSERID=boss@site.org\nMASTERCODE=MASTER\n";

// SeedDocs with a login of TOWN, and files in the documents folder: one in
// each issue's folder, one at its top and one in a folder that is no issue.
void SeedDocFiles(TestDataFolder& f) {
  SeedDocs(f);
  f.Insert("MailAddr", {{"STyp", 0}, {"AId", "TOWN"}, {"SResolver", 1}, {"AMiscDesc1", "tina@town.gov"}});
  f.WriteFile("docs/ACME-2005-A/official-statement.pdf", "%PDF acme");
  f.WriteFile("docs/TOWN-2010-B/annual-report-2011.pdf", "%PDF town");
  f.WriteFile("docs/notes.txt", "site notes");
  f.WriteFile("docs/misc/x.pdf", "%PDF misc");
}

// The login cookies of the bond list's login of `user` with `pass`.
std::string LoginCookies(ServedSite& site, const std::string& user, const std::string& pass) {
  const HttpAnswer a = site.Post("/secure.asp", "PAGE=-1&UserID=" + user + "&Pass=" + pass);
  EXPECT_FALSE(CookiePair(a, "LoginToken").empty()) << user << ": " << a.head;
  return "DBAlias=TestDb; " + CookiePair(a, "UserEMail") + "; " + CookiePair(a, "IssuerCd") + "; " +
         CookiePair(a, "LoginToken");
}

// Before, Secure Mode guarded the documents page but not the documents: a
// file under /docs/ was served with no login and to any issuer's login.
TEST_P(SiteTest, DocumentFilesInSecureModeGoOnlyToALoginThatMaySeeTheirIssue) {
  ServedSite site(GetParam(), SeedDocFiles, kSecureWithMaster);
  const std::string none = "DBAlias=TestDb";
  const std::string ann = LoginCookies(site, "ann%40acme.gov", "ACME");
  const std::string tina = LoginCookies(site, "tina%40town.gov", "TOWN");
  const std::string boss = LoginCookies(site, "boss%40site.org", "MASTER");
  // ann's signed cookies with the issuer code edited to TOWN's.
  std::string edited = ann;
  edited.replace(edited.find("IssuerCd=ACME"), 13, "IssuerCd=TOWN");

  const std::string acme = "/docs/ACME-2005-A/official-statement.pdf";
  const std::string town = "/docs/TOWN-2010-B/annual-report-2011.pdf";
  struct Case {
    const char* who;
    std::string cookies;
    std::string target;
    const char* served;  // the file's text; nullptr: refused; "404": not found
  } cases[] = {
      {"no login", none, acme, nullptr},
      {"no login", none, town, nullptr},
      {"no login", none, "/docs/notes.txt", nullptr},
      {"no login", none, "/docs/ACME-2005-A/nosuch.pdf", nullptr},  // refused before it is looked for
      {"ACME's treasurer", ann, acme, "%PDF acme"},
      {"ACME's treasurer", ann, "/BondDiscDoc.asp/docs/ACME-2005-A/official-statement.pdf", "%PDF acme"},
      {"ACME's treasurer", ann, "/docs/ACME-2005-A/nosuch.pdf", "404"},
      {"ACME's treasurer", ann, town, nullptr},
      {"ACME's treasurer", ann, "/docs/notes.txt", nullptr},
      {"ACME's treasurer", ann, "/docs/misc/x.pdf", nullptr},
      {"ACME's login edited to TOWN", edited, town, nullptr},
      {"ACME's login edited to TOWN", edited, acme, nullptr},
      {"TOWN's treasurer", tina, town, "%PDF town"},
      {"TOWN's treasurer", tina, acme, nullptr},
      {"the master account", boss, acme, "%PDF acme"},
      {"the master account", boss, town, "%PDF town"},
      {"the master account", boss, "/docs/notes.txt", "site notes"},
      {"the master account", boss, "/docs/misc/x.pdf", "%PDF misc"},
      {"the master account", boss, "/docs/nosuch.pdf", "404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.who) + ": " + c.target);
    const HttpAnswer a = site.Get(c.target, c.cookies);
    if (c.served == nullptr) {
      // The documents page's own answer to such a visitor.
      EXPECT_EQ(a.status, 200) << a.body;
      EXPECT_EQ(MethodAnswer(a), InvalidLoginPage(MainPageUrl));
    } else if (std::string(c.served) == "404") {
      EXPECT_EQ(a.status, 404) << a.body;
    } else {
      EXPECT_EQ(a.status, 200) << a.body;
      EXPECT_EQ(a.body, c.served);
    }
  }
}

TEST_P(SiteTest, DocumentFilesInOpenModeGoToEveryone) {
  ServedSite site(GetParam(), SeedDocFiles, kOpenSettings);
  struct Case {
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"/docs/ACME-2005-A/official-statement.pdf", 200, "%PDF acme"},
      {"/docs/TOWN-2010-B/annual-report-2011.pdf", 200, "%PDF town"},
      {"/docs/notes.txt", 200, "site notes"},
      {"/docs/misc/x.pdf", 200, "%PDF misc"},
      {"/docs/nosuch.pdf", 404, nullptr},
  };
  for (const Case& c : cases) {
    const HttpAnswer a = site.Get(c.target);
    EXPECT_EQ(a.status, c.status) << c.target << ": " << a.body;
    if (c.body) EXPECT_EQ(a.body, c.body) << c.target;
  }
}

// ---- CUSIP lookup ------------------------------------------------------------

// ACME-2005-A (CUSIPs "   ", 123456AB7, 123456AC5, and a row beyond its
// series count), TOWN-2010-B (99999ZZ1), and WILD-2012-C whose CUSIPs hold
// "%" and "_".
void SeedCusips(TestDataFolder& f) {
  pages_test::SeedIssues(f);
  f.Insert("MATURITY", {{"AIssuerCd", "WILD"}, {"SDatedYr", 2012}, {"ABondId", "C"}, {"ISeriesNum", 4},
                        {"ACusipNum", "12%45_XY9"}});
  f.Insert("MATURITY", {{"AIssuerCd", "WILD"}, {"SDatedYr", 2012}, {"ABondId", "C"}, {"ISeriesNum", 7},
                        {"ACusipNum", "A&B<C>'\""}});
}

// The fragment built by hand from the lookup's layout.
std::string Fragment(const std::string& sentence, const std::string& query, const std::string& key, int series) {
  const std::string n = std::to_string(series);
  return "<p>" + sentence + "</p><p><A HREF=\"./Production.asp?" + query +
         "\">Click here to see a Bond Production Report for " + key + "</A></p><p><A HREF=\"./DebtSvcSched.asp?" +
         query + "&DSVDate=N\">Click here to see a Debt Service Schedule for this bond issue</A>" +
         "</p><p><A HREF=\"./MtyDebtSvc.asp?" + query + "&BMty=" + n + "&EMty=" + n +
         "\">Click here for a Debt Service Schedule for this Cusip</A></p><p><A HREF=\"./BondDiscDoc.asp?" + query +
         "\">Click here for a list of Bond Disclosure Documents for this bond issue</A>";
}

std::string Exact(const std::string& cusip, const std::string& key, int series) {
  return "Cusip # " + cusip + " was located in  bond issue " + key + ", maturity # " + std::to_string(series) + ".";
}

std::string Closest(const std::string& searched, const std::string& found, const std::string& key, int series) {
  return "We did not find an exact match for  cusip# " + searched + ".  The closest match was " + found +
         " located in  bond issue " + key + ", maturity # " + std::to_string(series) + ".";
}

const std::string kAcmeQuery = "AIssuerCd=ACME&SDatedYr=2005&ABondId=A";
const std::string kWildQuery = "AIssuerCd=WILD&SDatedYr=2012&ABondId=C";

TEST_P(SiteTest, CusipFoundNearOrNotFound) {
  ServedSite site(GetParam(), SeedCusips, kOpenSettings);
  struct Case {
    const char* form;  // as posted (URL-encoded)
    std::string fragment;
  };
  // Source: the rows of SeedCusips in key order (ACME 1-4, TOWN 1, WILD 4,
  // WILD 7); a text that begins no CUSIP names the first row, ACME 1.
  const std::string firstRow = "   ";
  const Case cases[] = {
      {"cusipnum=123456AB7", Fragment(Exact("123456AB7", "ACME-2005-A", 2), kAcmeQuery, "ACME-2005-A", 2)},
      {"cusipnum=99999ZZ1", Fragment(Exact("99999ZZ1", "TOWN-2010-B", 1), "AIssuerCd=TOWN&SDatedYr=2010&ABondId=B",
                                     "TOWN-2010-B", 1)},
      // Six of nine characters: the first maturity whose CUSIP begins so.
      {"cusipnum=123456",
       Fragment(Closest("123456", "123456AB7", "ACME-2005-A", 2), kAcmeQuery, "ACME-2005-A", 2)},
      {"cusipnum=123456AC",
       Fragment(Closest("123456AC", "123456AC5", "ACME-2005-A", 3), kAcmeQuery, "ACME-2005-A", 3)},
      // Nothing begins so: the row the dataset stood on.
      {"cusipnum=55555", Fragment(Closest("55555", firstRow, "ACME-2005-A", 1), kAcmeQuery, "ACME-2005-A", 1)},
      // Letter case counts.
      {"cusipnum=123456ab7",
       Fragment(Closest("123456ab7", firstRow, "ACME-2005-A", 1), kAcmeQuery, "ACME-2005-A", 1)},
      // The first row's CUSIP of blanks found exactly.
      {"cusipnum=+++", Fragment(Exact(firstRow, "ACME-2005-A", 1), kAcmeQuery, "ACME-2005-A", 1)},
      {"cusipnum=", Fragment(Closest("", firstRow, "ACME-2005-A", 1), kAcmeQuery, "ACME-2005-A", 1)},
      {"", Fragment(Closest("", firstRow, "ACME-2005-A", 1), kAcmeQuery, "ACME-2005-A", 1)},
      // "%" and "_" are ordinary characters: "12%" is no pattern that
      // 123456AB7 (ACME, earlier in order) would match.
      {"cusipnum=12%25", Fragment(Closest("12%", "12%45_XY9", "WILD-2012-C", 4), kWildQuery, "WILD-2012-C", 4)},
      {"cusipnum=12%2545_",
       Fragment(Closest("12%45_", "12%45_XY9", "WILD-2012-C", 4), kWildQuery, "WILD-2012-C", 4)},
      {"cusipnum=12%2545_XY9", Fragment(Exact("12%45_XY9", "WILD-2012-C", 4), kWildQuery, "WILD-2012-C", 4)},
      {"cusipnum=1_3", Fragment(Closest("1_3", firstRow, "ACME-2005-A", 1), kAcmeQuery, "ACME-2005-A", 1)},
      {"cusipnum=%25", Fragment(Closest("%", firstRow, "ACME-2005-A", 1), kAcmeQuery, "ACME-2005-A", 1)},
      {"cusipnum=_", Fragment(Closest("_", firstRow, "ACME-2005-A", 1), kAcmeQuery, "ACME-2005-A", 1)},
      {"cusipnum=%5C", Fragment(Closest("\\", firstRow, "ACME-2005-A", 1), kAcmeQuery, "ACME-2005-A", 1)},
      // Request and database texts escaped in the sentence.
      {"cusipnum=A%26B", Fragment(Closest("A&amp;B", "A&amp;B&lt;C&gt;&#39;&quot;", "WILD-2012-C", 7), kWildQuery,
                                  "WILD-2012-C", 7)},
      {"cusipnum=%3Cscript%3E",
       Fragment(Closest("&lt;script&gt;", firstRow, "ACME-2005-A", 1), kAcmeQuery, "ACME-2005-A", 1)},
      // SQL in the text is a text.
      {"cusipnum=%27+OR+1%3D1+--",
       Fragment(Closest("&#39; OR 1=1 --", firstRow, "ACME-2005-A", 1), kAcmeQuery, "ACME-2005-A", 1)},
  };
  for (const Case& c : cases) {
    const HttpAnswer a = site.Post("/CusipResults.asp", c.form);
    ASSERT_EQ(a.status, 200) << c.form << ": " << a.body;
    EXPECT_EQ(CusipFragment(a), c.fragment) << c.form;
  }
}

TEST_P(SiteTest, CusipSentenceIsCutAndKeysAreEncodedInTheLinks) {
  ServedSite site(
      GetParam(),
      [](TestDataFolder& f) {
        f.Insert("MATURITY", {{"AIssuerCd", "O'B & <C>"}, {"SDatedYr", -5}, {"ABondId", "x y"}, {"ISeriesNum", 181},
                              {"ACusipNum", "987654321"}});
      },
      kOpenSettings);
  const std::string key = "O'B & <C>--5-x y";
  const std::string query = "AIssuerCd=O%27B%20%26%20%3CC%3E&SDatedYr=-5&ABondId=x%20y";
  const std::string shownKey = "O&#39;B &amp; &lt;C&gt;--5-x y";
  EXPECT_EQ(CusipFragment(site.Post("/CusipResults.asp", "cusipnum=987654321")),
            Fragment("Cusip # 987654321 was located in  bond issue " + shownKey + ", maturity # 181.", query,
                     shownKey, 181));

  // 300 characters: 255 of them are searched for, and the sentence is cut
  // to 255 characters before it is escaped (so no reference is split).
  const std::string searched(300, 'Q');
  const std::string sentence = Closest(std::string(255, 'Q'), "987654321", key, 181).substr(0, 255);
  EXPECT_EQ(CusipFragment(site.Post("/CusipResults.asp", "cusipnum=" + searched)),
            Fragment(sentence, query, shownKey, 181));
  std::string ampersands;
  for (int i = 0; i < 300; ++i) ampersands += "%26";
  const std::string cut = Closest(std::string(255, '&'), "987654321", key, 181).substr(0, 255);
  std::string escaped;
  for (char ch : cut) escaped += ch == '&' ? "&amp;" : std::string(1, ch);
  EXPECT_EQ(CusipFragment(site.Post("/CusipResults.asp", "cusipnum=" + ampersands)),
            Fragment(escaped, query, shownKey, 181));
}

TEST_P(SiteTest, CusipOverAnEmptyMaturityTable) {
  ServedSite site(GetParam(), [](TestDataFolder&) {}, kOpenSettings);
  // Nothing found and no row: an empty CUSIP, series 0 and the empty key
  // with year 0.
  const std::string query = "AIssuerCd=&SDatedYr=0&ABondId=";
  EXPECT_EQ(CusipFragment(site.Post("/CusipResults.asp", "cusipnum=")),
            Fragment(Exact("", "-0-", 0), query, "-0-", 0));
  EXPECT_EQ(CusipFragment(site.Post("/CusipResults.asp", "cusipnum=123")),
            Fragment(Closest("123", "", "-0-", 0), query, "-0-", 0));
}

TEST_P(SiteTest, CusipClosedInSecureMode) {
  ServedSite site(GetParam(), SeedCusips, kSecureSettings);
  // Even with a genuine login of the bond list.
  const HttpAnswer ann = site.Post("/secure.asp", "PAGE=-1&UserID=ann%40acme.gov&Pass=ACME");
  const std::string login = "DBAlias=TestDb; " + CookiePair(ann, "UserEMail") + "; " + CookiePair(ann, "IssuerCd") +
                            "; " + CookiePair(ann, "LoginToken");
  for (const std::string form : {"cusipnum=123456AB7", "cusipnum=", "", "cusipnum=12%25"}) {
    for (const std::string& cookies : {std::string("DBAlias=TestDb"), login}) {
      const HttpAnswer a = site.Post("/CusipResults.asp", form, cookies);
      ASSERT_EQ(a.status, 200) << form << ": " << a.body;
      EXPECT_EQ(CusipFragment(a), SecureModePage(MainPageUrl)) << form;
      EXPECT_EQ(a.body.find("123456"), std::string::npos) << a.body;
    }
  }
}

TEST_P(SiteTest, CusipFailsOnADatabaseThatCannotBeOpened) {
  ServedSite site(GetParam(), SeedCusips, kOpenSettings);
  // An alias that names no database is the visitor's bad input (HTTP 400).
  const HttpAnswer a = site.Post("/CusipResults.asp", "cusipnum=123456AB7", "DBAlias=Nowhere");
  EXPECT_EQ(a.status, 400) << a.body;
  EXPECT_NE(a.body.find("The value 'Nowhere' of the field DBAlias cannot be used."), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find("Click here"), std::string::npos) << a.body;
}

INSTANTIATE_TEST_SUITE_P(Engines, SiteTest, orvel_test::AllDbEngines(), orvel_test::DbEngineName);

}  // namespace
