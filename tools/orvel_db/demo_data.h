// Demo data for a bond database: issuers and their standard codes, a few
// hundred bond issues with serial and term bonds, called, defeased and
// zero-coupon maturities, stored debt-service rows with their fee types,
// allocations, disclosure documents with their PDF files, Secure Mode logins
// and bidders.
//
// Documents: each issue lists its official statement (dated on the day of
// its sale, three weeks before its dated date), some a notice of sale (a
// week before the sale) and continuing disclosure reports for fiscal years
// after the issue (dated in December after the fiscal year, none after
// 2025); no document is listed twice. The issue on sale lists its notice
// of sale and preliminary official statement only, both dated before the
// sale. CUSIPs are unique across issues (the installments of a term bond
// share the term bond's). Variable-rate issues carry stored debt-service
// rows whose principal is that of their maturities and whose interest runs
// at a variable rate on the principal outstanding; their maturities' coupon
// is the mean of that rate, so the engine's figures stay near the stored
// ones.
//
// The stored period fields of an issue (stub periods, delivery period,
// maturity, term, call and defeasance periods with their tail days) are
// derived from its dates with the core's date routines, the way the engines
// read them back:
//  - the payment cycle is anchored at the first coupon date; PeriodEnd(p) is
//    the first coupon moved by p - N periods, N (the stub periods) the
//    smallest k >= 1 with the first coupon moved back k periods on or before
//    the dated date;
//  - the period of a date d is the smallest p >= 1 with PeriodEnd(p) on or
//    after d; its tail days run from PeriodEnd(p - 1) to d and its full days
//    over the whole period, on the issue's day-count basis;
//  - the delivery period is the smallest p with PeriodEnd(p) after the
//    delivery date;
//  - a maturity without a call carries its maturity as its call, one
//    without a defeasance its call as its defeasance.
// Money figures: each maturity's reoffering price is its price at its
// yield; the issue's original-issue premium (NTotOrigIssDisc) is what its
// current-interest maturities sell for above or below par at those prices,
// the underwriter's discount (NUWDisc) is stored negative, and the total
// premium or discount (NPremiumDisc) is their sum. Once every row is
// written, each issue with coupons is loaded the way the pages load it
// (LoadBond) and the debt-service and interest-cost engines (CalcTIC with
// the default user options) give the NTIC, NNIC, NTotDebtSvc, NTotInt and
// NTotAccrInt stored in its bondmstr row. The issue on sale has no coupons
// until bids come, so its cost figures stay 0.
// The generator is deterministic: the same options give the same rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ado/connection.h"

namespace orvel_db {

struct DemoOptions {
  int issues = 300;       // bond issues to create (the sale issue included)
  uint64_t seed = 20240611;
};

// One document of the demo: the file behind a document link of OrvelDocs.
struct DemoDocument {
  std::string path;     // relative to the data folder: "docs/<URL-encoded issue key>/<file>.pdf"
  std::string title;    // the document's description (ADocDesc)
  std::string subject;  // ASubject
  std::string issue;    // the issuer's name and the issue's description
  std::string date;     // DCreateDt as MM/DD/YYYY
};

struct DemoSummary {
  int issues = 0;
  int maturities = 0;
  int debtServiceRows = 0;
  int documents = 0;
  // Issues whose true interest cost the engines did not find (their cost
  // figures stay 0). None with the built-in data.
  int costNotFound = 0;
  // The issue on sale (for the settings file's INTERNETADDONOPS section).
  std::string saleIssuer;
  int saleYear = 0;
  std::string saleBondId;
  // Every document listed in OrvelDocs, once each, in the order written.
  std::vector<DemoDocument> documentFiles;
};

// Fills the (empty) database open on `conn` in one transaction: its own, or
// the caller's when one is open on `conn` (the caller then commits or rolls
// back). Throws EDatabaseError when a write fails (nothing is kept then). Runs the
// engines on the calling thread's working records, which are left reset
// (ResetWorkingRecords) on return.
DemoSummary FillDemoData(platform::ado::Connection& conn, const DemoOptions& options);

// Writes a small valid PDF file (one page naming the document, its issue,
// date and subject) for each document of `summary` at its path under
// `dataFolder`, creating the folders; the link AWebName "/" + path of each
// then opens once the host serves the data folder's "docs" folder. Throws
// EFileError naming the file when one cannot be written.
void WriteDemoDocumentFiles(const DemoSummary& summary, const std::string& dataFolder);

// The bytes of the PDF file of `doc` (PDF 1.4, one page, Helvetica; text
// outside printable ASCII is shown as "?").
std::string DemoDocumentPdf(const DemoDocument& doc);

// The text of a demo settings file: the organisation, the fiscal year
// starting in July, Secure Mode off, the master account
// (master@calderix.example.gov, code MASTER, whose login row the demo
// holds) and the sale issue of `summary` in the state ACTIVE with OPENLOOK
// "Y".
std::string DemoSettingsText(const DemoSummary& summary);

}  // namespace orvel_db
