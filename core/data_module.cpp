/*
 * Builds the bond list as an HTML table and sets up the datasets and the connection it is read
 * through. The constructor ties each table to the one connection and hooks two events: one
 * computes the link columns of a bond row, the other styles each cell. Content then walks the bond
 * rows, turns each column into text, lets the style event change it and appends the result.
 * Nothing is opened here, so the datasets must be opened before Content runs.
 */
#include "core/data_module.h"

#include <cmath>
#include <vector>

#include "core/page_helpers.h"
#include "core/records.h"
#include "core/schema.h"
#include "platform/format/format.h"

namespace {

using platform::ado::FilterOp;
using platform::ado::FilterTerm;
using platform::ado::Table;

// The kind decides how a value is converted and whether it is escaped: kLink cells are written as
// the HTML they already hold.
enum class CellKind { kText, kInteger, kMoney, kLink };

struct ProducerColumn {
  const char* field;
  const char* title;
  CellKind kind;
  const char* bgcolor;  // the column's own cell background, "" for none
};

// The position in this array is the column number handed to OnFormatCell, and titles and cells
// both follow it. The kLink names must match the calculated fields filled by BondMastCalcFields.
const ProducerColumn kBondListColumns[] = {
    {"AIssuerCd", "Issuer Code", CellKind::kText, "White"},
    {"SDatedYr", "Dated Year", CellKind::kInteger, ""},
    {"ABondId", "Suffix", CellKind::kText, ""},
    {"ABondDesc", "Bond Description", CellKind::kText, ""},
    {"AIssueTypCd", "Issue Type Code", CellKind::kText, ""},
    {"NTotPrin", "Face Value", CellKind::kMoney, ""},
    {"DsvLink", "Click here to view a debt service schedule", CellKind::kLink, ""},
    {"Links", "Click here to view a bond production report", CellKind::kLink, ""},
    {"Statistics", "Click here to view statistics", CellKind::kLink, ""},
    {"IndivDsv", "Debt service for a maturity", CellKind::kLink, ""},
    {"DocsLink", "List of bond-related documents", CellKind::kLink, ""},
};

// The display text of one cell, already safe to place into HTML.
std::string CellText(Table& t, const ProducerColumn& col) {
  switch (col.kind) {
    case CellKind::kLink:
      return t.AsString(col.field);
    case CellKind::kInteger:
      // A null number gives an empty cell, while a stored 0 shows as "0"; the money case keeps the
      // same distinction.
      return t.IsNull(col.field) ? std::string() : std::to_string(t.AsInteger(col.field));
    case CellKind::kMoney:
      return t.IsNull(col.field) ? std::string() : BondListMoneyText(t.AsFloat(col.field));
    case CellKind::kText:
      break;
  }
  return HtmlEscape(t.AsString(col.field));
}

// Writes every argument as it stands, so escaping must be done before the call. Empty attributes
// are left out altogether.
void AppendCell(std::string& out, const char* tag, const std::string& bg, const std::string& align,
                const std::string& valign, const std::string& custom, const std::string& data) {
  out += '<';
  out += tag;
  if (!bg.empty()) out += " BGCOLOR=\"" + bg + "\"";
  if (!align.empty()) out += " ALIGN=\"" + align + "\"";
  if (!valign.empty()) out += " VALIGN=\"" + valign + "\"";
  if (!custom.empty()) out += " " + custom;
  out += '>';
  out += data;
  out += "</";
  out += tag;
  out += '>';
}

// One link of the bond list. The key values come from the database and are
// URL-encoded: percent-encoded text holds no quote, ampersand or angle
// bracket, so it is safe in the query and in the quoted HTML attribute.
std::string LinkText(const char* page, const std::string& query, const char* suffix, const char* caption) {
  // Only the key values inside query arrive encoded; page, suffix and caption go in unchanged and
  // must be fixed text.
  return std::string("<A HREF=\"") + page + "?" + query + suffix + "\">" + caption + "</A>";
}

}  // namespace

// The sign is taken off before formatting and checked against the rounded digits, so -1234.5 gives
// "($1,234.50)" but -0.004 rounds to "0.00" and gives "$0.00", not a zero in parentheses.
std::string BondListMoneyText(double Amount) {
  std::string digits = platform::Format("%.2n", std::fabs(Amount));
  if (Amount < 0 && digits != "0.00") return "($" + digits + ")";
  return "$" + digits;
}

std::string TDataSetTableProducer::Content() {
  std::string out = Header + "\n";
  out += "<TABLE ALIGN=\"center\" BORDER=1>\n";
  auto format = [this](int32_t row, int32_t col, std::string& bg, std::string& align, std::string& valign,
                       std::string& custom, std::string& data) {
    // An empty std::function throws when called, so without a handler the cell keeps its initial
    // values.
    if (OnFormatCell) OnFormatCell(row, col, bg, align, valign, custom, data);
  };

  out += "<TR>";
  int32_t col = 0;
  for (const ProducerColumn& c : kBondListColumns) {
    std::string bg, align, valign, custom, data = HtmlEscape(c.title);
    format(0, col++, bg, align, valign, custom, data);
    AppendCell(out, "TH", bg, align, valign, custom, data);
  }
  out += "</TR>\n";

  // Rendering starts at the current row, with no move to the first. MaxRows is a cap: with 20 and
  // 50 rows left, 20 are written and the cursor rests on the 21st. A dataset at its end gives the
  // title row alone.
  for (int32_t row = 1; row <= MaxRows && !DataSet_.Eof(); ++row) {
    out += "<TR>";
    col = 0;
    for (const ProducerColumn& c : kBondListColumns) {
      std::string bg = c.bgcolor, align, valign, custom, data = CellText(DataSet_, c);
      format(row, col++, bg, align, valign, custom, data);
      AppendCell(out, "TD", bg, align, valign, custom, data);
    }
    out += "</TR>\n";
    DataSet_.Next();
  }
  out += "</TABLE>\n";
  return out;
}

