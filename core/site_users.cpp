/*
 * Copies database rows into records of the calling thread, which other code then reads, and lists
 * the files that match a pattern. LoadUserSettings takes its key from UserSettings and
 * LoadFeeTypes takes its issue from IssueHdr, so both must be filled before the call.
 * CheckUserLogin goes through LocateMailAddr, which leaves the row it found in MailAddrLogin, and
 * then compares the visitor's address with that record.
 */
#include "core/site_users.h"

#include "core/column_values.h"
#include "core/page_helpers.h"
#include "core/records.h"
#include "core/text_trim.h"
#include "platform/os/folder.h"

thread_local TUserSettings UserSettings;
thread_local TMailAddrLogin MailAddrLogin;

namespace {

using column_values::IgnoreCase;
using platform::ado::FilterOp;
using platform::ado::FilterTerm;
using platform::ado::Table;
using platform::ado::Value;

// Adds 32 to the ASCII capitals ('A', 65, becomes 'a', 97) and leaves other bytes alone, whatever
// the locale.
std::string AsciiLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

}  // namespace

void SetUserDefaults() {
  UserSettings.UserPassword = "";
  UserSettings.LoginUserName = "";
}

void LoadUserDataRow(TWebDataModule1& DataModule) {
  Table& t = DataModule.UserData;
  UserSettings.UserStrId = t.AsString("AUserStrId");
  UserSettings.UserPassword = t.AsString("AShortStr1");
  UserSettings.LoginUserName = t.AsString("AUserName");
  UserSettings.BRptOpt2Sw = t.AsBool("BRptOpt2Sw");
}

bool LoadUserSettings(TWebDataModule1& DataModule) {
  SetUserDefaults();
  // The key comes from the record itself; on a match LoadUserDataRow overwrites it with the stored
  // spelling, which may differ in letter case.
  if (!DataModule.UserData.Locate("AUserStrId", {Value(UserSettings.UserStrId.str())}, IgnoreCase())) return false;
  LoadUserDataRow(DataModule);
  return true;
}

void SetMiscDataFilter(TWebDataModule1& DataModule, uint8_t FieldTyp) {
  Table& t = DataModule.MiscDataTbl;
  // The filter stays off until all four of its terms are in place.
  t.SetFiltered(false);
  t.SetFilter({FilterTerm{"AIssuerCd", FilterOp::kEq, Value(IssueHdr.AIssuerCd.str()), true},
               FilterTerm{"SDatedYr", FilterOp::kEq, Value(static_cast<int>(IssueHdr.SDatedYr)), false},
               FilterTerm{"ABondId", FilterOp::kEq, Value(IssueHdr.ABondId.str()), true},
               FilterTerm{"SFieldTyp", FilterOp::kEq, Value(static_cast<int>(FieldTyp)), false}});
  t.SetFiltered(true);
  // The filter holds the first four index fields to one value each, so ISeqNum alone decides the
  // order of the remaining rows.
  t.SetIndexFieldNames("AIssuerCd;SDatedYr;ABondId;SFieldTyp;ISeqNum");
}

