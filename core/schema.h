// The database schema that every database named by an alias provides: the
// tables of the data module, their columns in field order with types and
// sizes, and the keys and indexes for the searches and orders the system
// makes. The DDL of each engine is generated from it
// (platform::ado::SchemaDdl, platform::ado::CreateSchema).
//
// Keys (the default row order of each table) and indexes; the searches and
// filters that ignore letter case have an index over lower() of the text
// columns of the same key as well:
//  - the issue key AIssuerCd, SDatedYr, ABondId on bondmstr; with ISeriesNum
//    on MATURITY; with DDt on VDebtSvc; with ABidderID, ISeriesNum on Bids;
//    on DsvAlloc2; with SFieldTyp, ISeqNum on MiscData;
//  - the CUSIP prefix search on MATURITY.ACusipNum;
//  - report runs AUser, ARptNum, (IRptLineNum) on Rpthead and Rptdtl, with
//    the reading order AUser, ARptNum, Av2MedStr2, DCpnDt on Rptdtl;
//  - OrvelDocs by ABondIdStr, ADocDesc, AFullDocName, IDocNum;
//  - MailAddr by STyp, AId, SResolver; UserData by AUserStrId; StdCodes by
//    SLookupTyp, ALookupCd.
// Unique keys (exact values), for the tables the system writes by key:
//  - Bids: AIssuerCd, SDatedYr, ABondId, ABidderID, ISeriesNum;
//  - Rpthead: AUser, ARptNum; Rptdtl: AUser, ARptNum, IRptLineNum.
// Databases made before the keys existed open as ever; `orvel-db upgrade`
// (UpgradeWebDataKeys, core/schema_upgrade.h) adds them.
// VDebtSvc is a table (the stored debt-service rows), not a view.
//
// Thread safety: the description is built once, immutable, and shared.
#pragma once

#include "platform/ado/schema_desc.h"

// The whole schema, tables in the data module's order.
const platform::ado::SchemaDesc& WebDataSchema();

// The description of one table of WebDataSchema() (letter case ignored).
// Fails with EDatabaseError for a name the schema does not hold.
const platform::ado::TableDesc& WebDataTable(std::string_view name);
