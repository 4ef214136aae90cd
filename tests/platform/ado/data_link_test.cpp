// Data Link files: encodings, comments, quoting, providers, and the checks
// on where an SQLite Data Link may point.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/errors.h"
#include "platform/ado/connection.h"
#include "platform/ado/data_link.h"
#include "tests/platform/ado/test_db.h"

namespace {

using platform::ado::Connection;
using platform::ado::DataLink;
using platform::ado::ParseDataLink;

// The bytes of `ascii` as UTF-16LE with a byte-order mark.
std::string Utf16Le(const std::string& ascii) {
  // FF FE is the byte-order mark. Each ASCII byte then gets a zero high byte, so "d" becomes 64
  // 00; this holds for ASCII input only.
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

const char kTypicalFile[] =
    "[oledb]\r\n"
    "; Everything after this line is an OLE DB initstring\r\n"
    "Provider=SQLite;Data Source=bonds.db;Persist Security Info=False\r\n";

TEST(DataLinkTest, ReadsTheSameLinkInEachEncoding) {
  const std::string encodings[] = {Utf16Le(kTypicalFile), std::string("\xEF\xBB\xBF") + kTypicalFile,
                                   std::string(kTypicalFile)};
  for (const std::string& bytes : encodings) {
    DataLink link = ParseDataLink(bytes);
    // Exactly three properties: neither the [oledb] header nor the comment line may be counted as
    // one.
    ASSERT_EQ(link.properties.size(), 3u);
    EXPECT_EQ(link.Get("Provider"), "SQLite");
    EXPECT_EQ(link.Get("data source"), "bonds.db");  // keys ignore letter case
    EXPECT_EQ(link.Get("PERSIST SECURITY INFO"), "False");
    // An absent key gives no value at all, which a caller can tell from an empty one.
    EXPECT_FALSE(link.Get("Password").has_value());
  }
}

TEST(DataLinkTest, DecodesNonAsciiUtf16) {
  // "Data Source=dé.db" with é as U+00E9 in UTF-16LE.
  std::string bytes = Utf16Le("Provider=SQLite;Data Source=d");
  // The explicit length keeps the zero byte; built from the bare literal, the string would end
  // after E9.
  bytes += std::string("\xE9\x00", 2);
  // Utf16Le puts a byte-order mark on each piece, so the second one is cut off to keep it out of
  // the middle of the text.
  bytes += Utf16Le(".db").substr(2);
  // The value comes back as UTF-8, where U+00E9 is the two bytes C3 A9.
  EXPECT_EQ(ParseDataLink(bytes).Get("Data Source"), "d\xC3\xA9.db");
}

TEST(DataLinkTest, QuotedValuesKeepSemicolonsBlanksAndDoubledQuotes) {
  // Inside double quotes a semicolon does not end the value, a doubled quote stands for one, and
  // the blank before the closing quote stays. Single quotes delimit too. The unquoted "bond user"
  // loses its outer blanks but keeps the inner one.
  DataLink link = ParseDataLink(
      "Provider=PostgreSQL; password=\"a;b \"\"c\"\" \" ; options='-c search_path=x'; user = bond user ;");
  EXPECT_EQ(link.Get("Password"), "a;b \"c\" ");
  EXPECT_EQ(link.Get("options"), "-c search_path=x");
  EXPECT_EQ(link.Get("USER"), "bond user");
}

TEST(DataLinkTest, MalformedTextIsRefusedWithoutEchoingIt) {
  // In turn: a word without "=", a quote that is never closed, an empty key, and text after a
  // closing quote.
  const std::string bad[] = {"Provider=SQLite;secretword", "Password=\"unterminated secretword",
                             "=secretword", "Password=\"x\"secretword"};
  for (const std::string& text : bad) {
    try {
      ParseDataLink(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const EDatabaseError& e) {
      // The rejected text may hold a password, so the message must not quote it.
      EXPECT_EQ(std::string(e.what()).find("secretword"), std::string::npos) << e.what();
    }
  }
}

class DataLinkOpenTest : public testing::Test {
 protected:
  void SetUp() override { folder_ = ado_test::MakeTempFolder(); }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Opening the link named by `text`, written as <folder>/Alias.UDL.
  void OpenText(const std::string& text) {
    ado_test::WriteFile(folder_ + "/Alias.UDL", text);
    Connection conn;
    conn.OpenDataLink(folder_ + "/Alias.UDL");
  }
  // Returns the error message, or a fixed marker when the link opened. Only EDatabaseError is
  // caught; another exception type fails the test.
  std::string ErrorOf(const std::string& text) {
    try {
      OpenText(text);
    } catch (const EDatabaseError& e) {
      return e.what();
    }
    return "(no error)";
  }

  std::string folder_;
};

TEST_F(DataLinkOpenTest, OpensAnSQLiteFileOfTheDataFolder) {
  {
    Connection create;
    // The file has to exist first, because opening through a link does not create it. The inner
    // scope ends this connection before the link is opened.
    create.OpenSQLite(folder_ + "/bonds.db", {.create_if_missing = true});
  }
  EXPECT_NO_THROW(OpenText("[oledb]\nProvider=sqlite;Data Source=bonds.db\n"));
  // Backslashes, as a Windows-made link writes them, name the same subfolder.
  std::filesystem::create_directory(folder_ + "/sub");
  {
    Connection create;
    create.OpenSQLite(folder_ + "/sub/b.db", {.create_if_missing = true});
  }
  EXPECT_NO_THROW(OpenText("Provider=SQLite;Data Source=sub\\b.db"));
}

TEST_F(DataLinkOpenTest, RefusesSQLiteFilesOutsideTheDataFolder) {
  // An absolute path, a parent folder, a climb out by way of a subfolder, a drive letter, a
  // network share, an SQLite URI and an empty name. In the third, "sub/.." cancels out and the
  // second ".." leaves the folder.
  const std::string refused[] = {"Provider=SQLite;Data Source=/etc/passwd",
                                 "Provider=SQLite;Data Source=../other.db",
                                 "Provider=SQLite;Data Source=sub/../../other.db",
                                 "Provider=SQLite;Data Source=C:\\data\\x.db",
                                 "Provider=SQLite;Data Source=\\\\server\\share\\x.db",
                                 "Provider=SQLite;Data Source=file:x.db?mode=memory",
                                 "Provider=SQLite;Data Source="};
  for (const std::string& text : refused) {
    std::string error = ErrorOf(text);
    EXPECT_NE(error, "(no error)") << text;
    // Asking for the property's name in the message ties the error to the path given, not to some
    // unrelated failure.
    EXPECT_NE(error.find("Data Source"), std::string::npos) << error;
  }
}

TEST_F(DataLinkOpenTest, AMissingSQLiteFileIsNotCreated) {
  EXPECT_NE(ErrorOf("Provider=SQLite;Data Source=nothing.db"), "(no error)");
  // SQLite's plain open creates a missing file, so a mistyped name would otherwise show up as an
  // empty database.
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/nothing.db"));
}

TEST_F(DataLinkOpenTest, AnUnknownOrMissingProviderIsNamed) {
  EXPECT_NE(ErrorOf("Provider=SQLOLEDB.1;Data Source=server").find("\"SQLOLEDB.1\""), std::string::npos);
  // With no Provider key, the message shows an empty name in quotes.
  EXPECT_NE(ErrorOf("Data Source=bonds.db").find("provider \"\""), std::string::npos);
}

TEST_F(DataLinkOpenTest, AMissingLinkFileIsAnError) {
  Connection conn;
  EXPECT_THROW(conn.OpenDataLink(folder_ + "/Nobody.UDL"), EDatabaseError);
  // A failed open must leave the connection closed.
  EXPECT_FALSE(conn.IsOpen());
}

TEST_F(DataLinkOpenTest, AFailedPostgreSQLConnectionNeverShowsItsPassword) {
  // Port 1 on the loopback refuses at once.
  std::string error = ErrorOf(
      "Provider=PostgreSQL;host=127.0.0.1;port=1;user=orvel;Password=Sw0rdfish-42;dbname=postgres;"
      "connect_timeout=2");
  EXPECT_NE(error, "(no error)");
  EXPECT_EQ(error.find("Sw0rdfish-42"), std::string::npos) << error;
  // Even with the value masked, a "password=" here would mean that the connection string had been
  // copied into the message.
  EXPECT_EQ(error.find("password="), std::string::npos) << error;
}

}  // namespace
