// TWebDataModule1: the system's data module (module WebData). One
// connection, a table dataset for each database table the system uses, the
// calculated link fields of BondMast and the table producer that renders
// the bond list.
//
// Ownership: a page method that reads or writes data creates one module,
// connects it with OpenWebData (core/bond_loader.h), hands it to every core
// routine it calls and releases it when it ends. No core routine creates or
// keeps a module. A new module has every dataset and the connection closed;
// releasing it closes the datasets, then the connection, which goes back to
// the pool of its Data Link file when it came from there (OpenWebData) and
// is healthy.
//
// Failures: the module adds no error handling of its own; every failure of
// the database layer (connection, missing table or column, failed read or
// write) is an EDatabaseError that passes up to the caller.
//
// Thread safety: a module belongs to one page call and is used by one thread
// at a time. Separate modules share nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ado/connection.h"
#include "platform/ado/table.h"

// A dataset table producer: renders rows of one dataset, from its current
// row on, as one HTML table. The columns are those of the bond list (see
// TWebDataModule1::BondListTableProducer).
//
// Output:
//   <Header>\n
//   <TABLE ALIGN="center" BORDER=1>\n
//   <TR><TH ...>title</TH>...</TR>\n           (row 0, the titles)
//   <TR><TD ...>cell</TD>...</TR>\n            (rows 1..n)
//   </TABLE>\n
// Each cell passes through OnFormatCell (when set) before it is written; the
// attributes it leaves non-empty are written as BGCOLOR="...", ALIGN="...",
// VALIGN="..." and the custom attributes as they are. Database text is
// HTML-escaped before OnFormatCell sees it; the calculated link fields are
// the module's own HTML and pass as they are. The dataset's cursor is left
// on the row after the last one rendered (or at its end).
class TDataSetTableProducer {
 public:
  using FormatCellEvent =
      std::function<void(int32_t CellRow, int32_t CellColumn, std::string& BgColor, std::string& Align,
                         std::string& VAlign, std::string& CustomAttrs, std::string& CellData)>;

  explicit TDataSetTableProducer(platform::ado::Table& DataSet) : DataSet_(DataSet) {}

  // The line written before the table.
  std::string Header = "List of Bond Issues";
  // The most data rows rendered; 20 initially, the bond list raises it to
  // 100 in Secure Mode.
  int32_t MaxRows = 20;
  FormatCellEvent OnFormatCell;

  // The HTML of the table from the dataset's current row on. Errors of the
  // dataset pass up.
  std::string Content();

 private:
  platform::ado::Table& DataSet_;
};

class TWebDataModule1 {
 public:
  TWebDataModule1();
  ~TWebDataModule1();
  TWebDataModule1(const TWebDataModule1&) = delete;
  TWebDataModule1& operator=(const TWebDataModule1&) = delete;

  // Declared first so that it outlives the datasets over it.
  platform::ado::Connection ADOConnection;
  // "FILE NAME=" and the path of the Data Link file, as OpenWebData set it;
  // "" before. Names a file, never holds its contents.
  std::string ConnectionString;

  platform::ado::Table BondMast;     // bondmstr, with the five link fields
  platform::ado::Table Maturity;     // MATURITY
  platform::ado::Table DsvAllocTbl;  // DsvAlloc2, opened by the report generator only
  platform::ado::Table NameLkUp;     // StdCodes
  platform::ado::Table OrvelDocs;    // OrvelDocs
  platform::ado::Table Bids;         // Bids
  platform::ado::Table UserData;     // UserData
  platform::ado::Table DebtSvc;      // VDebtSvc
  platform::ado::Table RptDtl;       // Rptdtl
  platform::ado::Table RptHead;      // Rpthead
  platform::ado::Table OrvelDbug;    // OrvelDbug, opened and never read
  platform::ado::Table MiscDataTbl;  // MiscData
  platform::ado::Table MailAddr;     // MailAddr
  TDataSetTableProducer BondListTableProducer;

  // The Maturity rows that LoadMaturities (core/bond_loader.h) read last
  // through this module: those of the loaded issue (key matched ignoring
  // letter case, series 1..SNumOfSeries), in the table's key order. A page
  // that shows them walks these instead of reading them again, and clears
  // IssueMaturitiesHeld. Held only when LoadMaturities read them while
  // Maturity stood in its key order (no index field names).
  std::vector<platform::ado::Row> IssueMaturities;
  bool IssueMaturitiesHeld = false;

  // The calculated-fields event of BondMast: fills DsvLink, Links,
  // Statistics, IndivDsv and DocsLink of the current row, e.g. for issuer
  // ACME, year 2005, bond id A:
  //   <A HREF="Production.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=A">Bond Production Report</A>
  // The three key values are URL-encoded (UrlEncode), so a value can change
  // neither the link's query nor its HTML.
  void BondMastCalcFields(platform::ado::Table& DataSet);

  // Restricts OrvelDocs to the documents of the issue whose BondKey stands
  // in IssueHdr (ABondIdStr equal to BondKeyText(), letter case ignored) and
  // orders them by ABondIdStr, ADocDesc, AFullDocName, IDocNum. Works on a
  // closed dataset too (the settings apply when it opens).
  void SetDocRange();

  // The cell-format event of BondListTableProducer, called for every cell,
  // the header row (0) included, in this order: an empty cell becomes
  // "&nbsp;"; row 0 gets the background "LightYellow", other even rows
  // "LightSkyBlue" (odd rows keep what the column gives them); the text is
  // wrapped in "<FONT FACE=ARIAL SIZE=1>" ... "</FONT>". Align and custom
  // attributes are left as they come.
  void BondListTableProducerFormatCell(int32_t CellRow, int32_t CellColumn, std::string& BgColor,
                                       std::string& Align, std::string& VAlign, std::string& CustomAttrs,
                                       std::string& CellData);
};

// The names of the five calculated link fields of BondMast, in field order.
inline constexpr const char* kBondMastLinkFields[] = {"DsvLink", "Links", "Statistics", "IndivDsv", "DocsLink"};

// A money amount the way the bond list shows its "Face Value" column:
// "$1,234,567.00"; a negative amount in parentheses, "($1,234.50)".
std::string BondListMoneyText(double Amount);