void LoadFeeTypes(TWebDataModule1& DataModule) {
  TDebtSvcRow& r = DebtSvcRow;
  // Slots count from 1. All are reset so that an issue with fewer fee types does not keep values
  // of the one loaded before.
  for (int k = 1; k <= kFeeSlotCount; ++k) {
    r.SFeePd[k] = 1;
    r.AFeeDesc[k] = "";
    r.AFeeTypCd[k] = "";
    r.AFeeCalcBasis[k] = "";
    r.NFeePct[k] = 0;
    r.BFeeInclSw[k] = false;
    r.IFeeSeqNum[k] = 0;
  }
  r.SFeeCount = 0;
  r.BFeesCombinedSw = false;

  Table& t = DataModule.MiscDataTbl;
  t.Close();
  t.Open();
  SetMiscDataFilter(DataModule, kFeeTypeFieldTyp);
  for (t.First(); !t.Eof(); t.Next()) {
    if (r.SFeeCount < kFeeSlotCount) {
      const int k = ++r.SFeeCount;
      r.SFeePd[k] = t.AsInteger("LDumInt1");
      r.AFeeDesc[k] = t.AsString("ADesc");
      // Turns a percentage into a fraction: 0.25 is kept as 0.0025.
      r.NFeePct[k] = t.AsFloat("NPct") / 100.0;
      r.AFeeTypCd[k] = t.AsString("ADumCd1");
      r.BFeeInclSw[k] = t.AsBool("BDumBool1");
      r.IFeeSeqNum[k] = t.AsInteger("ISeqNum");
      const std::string basis = t.AsString("ADumCd2");
      // The fallback reads the type code back from its slot, so it is already cut to the field
      // width: "ABC" with a blank basis gives "abc". A basis that is not blank is kept untrimmed.
      r.AFeeCalcBasis[k] = Trimmed(basis).empty() ? AsciiLower(r.AFeeTypCd[k].str()) : basis;
    } else {
      r.BFeesCombinedSw = true;
      r.AFeeDesc[kFeeSlotCount] = kAllOtherFeesCombined;
      // The slot already holds the fifth row's fraction, so 0.10 and 0.20 percent add up to
      // 0.0030. Its type code, basis, period and sequence number remain those of the fifth row.
      r.NFeePct[kFeeSlotCount] += t.AsFloat("NPct") / 100.0;
    }
  }
}

void LoadMailAddrRow(TWebDataModule1& DataModule) {
  Table& t = DataModule.MailAddr;
  MailAddrLogin.AMiscDesc1 = t.AsString("AMiscDesc1");
  MailAddrLogin.Av2MiscDesc2 = t.AsString("Av2MiscDesc2");
}

bool LocateMailAddr(int16_t Typ, const std::string& Id, int16_t Resolver, TWebDataModule1& DataModule) {
  Table& t = DataModule.MailAddr;
  if (!t.Active()) t.Open();
  if (!t.Locate("STyp;AId;SResolver", {Value(static_cast<int>(Typ)), Value(Id), Value(static_cast<int>(Resolver))},
                IgnoreCase())) {
    return false;
  }
  LoadMailAddrRow(DataModule);
  return true;
}

bool CheckUserLogin(const std::string& EMail, const std::string& IssuerCd, TWebDataModule1& DataModule) {
  const std::string code = CutText(IssuerCd, 10);
  // The row is found by the first 10 characters, but callers grant access to
  // the whole code they passed: a longer code would open the issues of any
  // issuer whose code merely starts with a login's code.
  if (code != IssuerCd) return false;
  // On success this also fills MailAddrLogin, which the comparisons below read.
  if (!LocateMailAddr(0, code, 1, DataModule)) return false;
  // The address is compared as the visitor gave it: the host decoded the
  // form field or cookie once already, and a second decoding would turn a
  // "+" into a blank, refuse an address holding a "%", and let an address
  // encoded twice in.
  const std::string address = AsciiLower(Trimmed(EMail));
  // A blank stored column would otherwise let an empty address in.
  if (address.empty()) return false;
  if (AsciiLower(Trimmed(MailAddrLogin.AMiscDesc1.str())) == address) return true;
  return AsciiLower(Trimmed(MailAddrLogin.Av2MiscDesc2.str())) == address;
}

void ListFiles(const std::string& Pattern, int32_t Attr, std::vector<std::string>& List) {
  const std::size_t cut = Pattern.find_last_of("/\\");
  const std::string folder = cut == std::string::npos ? std::string(".") : Pattern.substr(0, cut);
  const std::string pattern = cut == std::string::npos ? Pattern : Pattern.substr(cut + 1);
  for (std::string& name : platform::ListFolderFiles(folder.empty() ? "/" : folder, pattern)) {
    List.push_back(std::move(name));
  }
}
