// Site users, fee types and logins (module tavwebio, with the user record
// of DllGlbl): the site users of the UserData table, the fee types of an
// issue (MiscData rows of field type 4) loaded into the fee slots of
// DebtSvcRow, the Secure Mode login check against the MailAddr table, and
// the file listing behind the main page's choice of database.
//
// Every routine that reads the database works on the data module that the
// calling page opened; none writes to the database. Passwords and e-mail
// addresses are stored in these tables as plain text and compared as
// stored. Database errors pass up unchanged (EDatabaseError).
//
// Threading: UserSettings and MailAddrLogin are thread_local, like the
// issue records (core/records.h); ResetWorkingRecords() zeroes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/data_module.h"
#include "core/fixed_text.h"

// The current site user's values (from UserData).
struct TUserSettings {
  FixedText<3> UserStrId;       // the key; set by the caller before LoadUserSettings
  FixedText<8> UserPassword;    // AShortStr1
  FixedText<80> LoginUserName;  // AUserName
  bool BRptOpt2Sw{};            // keeps the lump-sum credit-enhancement fee out of the cost figures
};

// The e-mail columns of the MailAddr row last located.
struct TMailAddrLogin {
  FixedText<60> AMiscDesc1;
  FixedText<60> Av2MiscDesc2;
};

extern thread_local TUserSettings UserSettings;
extern thread_local TMailAddrLogin MailAddrLogin;

// The text of fee slot 5 when it holds the fifth and all later fee types,
// spelt as stored: 26 characters, ending in a blank.
inline constexpr const char* kAllOtherFeesCombined = "All of ther fees combined ";

// The MiscData field type of a fee type row.
inline constexpr uint8_t kFeeTypeFieldTyp = 4;

// UserPassword and LoginUserName := empty; UserStrId and BRptOpt2Sw stay.
void SetUserDefaults();

// Copies the current UserData row into UserSettings (AUserStrId,
// AShortStr1, AUserName, BRptOpt2Sw; texts cut to the field widths).
void LoadUserDataRow(TWebDataModule1& DataModule);

// Resets the defaults, then loads the user whose AUserStrId equals
// UserSettings.UserStrId (letter case ignored). False, defaults in place,
// when there is none.
bool LoadUserSettings(TWebDataModule1& DataModule);

// Filters MiscDataTbl to the rows of the issue in IssueHdr with SFieldTyp
// FieldTyp, ordered by ISeqNum.
void SetMiscDataFilter(TWebDataModule1& DataModule, uint8_t FieldTyp);

// Fills the five fee slots of DebtSvcRow from the fee type rows in
// ISeqNum order, after resetting them (SFeePd 1, texts empty, NFeePct 0,
// BFeeInclSw off, IFeeSeqNum 0, SFeeCount 0, BFeesCombinedSw off). NFeePct
// is NPct / 100; a blank calculation basis becomes the lower-case fee type
// code. A sixth and later row are added into slot 5: its description
// becomes kAllOtherFeesCombined, its percentage the sum, BFeesCombinedSw
// on; SFeeCount stays 5.
void LoadFeeTypes(TWebDataModule1& DataModule);

// Keeps the two e-mail columns of the current MailAddr row in MailAddrLogin.
void LoadMailAddrRow(TWebDataModule1& DataModule);

// Finds the MailAddr row of Typ, Id and Resolver (letter case ignored) and
// keeps its e-mail columns; true when found. MailAddrLogin changes only
// when a row is found.
bool LocateMailAddr(int16_t Typ, const std::string& Id, int16_t Resolver, TWebDataModule1& DataModule);

// The Secure Mode login check. The code is IssuerCd as given (no trimming,
// no change of case) and may have at most 10 characters: a longer one is
// refused, since the access callers grant is for the whole code. Its login
// row is the
// MailAddr row of type 0, resolver 1 and that code. The visitor's address is
// EMail trimmed and otherwise as given (the host has decoded the request's
// form fields and cookies once; it is not decoded again, so a "%" or a "+"
// in it is an ordinary character); it matches a stored address (AMiscDesc1
// or Av2MiscDesc2, trimmed) equal to it with ASCII letter case ignored. An
// empty address matches nothing, so a row with a blank column opens no
// login.
bool CheckUserLogin(const std::string& EMail, const std::string& IssuerCd, TWebDataModule1& DataModule);

// Appends to List the names (without folder) of the files that match
// Pattern, a folder and a file pattern ("<folder>/*.udl"; "/" or "\"
// separates them). Attr is accepted for the callers' sake: regular files
// are listed whatever it holds. Nothing is added when nothing matches or the
// folder does not exist.
void ListFiles(const std::string& Pattern, int32_t Attr, std::vector<std::string>& List);
