// The bids store (module tavwebio): the bids of the competitive bond sale in
// the table Bids of the data module, one row per issue, bidder and maturity
// (series number). A bid belongs to the issue whose BondKey stands in
// IssueHdr and to one bidder id (up to 12 characters in the table; the bid
// pages use ids of up to three).
//
// Every row of one bid carries the same bid-level values; only ISeriesNum
// and NCpnRt differ between its rows. Columns and the records they travel
// to and from:
//   AIssuerCd, SDatedYr, ABondId  the BondKey of IssueHdr (the bond id cut
//                                 to the column's 4 characters)
//   ABidderID     the bidder id            -> BidRowBidderId
//   ISeriesNum    the series number        -> BidRowSeriesNum
//   ABidderName   IssueHdr.ABidName
//   NCpnRt        MtyTable.NCpnRt of the series (a fraction)
//   DDtEntered    the day of the last save, midnight (written only)
//   NTotPremDisc  IssueHdr.NPremiumDisc
//   NCredEnh      IssueHdr.NLumpSumCredEnhFees
//   NTIC, NNIC, NTotPrin, NTotInt   the IssueHdr fields of the same names
//   NAccrInt      IssueHdr.NTotAccrInt, the bid's accrued interest to
//                 delivery (written only; ListBids shows it)
// The spare columns are never written.
//
// Filters: SetBidsFilter turns the Bids filter on; SaveBids, LoadBidderBids
// and ListBids turn it off again before they return, also when an error
// passes through them. Text values are bound as parameters, never pasted
// into a filter text. The filters compare the key exactly, so that the
// table's key index serves them (a filter that ignored letter case would
// read the whole table for every window of rows): callers set the BondKey
// of IssueHdr as the issue stores it, which LoadBond does.
//
// Rows are never deleted: a bid stays until the same bidder saves again on
// the same issue (its rows then change in place).
//
// Errors: database failures pass up as EDatabaseError, unchanged.
//
// Threading: the records read and written (IssueHdr, MtyTable,
// BidRowSeriesNum, BidRowBidderId) are the calling thread's own; the data
// module belongs to the calling page. Bidders saving at the same time write
// disjoint rows; see SaveBids for one bidder saving twice at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/data_module.h"

// The ISeriesNum of the Bids row that LoadBidRow read last.
extern thread_local int32_t BidRowSeriesNum;
// The ABidderID of that row as the database returned it (a fixed-width
// column may pad it with blanks); at most 255 characters.
extern thread_local std::string BidRowBidderId;

// Filters Bids to the rows of the issue in IssueHdr (BondOnly) or to those
// of the issue and BidderId (BidderId ignored when BondOnly), and switches
// filtering on.
void SetBidsFilter(bool BondOnly, const std::string& BidderId, TWebDataModule1& DataModule);

// Copies the current Bids row: BidRowSeriesNum, BidRowBidderId,
// IssueHdr.ABidName (cut to 60), the coupon of MtyTable row BidRowSeriesNum
// (only when it lies in 1..181), then NPremiumDisc, NLumpSumCredEnhFees,
// NTIC, NTotInt, NNIC and NTotPrin of IssueHdr.
void LoadBidRow(TWebDataModule1& DataModule);

// Sets every written column of the current row (the table in edit or insert
// state) from the records, for series SeriesNum (1..181) and BidderId (cut
// to the column's 12 characters). Does not post.
void WriteBidRow(int32_t SeriesNum, const std::string& BidderId, TWebDataModule1& DataModule);

// Stores the bid in the records under BidderId: for series 1 to
// IssueHdr.SNumOfSeries (cut to 181; nothing when 0 or less) the bidder's
// row of that exact key (issue, bidder id, series) is updated when it exists
// and inserted otherwise. All rows are written in one transaction of the
// module's connection under a lock on the bidder's key: either the whole bid
// is stored, or (on any failure) none of it and the bidder's previous bid
// stands as it was. Saves of one bidder at the same time take turns, so the
// bid ends with one row per maturity, all from one of the submissions.
// Rows of series above SNumOfSeries (from an earlier save of a longer
// maturity table) are left as they are. A wait of more than a few seconds
// for another writer raises EDatabaseBusy, nothing saved. Precondition: no
// transaction is open on the connection. Afterwards the Bids filter is off:
// the saved values are those of IssueHdr and MtyTable.
void SaveBids(const std::string& BidderId, TWebDataModule1& DataModule);

// Reads the bidder's saved rows on the issue back into the records
// (LoadBidRow for each row, in table order); nothing changes when there are
// none. The bid-level fields end with the values of the last row read.
void LoadBidderBids(const std::string& BidderId, TWebDataModule1& DataModule);

// True when the issue in IssueHdr has saved rows of BidderId. Leaves the
// filter off.
bool BidderHasBids(const std::string& BidderId, TWebDataModule1& DataModule);

// The bids of the issue as lines of text, one line per run of adjacent rows
// of one bidder (ids compared with blanks trimmed), built from the run's
// first row, in table order (the table's key: issue, bidder id, series):
//   BidderLines      the bidder id as returned, ": ", IssueHdr.ABidName
//   TicLines         "%12.7n" of NTIC x 100
//   TotIntLines      "%3.2n" of NTotInt
//   TotPrinLines     "%3.2n" of NTotPrin
//   AccrIntLines     "%3.2n" of the bid's accrued interest: its stored
//                    NAccrInt, or, for a row that has none stored, the
//                    value IssueHdr.NTotAccrInt held when the listing began
//   TotDebtSvcLines  "%3.2n" of NTotPrin + NTotInt
//   TicTargetLines   (when given) "%12.7n" of the bid's own TIC target,
//                    CostTargetAmount(0) with the bid's principal, premium
//                    or discount, credit enhancement and accrued interest
// The lines are appended; LastIndex is the index of the last line appended
// (-1 when the issue has no bid). Afterwards the bid-level fields of the
// records hold the last listed bid's values (LoadBidRow) and
// IssueHdr.NTotAccrInt its value from before the listing.
void ListBids(TWebDataModule1& DataModule, std::vector<std::string>& BidderLines,
              std::vector<std::string>& TicLines, std::vector<std::string>& TotIntLines,
              std::vector<std::string>& TotPrinLines, std::vector<std::string>& AccrIntLines,
              std::vector<std::string>& TotDebtSvcLines, int32_t& LastIndex,
              std::vector<std::string>* TicTargetLines = nullptr);