TWebDataModule1::TWebDataModule1()
    : BondMast(ADOConnection, WebDataTable("bondmstr")),
      Maturity(ADOConnection, WebDataTable("MATURITY")),
      DsvAllocTbl(ADOConnection, WebDataTable("DsvAlloc2")),
      NameLkUp(ADOConnection, WebDataTable("StdCodes")),
      OrvelDocs(ADOConnection, WebDataTable("OrvelDocs")),
      Bids(ADOConnection, WebDataTable("Bids")),
      UserData(ADOConnection, WebDataTable("UserData")),
      DebtSvc(ADOConnection, WebDataTable("VDebtSvc")),
      RptDtl(ADOConnection, WebDataTable("Rptdtl")),
      RptHead(ADOConnection, WebDataTable("Rpthead")),
      OrvelDbug(ADOConnection, WebDataTable("OrvelDbug")),
      MiscDataTbl(ADOConnection, WebDataTable("MiscData")),
      MailAddr(ADOConnection, WebDataTable("MailAddr")),
      BondListTableProducer(BondMast) {
  // Both handlers capture this, which ties them to this object's address; the deleted copy
  // operations keep that valid.
  BondMast.DefineCalcFields(std::vector<std::string>(std::begin(kBondMastLinkFields), std::end(kBondMastLinkFields)),
                            [this](Table& t) { BondMastCalcFields(t); });
  BondListTableProducer.OnFormatCell = [this](int32_t row, int32_t col, std::string& bg, std::string& align,
                                              std::string& valign, std::string& custom, std::string& data) {
    BondListTableProducerFormatCell(row, col, bg, align, valign, custom, data);
  };
}

TWebDataModule1::~TWebDataModule1() {
  // Releasing a module must not throw; a failing close (a pending edit that
  // cannot be posted) has nothing left to report to.
  for (Table* t : {&BondMast, &Maturity, &DsvAllocTbl, &NameLkUp, &OrvelDocs, &Bids, &UserData, &DebtSvc, &RptDtl,
                   &RptHead, &OrvelDbug, &MiscDataTbl, &MailAddr}) {
    // Each table has its own try, so a failed close does not keep the later ones, or the
    // connection, from being closed.
    try {
      t->Close();
    } catch (...) {
    }
  }
  try {
    ADOConnection.Close();
  } catch (...) {
  }
}

void TWebDataModule1::BondMastCalcFields(Table& DataSet) {
  // One query serves all five links, so they name the same issue. An "&" in an issuer code is
  // encoded and cannot start a new parameter.
  const std::string query = "AIssuerCd=" + UrlEncode(DataSet.AsString("AIssuerCd")) +
                            "&SDatedYr=" + UrlEncode(std::to_string(DataSet.AsInteger("SDatedYr"))) +
                            "&ABondId=" + UrlEncode(DataSet.AsString("ABondId"));
  DataSet.SetCalcField("DsvLink", LinkText("DebtSvcSched.asp", query, "&DSVDate=N", "Debt Service Schedule "));
  DataSet.SetCalcField("Links", LinkText("Production.asp", query, "", "Bond Production Report"));
  DataSet.SetCalcField("Statistics", LinkText("BondStats.asp", query, "", "Bond Statistics Report"));
  DataSet.SetCalcField("IndivDsv", LinkText("MtyRange.asp", query, "", "Debt Service for a maturity"));
  DataSet.SetCalcField("DocsLink", LinkText("BondDiscDoc.asp", query, "", "View disclosure documents"));
}

// The key is read from IssueHdr at the time of the call, so call this again after another issue is
// loaded.
void TWebDataModule1::SetDocRange() {
  OrvelDocs.SetFiltered(false);
  // The key text is bound as a parameter, so an apostrophe in it is an
  // ordinary character of the value.
  OrvelDocs.SetFilter({FilterTerm{"ABondIdStr", FilterOp::kEq, BondKeyText(), true}});
  OrvelDocs.SetFiltered(true);
  OrvelDocs.SetIndexFieldNames("ABondIdStr;ADocDesc;AFullDocName;IDocNum");
}

void TWebDataModule1::BondListTableProducerFormatCell(int32_t CellRow, int32_t CellColumn, std::string& BgColor,
                                                      std::string& Align, std::string& VAlign,
                                                      std::string& CustomAttrs, std::string& CellData) {
  // This test must come before the FONT wrapping, after which the text is never empty.
  if (CellData.empty()) CellData = "&nbsp;";
  // Row 0 is tested first because 0 is even too. In row 1 the issuer code keeps its "White"; in
  // row 2 "LightSkyBlue" replaces it.
  if (CellRow == 0) {
    BgColor = "LightYellow";
  } else if (CellRow % 2 == 0) {
    BgColor = "LightSkyBlue";
  }
  CellData = "<FONT FACE=ARIAL SIZE=1>" + CellData + "</FONT>";
}
