/*
 * Turns the tables' layouts, kept here as readable text, into the typed SchemaDesc that callers
 * use. BuildSchema walks kTables, cuts each column list into items, has ParseColumn make a
 * ColumnDesc of each, and adds the key, the indexes and the matching entries of kUniqueKeys. This
 * happens once, on the first call of WebDataSchema; WebDataTable goes through the same object, so
 * both hand out references into one constant schema. Because the lists are parsed at run time, a
 * mistyped column compiles and shows only as an exception at that first use.
 */
#include "core/schema.h"

#include <string>
#include <vector>

#include "core/errors.h"

using platform::ado::ColumnDesc;
using platform::ado::ColumnType;
using platform::ado::IndexDesc;
using platform::ado::SchemaDesc;
using platform::ado::TableDesc;

namespace {

// Each table is written as its column list in field order, "name type size"
// joined by ", " (types: text n, fixed text n, wide text n, int16, int32,
// float, date-time, bool, decimal p,s, binary), so that the list reads like
// the data module's persistent fields and can be checked against them.
struct TableText {
  // Goes unchanged into TableDesc::name, and is the text that kUniqueKeys entries are compared
  // with, letter case included. Renaming a table here means renaming it in kUniqueKeys too.
  const char* name;
  // The list is one string made of adjacent literals, so each literal but the last must end with
  // ", ". The compiler joins them without a separator, and a seam that lacks it would run two
  // columns into one item. Names hold no spaces, since the first space of an item ends the name.
  const char* columns;
  // Copied as written, without a check against the column list, so a renamed column must be
  // renamed here, in the indexes and in kUniqueKeys as well. The key does not promise one row per
  // value: DsvAlloc2 has the three issue columns as its key, which name the issue and not one
  // allocation. Uniqueness is stated only in kUniqueKeys. OrvelDbug leaves the key empty.
  std::vector<std::string> key;
  // The flag after an index's columns does not mean unique: MATURITY sets it on the three issue
  // columns, which all the series of an issue share. The two indexes of Rptdtl serve the two ways
  // a run is read: the one ending in DCpnDt gives the reading order, the other the lookup by sort
  // key alone.
  std::vector<IndexDesc> indexes;
};

// The order of the entries becomes the order of SchemaDesc::tables. Columns that look spare can be
// in use: report_tables.h keeps a run's last write time in Rpthead's Nv2MiscReal7, its completion
// time in Nv2MiscReal8 and its claim token in AV2MiscStr2, so these must keep their names and
// types. Sizes matter as well: Rpthead's AUser is exactly as wide as a run id such as "007", and
// ARunTimeStamp as wide as the longest hour and minute, "23:59". The same notion may be spelled or
// sized differently between tables, as with ABondId text 4 in Bids and ABondID text 16 in
// MiscData.
const TableText kTables[] = {
    // bondmstr: bond issues; LoadBond locates an issue ignoring case.
    {"bondmstr",
     "AIssuerCd text 16, SDatedYr int16, ABondId text 4, DDatedDt date-time, ABondDesc text 80, "
     "AIssueTypCd text 16, NTotPrin float, BVarRtSchdExistsSw bool, BRbtTransExistsSw bool, "
     "BAllocTransExistsSw bool, BInvestSchdExistsSw bool, LDumBool1 bool, AOldBondId text 3, "
     "ADumCd5 text 16, AIssuerName text 80, ABidName text 80, APayAgtCd text 16, "
     "AHoldInstCd text 16, AUwCd text 16, AMinorUwCd text 16, ABondCounselCd text 16, "
     "AMinorBondCounselCd text 16, AFaCd text 16, AAccountantCd text 16, "
     "ABondInsurerCd text 16, ATrusteeCd text 16, ARatingAgcy1Cd text 16, "
     "ARatingAgcy2Cd text 16, AOther1Cd text 16, AOther2Cd text 16, ABondRating1 text 4, "
     "ABondRating2 text 4, NMinorUwCosts float, NBondCounselCosts float, "
     "NMinorBondCounselCosts float, NFaCosts float, NAccountantCosts float, "
     "NRatingAgcy1Costs float, NRatingAgcy2costs float, SCredEnhRule int16, NCredEnhRate float, "
     "ACredEnhTargetChar text 1, NLumpSumCredEnhFees float, NBondElectionCosts float, "
     "NPublicNoticePrepCosts float, NOfficialStmtPrepCosts float, NBondPrintingCosts float, "
     "NTrusteeCosts float, NSignatureCoCosts float, AOtherCostsDesc text 10, NOtherCosts float, "
     "NTIC float, NNIC float, ATICDtChar text 1, NArbYldLmt float, NArbNIC float, "
     "DDelivDt date-time, D1stCpnDt date-time, D1stPrinDt date-time, IRvDatedDtNum int32, "
     "IRvDelivDtNum int32, IRv1stCpnDtNum int32, IRv1stPrinDtNum int32, IDatedDtNum int32, "
     "IDelivDtNum int32, I1stCpnDtNum int32, I1stPrinPmtNum int32, SDayCountRule int16, "
     "SDebtSvcPmtFreq int16, SCompoundIntFreq int16, SPrinPmtFreq int16, SPdsPerYr int16, "
     "AMSRBorSIADayCntStd text 1, SRoundingRule int16, SDatedStubPd int16, SDelivStubPd int16, "
     "SMaxNumberOfPds int16, SNumOfSeries int16, SDatedDaysTilPseudoCpn int16, "
     "SDelivDaysTilPseudoCpn int16, SDaysInFullDatedStubPd int16, SDaysInFullDelivStubPd int16, "
     "SPurchDaysTilPseudoCpn int16, BLongDelivCpnSw bool, BLongCpnSw bool, "
     "SNumOfDeliveryStubPds int16, SNumOfStubPds int16, SNumOfAccruedIntPds int16, "
     "SBuyerDaysInDelivPd int16, SSellerDaysInDelivPd int16, SDelivPd int16, "
     "NPremiumDisc float, NUWDisc float, NTotOrigIssDisc float, NTotAccrInt float, "
     "NTotDebtSvc float, NTotInt float, NTotAcctdIntToDeliv float, NCredEnhDebtSvc float, "
     "NCredEnhAccrdInt float, ILastUsedRbtNum int32, ILastUsedVarNum int32, "
     "ILastUsedInvestNum int32, IBondDenom int32, NTransfProceedsPen float, "
     "NAddtlProceedsInEscrow float, NCntgcyFund float, NOtherCostsOfIssuance float, "
     "SSizingRule int16, ASizingPrj text 16, NPriorConstrCosts float, NDebtSvcRsv float, "
     "SDebtSvcRsvRule int16, NGrossCapInt float, DCapIntThruDt date-time, "
     "BCapIntAndPrinSw bool, BNetFundCapIntSw bool, NConcessionsPer1000 float, "
     "NGenExpPer1000 float, NUwExpPer1000 float, NMgtFeePer1000 float, NTakeDownPer1000 float, "
     "NOtherTICCosts float, NAmtCalledAtPar float, NAmtCalledAtCallPrice float, "
     "NHoldInstFees float, NPayAgtFees float, NOther1Costs float, NOther2Costs float, "
     "DLastCallDt date-time, SDumInt1 int16, SDumInt2 int16, SDumInt3 int16, SDumInt4 int16, "
     "IDumLint1 int32, IDumLint2 int32, IDumLint3 int32, IDumLint4 int32, NDumNum1 float, "
     "NDumNum2 float, NDumNum3 float, NDumNum4 float, DDumDt1 date-time, DDumDt2 date-time, "
     "DDumDt3 date-time, DDumDt4 date-time, ADumCd1 text 16, ADumCd2 text 16, ADumCd3 text 16, "
     "ADumCd4 text 16, SDumInt5 int16, SDumInt6 int16, SDumInt7 int16, SDumInt8 int16, "
     "IDumLint5 int32, IDumLint6 int32, IDumLint7 int32, IDumLint8 int32, NDumNum5 float, "
     "NDumNum6 float, NDumNum7 float, NDumNum8 float, NDumNum9 float, NDumNum10 float, "
     "NDumNum11 float, NDumNum12 float, DDumDt5 date-time, DDumDt6 date-time, "
     "DDumDt7 date-time, DDumDt8 date-time, ADumCd6 text 16, ADumCd7 text 16, ADumCd8 text 16, "
     "LDumBool2 bool, LDumBool3 bool, LDumBool4 bool, LDumBool5 bool, LDumBool6 bool, "
     "LDumBool7 bool, LDumBool8 bool, NV2DumNum1 float, Nv2DumNum2 float, Nv2DumNum3 float, "
     "Nv2DumNum4 float, Nv2DumNum5 float, Nv2DumNum6 float, Nv2DumNum7 float, Nv2DumNum8 float, "
     "Iv2DumLint1 int32, Iv2DumLint2 int32, Iv2DumLint3 int32, Iv2DumLint4 int32, "
     "Iv2DumLint5 int32, Iv2DumLint6 int32, Sv2DumInt1 int16, Sv2DumInt2 int16, "
     "SV2DumInt3 int16, Sv2DumInt4 int16, Sv2DumInt5 int16, Sv2DumInt6 int16, "
     "Dv2DumDt1 date-time, Dv2DumDt2 date-time, Dv2DumDt3 date-time, Dv2DumDt4 date-time, "
     "Dv2DumDt5 date-time, Dv2DumDt6 date-time, Av2DumCd1 text 16, Av2dumCd2 text 16, "
     "Av2DumCd3 text 16, Av2DumCd4 text 16, Av2DumCd5 text 16, Av2DumCd6 text 16, "
     "Lv2DumBool1 bool, Lv2DumBool2 bool, Lv2DumBool3 bool, Lv2DumBool4 bool, Lv2dumBool5 bool, "
     "Lv2dumBool6 bool, Lv2FileCd fixed text 16",
     {"AIssuerCd", "SDatedYr", "ABondId"},
     {IndexDesc{{"AIssuerCd", "SDatedYr", "ABondId"}, true}}},
    // MATURITY: maturities of an issue by series number; the CUSIP prefix search.
    {"MATURITY",
     "AIssuerCd text 16, SDatedYr int16, ABondId text 4, ISeriesNum int16, NPrincipal float, "
     "DMtyDt date-time, IRvMtyDtNum int32, SMtyPds int16, SMtyDaysInTail int16, "
     "SMtyFullDaysInTail int16, NCpnRt float, DTermDt date-time, IRvTermDtNum int32, "
     "STermPds int16, STermDaysInTail int16, STermFullDaysInTail int16, NDumNum3 float, "
     "BZeroCpnSw bool, NDumNum4 float, NDumNum1 float, DCallDt date-time, NCallPrice float, "
     "DDefeasDt date-time, BCallSw bool, NReofPrice float, NOrigIssDisc float, "
     "ACusipNum text 9, IRvCallDtNum int32, SCallPds int16, SCallDaysInTail int16, "
     "SCallFulldaysInTail int16, IRvDefeasDtNum int32, SDefeasPds int16, "
     "SDefeasDaysInTail int16, SDefeasFullDaysInTail int16, BSinkerSw bool, NReofYld float, "
     "BReofYldEnteredSw bool, NTakeDownRate float, BExclFromCredEnhSw bool, IDenom int32, "
     "NZeroPriceAtDeliv float, NAccretedValAtMty float, SDumInt1 int16, SDumInt2 int16, "
     "SDumInt3 int16, SDumInt4 int16, IDumLint1 int32, IDumLint2 int32, IDumLint3 int32, "
     "IDumLint4 int32, NDumNum2 float, DDumDt1 date-time, DDumDt2 date-time, ADumCd1 text 16, "
     "ADumCd2 text 16, Nv2DumNum1 float, Nv2DumNum2 float, Nv2DumNum3 float, Nv2DumNum4 float, "
     "Nv2DumNum5 float, Nv2DumNum6 float, Nv2DumNum7 float, Nv2DumNum8 float, "
     "Iv2DumLint1 int32, Iv2DumLint2 int32, Iv2DumLint3 int32, Iv2DumLint4 int32, "
     "Iv2DumLint5 int32, Iv2DumLint6 int32, Sv2dumInt1 int16, Sv2dumInt2 int16, "
     "Sv2DumInt3 int16, Sv2DumInt4 int16, Sv2DumInt5 int16, Sv2DumInt6 int16, "
     "Dv2DumDt1 date-time, Dv2DumDt2 date-time, DV2DumDt3 date-time, Dv2DumDt4 date-time, "
     "Dv2DumDt5 date-time, Dv2DumDt6 date-time, Av2DumCd1 text 16, Av2DumCd2 text 16, "
     "Lv2DumBool1 bool, Lv2DumBool2 bool, Lv2DumBool3 bool, Lv2DumBool4 bool, Lv2DumBool5 bool, "
     "Lv2dumBool6 bool",
     {"AIssuerCd", "SDatedYr", "ABondId", "ISeriesNum"},
     // The maturities of one issue, its key matched ignoring letter case,
     // come in the key order (the pages walk them) without a sort.
     // It took the place of an index over lower(AIssuerCd), SDatedYr,
     // lower(ABondId), ISeriesNum that the engines preferred for those
     // searches and then had to sort (see core/schema_upgrade.h).
     {IndexDesc{{"AIssuerCd", "SDatedYr", "ABondId"}, true, {"AIssuerCd", "ABondId", "ISeriesNum"}, "ix_MATURITY_issue"},
      IndexDesc{{"ACusipNum"}, false}}},
    // DsvAlloc2: allocations of an issue (report generator only).
    {"DsvAlloc2",
     "AIssuerCd text 16, SDatedYr int16, ABondId text 4, AFund text 10, AAllocEntity text 10, "
     "AAllocSubEntity text 10, APrjId text 16, NAmt float, NPct float, SDumInt2 int16, "
     "SDumInt1 int16, SDumInt3 int16, SDumInt4 int16, IDumLint1 int32, IDumLint2 int32, "
     "IDumLint3 int32, IDumLint4 int32, NDumNum1 float, NDumNum2 float, NDumNum3 float, "
     "NDumNum4 float, DDumDt1 date-time, DDumDt2 date-time, ADumCd1 text 16, ADumCd2 text 16, "
     "LDumBool1 bool, LDumBool2 bool",
     {"AIssuerCd", "SDatedYr", "ABondId"},
     {IndexDesc{{"AIssuerCd", "SDatedYr", "ABondId"}, true}}},
    // StdCodes: standard codes and names by lookup type.
    {"StdCodes",
     "SLookupTyp int16, ALookupCd text 10, NOldLookupCd int32, ALookupDesc text 80, "
     "SLookupVal1 int32, NLookupVal2 float, ALINEID text 16, SLineSeqNum int16, "
     "ASectionId text 16, ASubSectionId text 16, AAcctNum text 16, SDumInt2 int16, "
     "NDumNum1 float, NDumNum2 float, IDumLint1 int32, DDumDt1 date-time, IDumLint2 int32, "
     "DDumDt2 date-time, SDumInt1 int16, ADumCd1 text 16, ADumCd2 text 16",
     {"SLookupTyp", "ALookupCd"},
     {IndexDesc{{"SLookupTyp", "ALookupCd"}, true}}},
    // OrvelDocs: disclosure documents, read by issue text in this order.
    {"OrvelDocs",
     "ABondIdStr text 17, ADocDesc text 40, AFullDocName text 255, IDocNum int32, "
     "AWebName text 255, DCreateDt date-time, ASubject text 255, AIssuerCd text 8, "
     "SDatedYr int16, ABondId text 3",
     {"ABondIdStr", "ADocDesc", "AFullDocName", "IDocNum"},
     {IndexDesc{{"ABondIdStr", "ADocDesc", "AFullDocName", "IDocNum"}, true}}},
    // Bids: one row per issue, bidder and maturity.
    {"Bids",
     "AIssuerCd text 16, SDatedYr int16, ABondId text 4, ABidderID text 12, ISeriesNum int16, "
     "ABidderName text 60, NCpnRt float, DDtEntered date-time, NTotPremDisc float, "
     "NCredEnh float, NTIC float, NNIC float, NTotPrin float, NTotInt float, NAccrInt float, "
     "SDumInt1 int16, SDumInt2 int16, IDumLint1 int32, IDumLint2 int32, NDumNum1 float, "
     "NDumNum2 float, NDumNum3 float, NDumNum4 float, DDumDt1 date-time, DDumDt2 date-time, "
     "ADumCd1 text 16, ADumCd2 text 16",
     {"AIssuerCd", "SDatedYr", "ABondId", "ABidderID", "ISeriesNum"},
     {IndexDesc{{"AIssuerCd", "SDatedYr", "ABondId", "ABidderID", "ISeriesNum"}, true}}},
    // UserData: site users.
    {"UserData",
     "AUserStrId text 3, ABackupDsk text 1, SMaxIter int16, NLowIntFactor float, "
     "NHiIntFactor float, NPrecisFactor float, BSoundSw bool, SMusicChoice int16, "
     "SPrtPort int16, SGraphicsRes int16, BColorSw bool, SSortSeq int16, ADbDirAlias text 30, "
     "BGraphToDskSw bool, BDisplayIssBmpSw bool, BDisplayUserBmpSw bool, BPreviewRptSw bool, "
     "BUserOpt1Sw bool, BUserOpt2Sw bool, BUserOpt3Sw bool, BUserOpt4Sw bool, BUserOpt5Sw bool, "
     "BUserOpt6Sw bool, BUserOpt7Sw bool, BUserOpt8Sw bool, BRptOpt1Sw bool, BRptOpt2Sw bool, "
     "BRptOpt3Sw bool, BRptOpt4Sw bool, BRptOpt5Sw bool, BRptOpt6Sw bool, BRptOpt7Sw bool, "
     "BRptOpt8Sw bool, AUserName text 40, AScrambledPw text 4, AUserPersonalDir text 80, "
     "ACommonDbDir text 80, AExeDir text 80, ADbDemosDir text 80, ADbDemosAlias text 80, "
     "AWorksheetDir text 80, ADbTemplateDir text 80, AMidiDir text 80, "
     "ARptSmithRptSpecDir text 80, ARptSmithName text 80, ARunPgmName text 80, "
     "AIntroMidiSong text 80, ACalcMidiSong text 80, AGraphMidiSong text 80, "
     "STicklerDisplayOpt int16, PUserBitmap binary, PCustBitmap binary, AShortStr1 text 16, "
     "AShortStr2 text 16, IInt1 int32, IInt2 int32, NReal1 float, NReal2 float, DDt1 date-time, "
     "DdT2 date-time",
     {"AUserStrId"},
     {IndexDesc{{"AUserStrId"}, true}}},
    // VDebtSvc: stored debt-service rows of an issue by date.
    {"VDebtSvc",
     "AIssuerCd text 16, SDatedYr int16, ABondId text 4, DDt date-time, IVarNum int32, "
     "IRvDtNum int32, SPdsToPmt int16, SDaysInTail int16, SFullDaysInTail int16, NIntPmt float, "
     "NPrnPmt float, NCredEnhPmt float, NAdminFee float, NRemarkFee float, NPayAgtFee float, "
     "NRatingFee float, NTrusteeFee float, NTotOtherFees float, NVarIntRt float, "
     "BNoPurgeSw bool, NDumNum1 float, NDumNum2 float, NDumNum4 float, ADumCd2 text 16, "
     "SSimpIntDays int16, SSimpIntDaysInFullPd int16, SDumInt1 int16, SDumInt2 int16, "
     "SDumInt3 int16, SDumInt4 int16, IDumLint1 int32, IDumLint2 int32, IDumLint3 int32, "
     "IDumLint4 int32, NDumNum3 float, DDumDt1 date-time, DDumDt2 date-time, ADumCd1 text 16, "
     "Nv2DumNum1 float, Nv2DumNum2 float, Nv2DumNum3 float, Nv2DumNum4 float, "
     "Iv2DumLint1 int32, Iv2DumLint2 int32, Iv2DumLint3 int32, Iv2DumLint4 int32, "
     "Iv2DumInt1 int16, Iv2DumInt2 int16, Dv2dumDt1 date-time, Dv2DumDt2 date-time, "
     "AV2DumCd1 text 16, Av2dumCd2 text 16, Lv2DumBool1 bool, Lv2DumBool2 bool, "
     "Lv2DumBool3 bool, Lv2dumBool4 bool",
     {"AIssuerCd", "SDatedYr", "ABondId", "DDt"},
     {IndexDesc{{"AIssuerCd", "SDatedYr", "ABondId", "DDt"}, true}}},
    // Rptdtl: report lines of a run; read in the order AUser, ARptNum, Av2MedStr2, DCpnDt.
    {"Rptdtl",
     "AUser text 8, ARptNum text 3, IRptLineNum int32, ABondStr text 32, DCpnDt date-time, "
     "SFMo int16, SFYr int16, NCpnRt float, NIntAmt float, NPrnAmt float, NCrdEnh float, "
     "NDsv float, NPds int16, NIntFact1 float, NLineTots float, NMiscPct1 float, "
     "DMiscDt1 date-time, DMiscDt2 date-time, DMiscDt3 date-time, IMiscInt1 int32, "
     "IMiscInt2 int32, IMiscInt3 int32, IMiscInt4 int32, SMiscShortInt1 int16, LMiscSw1 bool, "
     "LMiscSw2 bool, LMiscSw3 bool, LMiscSw4 bool, NMiscReal1 float, NMiscReal2 float, "
     "NMiscReal3 float, NMiscRt1 float, AShortStr1 text 16, AShortStr2 text 16, "
     "AShortStr3 text 16, ADtStr1 text 12, AMedStr text 80, ALongStr text 128, "
     "AMedStr2 text 80, AShortStr4 text 16, AShortStr5 text 16, AShortStr6 text 16, "
     "NMiscReal4 float, NMiscReal5 float, NMiscReal6 float, NMiscReal7 float, NMiscReal8 float, "
     "LMiscSw5 bool, LMiscSw6 bool, LMiscSw7 bool, LMiscSw8 bool, IMiscInt7 int32, "
     "IMiscInt5 int32, IMiscInt6 int32, DMiscDt4 date-time, DMiscDt5 date-time, "
     "DMiscDt6 date-time, Av2MedStr2 text 80, NV2MiscReal9 float, Nv2MiscReal10 float, "
     "Nv2MiscReal11 float, NV2MiscReal12 float, IV2MiscInt7 int32, IV2MiscInt8 int32, "
     "Iv2MiscInt9 int32, Iv2MiscInt10 int32, Dv2MiscDt7 date-time, Dv2MiscDt8 date-time, "
     "Dv2MiscDt9 date-time, Dv2MiscDt10 date-time, Lv2MiscBool5 bool, Lv2MiscBool6 bool, "
     "Lv2MiscBool7 bool, Lv2miscBool8 bool, Lv2MiscStr7 text 16, Lv2MiscStr8 text 16, "
     "Lv2MiscStr9 text 16, Lv2MiscStr10 text 16, Nv2MiscReal13 float, Nv2MiscReal14 float, "
     "Nv2MiscReal15 float, Nv2MiscReal16 float",
     {"AUser", "ARptNum", "IRptLineNum"},
     {IndexDesc{{"AUser", "ARptNum", "Av2MedStr2", "DCpnDt"}, false},
      IndexDesc{{"AUser", "ARptNum", "Av2MedStr2"}, true}}},
    // Rpthead: the head row of a run.
    {"Rpthead",
     "AUser wide text 3, ARptNum wide text 3, ABondStr wide text 32, AIssuerName wide text 80, "
     "ABondDesc wide text 80, AUserName wide text 80, DDatedDt date-time, DDelivDt date-time, "
     "DRunDt date-time, AVsn wide text 6, ARunTimeStamp wide text 5, NTic float, NNic float, "
     "NAyl float, NANic float, DMiscDt1 date-time, DMiscDt2 date-time, S1stMoFy int16, "
     "LDtlsBool bool, LDTotsBool bool, LMTotsBool bool, LSTotsBool bool, LYtotsBool bool, "
     "NMiscReal1 float, NMiscReal2 float, NMiscReal3 float, AShortStr1 wide text 16, "
     "ADtStr1 wide text 12, AMiscStr1 wide text 80, ARptAlias wide text 30, SMiscInt1 int16, "
     "IMiscInt1 int32, IMiscInt2 int32, IMiscInt3 int32, AShortStr2 wide text 16, "
     "AShortStr3 wide text 16, NMiscReal4 float, NMiscReal5 float, NMiscReal6 float, "
     "DMiscDt4 date-time, DMiscDt5 date-time, DMiscDt3 date-time, LMiscBool1 bool, "
     "LMiscBool2 bool, LMiscBool3 bool, AV2MiscStr2 wide text 80, IV2MiscInt2 int32, "
     "Iv2MiscInt3 int32, Nv2MiscReal7 float, Nv2MiscReal8 float, Nv2MiscReal9 float, "
     "Nv2MiscReal10 float, DV2MiscDt6 date-time, Dv2Miscdt7 date-time",
     {"AUser", "ARptNum"},
     {IndexDesc{{"AUser", "ARptNum"}, true}}},
    // OrvelDbug: debug lines, in the order written.
    {"OrvelDbug",
     "DbugType text 2, LineNum int16, DbugStr text 255",
     {},
     {}},
    // MiscData: per-issue lists (fee types) by field type and sequence.
    {"MiscData",
     "ADesc text 60, SPgNum int16, LDumInt2 int32, NDumNum1 float, LDumInt1 int32, NAmt float, "
     "NPct float, DDumDt1 date-time, ISeqNum int32, BDumBool2 bool, NDumNum3 float, "
     "BDumBool1 bool, NDumNum2 float, ADumCd2 text 16, ADumCd1 text 16, AIssuerCd text 16, "
     "SDatedYr int16, ABondID text 16, SFieldTyp int16, LCalcOnPct bool, SLkupTyp int16, "
     "AShortAlphaCdVal text 16, DDumDt2 date-time, DDumDt3 date-time, Nv2DumNum1 float, "
     "Nv2DumNum2 float, Nv2DumNum3 float, Nv2DumNum4 float, Iv2DumLint1 int32, "
     "Iv2DumLint2 int32, Iv2dumLint3 int32, Iv2dumLint4 int32, Sv2DumInt1 int16, "
     "Sv2DumInt2 int16, Dv2DumDt1 date-time, Dv2DumDt2 date-time, Av2DumCd1 text 16, "
     "Av2DumCd2 text 16, Lv2DumBool1 bool, Lv2DumBool2 bool, Lv2DumBool3 bool, Lv2DumBool4 bool",
     {"AIssuerCd", "SDatedYr", "ABondID", "SFieldTyp", "ISeqNum"},
     {IndexDesc{{"AIssuerCd", "SDatedYr", "ABondID", "SFieldTyp", "ISeqNum"}, true}}},
    // MailAddr: addresses and logins by type, id and resolver.
    {"MailAddr",
     "STyp int16, AId fixed text 16, SResolver int16, AOrgName fixed text 60, "
     "AAddr1 fixed text 60, AAddr2 fixed text 60, ACity fixed text 40, ASt fixed text 2, "
     "APostalCd fixed text 10, AContactName fixed text 60, AContactTitle fixed text 60, "
     "APhoneNum fixed text 16, AIssuerCD fixed text 16, SDatedYr int16, ABondId fixed text 8, "
     "NMiscAmt1 decimal 19,4, NMiscPct1 decimal 18,0, IDumInt1 int32, IDumInt2 int32, "
     "DDumDt1 date-time, DDumDt2 date-time, NDumNum1 decimal 18,0, NDumNum2 decimal 18,0, "
     "AMiscCd1 fixed text 16, AMiscCd2 fixed text 16, AMiscDesc1 fixed text 60, "
     "Av2MiscDesc2 text 60, Av2MiscDesc3 text 60, Av2EMailAddr fixed text 60, "
     "Av2LMiscBool1 bool, Av2LMiscBool2 bool",
     {"STyp", "AId", "SResolver"},
     {IndexDesc{{"STyp", "AId", "SResolver"}, true}}},
};

// Makes one ColumnDesc from one item of a column list. The types that carry a size are tried
// first, by prefix, then the types without one, by comparing the whole remaining text; whatever
// fits neither raises EDatabaseError. The table name serves only the error messages. For example
// "AUser wide text 3" gives the name AUser, the type kWideText and the size 3.
ColumnDesc ParseColumn(const std::string& table, const std::string& item) {
  // "Name type [size]" where type may be two words (fixed text, wide text).
  ColumnDesc c;
  // Only the first space separates name and type, because the type may contain spaces itself: in
  // "AId fixed text 16" the name ends at position 3 and the rest is "fixed text 16".
  size_t sp = item.find(' ');
  // An empty item, which two separators in a row would produce, ends here too, as it has no space.
  if (sp == std::string::npos) throw EDatabaseError("schema of " + table + ": column without a type: " + item);
  c.name = item.substr(0, sp);
  std::string rest = item.substr(sp + 1);
  // Tries one sized type and answers whether it fitted. It changes c only when the word matches,
  // so a failed try leaves nothing behind for the next one.
  auto sized = [&](const std::string& word, ColumnType type) {
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test. The added space demands that something follows the word: a bare "text" is
    // refused here, finds no match among the plain types either, and ends as an unknown type.
    if (rest.rfind(word + " ", 0) != 0) return false;
    c.type = type;
    std::string size = rest.substr(word.size() + 1);
    size_t comma = size.find(',');
    // Without a comma, comma is npos and substr takes the whole text, so "16" gives 16. With one,
    // only the part before it is read: "19,4" gives size 19 here and scale 4 on the next line. A
    // size that does not begin with a number makes stoi throw std::invalid_argument, not
    // EDatabaseError.
    c.size = std::stoi(size.substr(0, comma));
    // The scale is set only when the text names one, as in "decimal 18,0"; for the text types it
    // keeps the value that ColumnDesc starts with.
    if (comma != std::string::npos) c.scale = std::stoi(size.substr(comma + 1));
    return true;
  };
  // The order of the tries does not matter: the match is tied to the start of the text, so "fixed
  // text 60" is not taken for "text". The first match ends the chain, with the type and size
  // already stored in c.
  if (sized("text", ColumnType::kText) || sized("fixed text", ColumnType::kFixedText) ||
      sized("wide text", ColumnType::kWideText) || sized("decimal", ColumnType::kDecimal)) {
    return c;
  }
  // The types without a size. The word must equal the whole rest, so "int16 4" or a trailing space
  // is refused instead of being half understood. A new plain type needs an entry here; a new sized
  // one needs a further call of sized above.
  static const std::pair<const char*, ColumnType> kPlain[] = {
      {"int16", ColumnType::kInt16}, {"int32", ColumnType::kInt32},       {"float", ColumnType::kFloat},
      {"date-time", ColumnType::kDateTime}, {"bool", ColumnType::kBool}, {"binary", ColumnType::kBinary}};
  for (const auto& [word, type] : kPlain) {
    if (rest == word) {
      c.type = type;
      return c;
    }
  }
  // Stops the whole build instead of leaving the column out, so a schema that lacks a listed
  // column is not handed out because of an unknown type word.
  throw EDatabaseError("schema of " + table + ": unknown column type \"" + rest + "\" of " + c.name);
}

// The tables whose rows the system writes by key, and their unique keys:
// one bid row per issue, bidder and maturity; one head row per report run;
// one line per run and line number.
struct UniqueKeyText {
  // Must equal a TableText::name exactly. An entry that matches no table adds nothing and raises
  // no error, so the missing key would show only in the finished schema.
  const char* table;
  std::vector<std::string> columns;
};

// Starting a report run relies on the Rpthead key: when two visitors draw the same id for the same
// report at the same moment, the key lets only one head row in, and the other visitor draws again.
// Runs "007"/"04" and "007"/"61" can exist side by side, a second "007"/"04" cannot. The key of
// Rptdtl uses the line number because the sort key Av2MedStr2 is not declared unique; its reading
// order has DCpnDt to follow equal sort keys.
const UniqueKeyText kUniqueKeys[] = {
    {"Bids", {"AIssuerCd", "SDatedYr", "ABondId", "ABidderID", "ISeriesNum"}},
    {"Rpthead", {"AUser", "ARptNum"}},
    {"Rptdtl", {"AUser", "ARptNum", "IRptLineNum"}},
};

// Builds the complete schema or throws: an error from ParseColumn leaves the function, and the
// tables made so far are dropped with the local schema.
SchemaDesc BuildSchema() {
  SchemaDesc schema;
  for (const TableText& t : kTables) {
    TableDesc table;
    // Set before the columns and unique keys are handled: ParseColumn puts it into its messages,
    // and the loop over kUniqueKeys compares against it.
    table.name = t.name;
    std::string list = t.columns;
    size_t start = 0;
    while (start < list.size()) {
      // The separator is comma and space, not the comma alone, which keeps "NMiscAmt1 decimal
      // 19,4" in one piece. So a decimal's precision and scale must be written without a space
      // between them.
      size_t end = list.find(", ", start);
      // The last item has no separator after it. Without this line end would stay npos, and end +
      // 2 below would wrap round to 1, so that the loop would start over inside the first item and
      // not finish.
      if (end == std::string::npos) end = list.size();
      table.columns.push_back(ParseColumn(table.name, list.substr(start, end - start)));
      // Steps over the two characters of the separator. In "AUser text 8, ARptNum text 3" the
      // first item runs from 0 to 12 and the next starts at 14. After the last item start lies
      // beyond the list's size, which ends the loop; a list that ended in a separator would stop
      // cleanly as well.
      start = end + 2;
    }
    table.key = t.key;
    table.indexes = t.indexes;
    // Looks through all entries without stopping at a match, so a table may be given several
    // unique keys by listing it more than once. Tables that are not listed keep an empty
    // unique_keys.
    for (const UniqueKeyText& u : kUniqueKeys) {
      if (table.name == u.table) table.unique_keys.push_back(u.columns);
    }
    // Comes last, since table is moved from here and must not be read afterwards; the next round
    // starts with a fresh one.
    schema.tables.push_back(std::move(table));
  }
  return schema;
}

}  // namespace

// The schema lives until the program ends and does not change, so callers may keep references into
// it.
const SchemaDesc& WebDataSchema() {
  // Built on the first call; the language makes threads that arrive meanwhile wait for the one
  // that builds. If BuildSchema throws, the object counts as not made and the next call tries
  // again. Building late also matters because kTables and kUniqueKeys hold vectors that are filled
  // at program start: a static initializer in another source file must not call this, as it could
  // run before they are filled.
  static const SchemaDesc schema = BuildSchema();
  return schema;
}

// Turns FindTable's null into an EDatabaseError that names the table, so callers get a usable
// reference without a check of their own. The first call may also raise the errors of building the
// schema.
const TableDesc& WebDataTable(std::string_view name) {
  const TableDesc* t = WebDataSchema().FindTable(name);
  if (t == nullptr) throw EDatabaseError("the database schema has no table " + std::string(name));
  return *t;
}
