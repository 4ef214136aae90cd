// orvel-db: creates bond databases and fills them with demo data.
//
//   orvel-db create --data DIR --alias NAME [--engine sqlite|postgresql --conninfo TEXT]
//       An empty database with every table of the schema, and DIR/NAME.UDL
//       naming it. SQLite: the database file DIR/NAME.sqlite. PostgreSQL: the
//       tables go into the database that the libpq connection string
//       (key=value pairs; a URI is refused) names; a password in it is not
//       written to the Data Link file (use a password file or PGPASSWORD for
//       the server process instead).
//   orvel-db demo --data DIR --alias NAME [--issues N]
//       Fills the empty database of DIR/NAME.UDL with demo data.
//   orvel-db upgrade --data DIR --alias NAME
//       Brings the database of DIR/NAME.UDL, made before the schema's unique
//       keys, up to them: removes the bid rows that repeat a key (keeping
//       the newest of each), the report runs whose rows repeat a key, and
//       adds the keys (core/schema_upgrade.h). Running it again does nothing.
//   orvel-db create-demo --data DIR [--issues N] [--engine sqlite|postgresql --conninfo TEXT]
//       Creates DIR, its settings file Tavrin.ini when it has none (with a
//       login secret drawn at random, mode 0600), and the default database
//       CalderixMainDb with demo data (SQLite unless told, or in the
//       PostgreSQL database that the connection string names, as create
//       makes it); does nothing when CalderixMainDb.UDL is there already.
//       create makes no settings file.
//
//   orvel-db --help
//       Prints the usage.
//
// create and create-demo make their files whole or not at all (see
// staged_folder.h): a run that fails, is refused or is killed leaves the
// data folder as it was, and the next run removes what it left in its
// work folder.
//
// Exit status: 0 on success, 1 on a failure (its reason on stderr), 2 on a
// usage error.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "core/bond_loader.h"
#include "core/errors.h"
#include "core/login_token.h"
#include "core/schema.h"
#include "core/schema_upgrade.h"
#include "platform/ado/connection.h"
#include "platform/ado/schema_desc.h"
#include "platform/ado/table.h"
#include "tools/orvel_db/demo_data.h"
#include "tools/orvel_db/staged_folder.h"

namespace fs = std::filesystem;

namespace {

const char* kUsage =
    "usage:\n"
    "  orvel-db create --data DIR --alias NAME [--engine sqlite|postgresql --conninfo TEXT]\n"
    "  orvel-db demo --data DIR --alias NAME [--issues N]\n"
    "  orvel-db upgrade --data DIR --alias NAME\n"
    "  orvel-db create-demo --data DIR [--issues N] [--engine sqlite|postgresql --conninfo TEXT]\n"
    "  orvel-db --help\n"
    "environment: none of its own; with --engine postgresql, libpq's PGPASSWORD, PGPASSFILE,\n"
    "  PGHOST, PGPORT, PGUSER and the other PG* variables fill what --conninfo leaves out\n"
    "exit status: 0 done; 1 failed (the reason on stderr); 2 usage error\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Options = std::map<std::string, std::string>;

Options ParseOptions(int argc, char** argv, int first) {
  Options o;
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0 || i + 1 >= argc) throw UsageError("unexpected argument: " + a);
    o[a.substr(2)] = argv[++i];
  }
  return o;
}

std::string Required(const Options& o, const std::string& name) {
  auto it = o.find(name);
  if (it == o.end() || it->second.empty()) throw UsageError("missing --" + name);
  return it->second;
}

std::string CheckedAlias(const Options& o) {
  std::string alias = Required(o, "alias");
  if (!IsPlainAliasName(alias)) throw UsageError("the alias must be a plain file name: " + alias);
  return alias;
}

int IssueCount(const Options& o) {
  auto it = o.find("issues");
  if (it == o.end()) return 300;
  int n = std::atoi(it->second.c_str());
  if (n < 1 || n > 100000) throw UsageError("--issues must be 1 to 100000");
  return n;
}

void WriteTextFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw EFileError("cannot write " + path.string());
}

// "key=value key='quoted value'" of a libpq connection string, read as
// libpq reads it: any white space parts the pairs, and a backslash takes
// the next character as it is, quoted or not; otherwise a password after a
// tab or a line break would go to the Data Link file inside another value.
// A URI (postgresql://...) is refused: its parts are not pairs.
std::vector<std::pair<std::string, std::string>> ParseConnInfo(const std::string& s) {
  if (s.rfind("postgresql://", 0) == 0 || s.rfind("postgres://", 0) == 0) {
    throw UsageError("give --conninfo as key=value pairs, not as a URI");
  }
  const auto space = [&s](std::size_t i) { return std::isspace(static_cast<unsigned char>(s[i])) != 0; };
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && space(i)) ++i;
    if (i >= s.size()) break;
    std::string key;
    while (i < s.size() && s[i] != '=' && !space(i)) key += s[i++];
    while (i < s.size() && space(i)) ++i;
    if (key.empty() || i >= s.size() || s[i] != '=') {
      throw UsageError("malformed --conninfo (expected key=value pairs)");
    }
    ++i;
    while (i < s.size() && space(i)) ++i;
    std::string value;
    if (i < s.size() && s[i] == '\'') {
      for (++i;; ++i) {
        if (i >= s.size()) throw UsageError("malformed --conninfo (a quoted value is not closed)");
        if (s[i] == '\'') break;
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        value += s[i];
      }
      ++i;
    } else {
      for (; i < s.size() && !space(i); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        value += s[i];
      }
    }
    out.emplace_back(key, value);
  }
  return out;
}

std::string UdlQuoted(const std::string& v) {
  std::string q = "\"";
  for (char c : v) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

const char* kUdlHeader = "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n";

// Refuses what create and create-demo cannot use before anything is made:
// an engine other than the two, a PostgreSQL one without a connection
// string, a connection string that is not key=value pairs.
void CheckEngine(const std::string& engine, const std::string& conninfo) {
  if (engine == "sqlite") return;
  if (engine != "postgresql") throw UsageError("--engine must be sqlite or postgresql");
  if (conninfo.empty()) throw UsageError("--engine postgresql needs --conninfo");
  ParseConnInfo(conninfo);
}

// Refuses a data folder (or PostgreSQL database) that holds `alias`
// already, before anything is made: its Data Link file, its SQLite file.
void RefuseExisting(const fs::path& data, const std::string& alias, const std::string& engine) {
  const fs::path udl = data / (alias + kDataLinkExtension);
  if (fs::exists(udl)) throw EFileError("the Data Link file exists already: " + udl.string());
  const fs::path file = data / (alias + ".sqlite");
  if (engine == "sqlite" && fs::exists(file)) {
    throw EFileError("the database file exists already: " + file.string() + " (without its Data Link file " +
                     udl.filename().string() + "; when a run that was cut short left it, remove it)");
  }
}

// A PostgreSQL database that holds a table of the schema is not made
// again: the tables of another site, or of an earlier run.
void RefuseExistingTables(platform::ado::Connection& conn) {
  if (conn.engine() != platform::ado::Engine::kPostgreSQL) return;
  std::vector<platform::ado::Row> rows;
  conn.session().Run("SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema()", {},
                     &rows);
  for (const platform::ado::Row& row : rows) {
    const std::string name = row.at(0).AsString();
    if (WebDataSchema().FindTable(name) != nullptr) {
      throw EDatabaseError("the PostgreSQL database holds the table \"" + name +
                           "\" of a bond database already; drop the tables or name another database");
    }
  }
}

// Opens the new database of `alias` on `conn` and gives the text of its
// Data Link file. SQLite: the file <alias>.sqlite, made in `folder`.
// PostgreSQL: the database that `conninfo` names, which must not hold the
// schema's tables yet; the password is left out of the text.
std::string OpenNewDatabase(platform::ado::Connection& conn, const fs::path& folder, const std::string& alias,
                            const std::string& engine, const std::string& conninfo) {
  std::string text = kUdlHeader;
  if (engine == "sqlite") {
    const std::string file = alias + ".sqlite";
    platform::ado::OpenOptions create;
    create.create_if_missing = true;
    conn.OpenSQLite((folder / file).string(), create);
    text += "Provider=SQLite;Data Source=" + UdlQuoted(file) + "\r\n";
    return text;
  }
  const std::vector<std::pair<std::string, std::string>> pairs = ParseConnInfo(conninfo);
  conn.OpenPostgreSQL(conninfo);
  RefuseExistingTables(conn);
  text += "Provider=PostgreSQL";
  bool droppedPassword = false;
  for (const auto& [k, v] : pairs) {
    if (k == "password") {
      droppedPassword = true;
      continue;
    }
    text += ";" + k + "=" + UdlQuoted(v);
  }
  text += "\r\n";
  if (droppedPassword) {
    std::cerr << "note: the password is not written to " << alias << kDataLinkExtension
              << "; give the server process a password file or PGPASSWORD\n";
  }
  return text;
}

// A new file readable and writable by its owner only (the settings file
// holds the login secret).
void WritePrivateFile(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (!ok) throw EFileError("cannot write " + path.string());
}

// The settings file's login secret, drawn as a host draws one: a site
// whose file holds it never needs to write the file at a login, so its
// logins work in a data folder that cannot be written or on a full disk.
std::string LoginSecretSettings() {
  return "[" + std::string(kLoginSecretSection) + "]\r\n" + std::string(kLoginSecretKey) + "=" + DrawLoginSecret() +
         "\r\n";
}

void NoteLeftover(const orvel_db::StagedFolder& folder) {
  if (folder.leftoverRemoved()) {
    std::cerr << "note: removed what a run that was cut short left in " << folder.work().string() << "\n";
  }
}

// create: the schema's tables in a new database and the Data Link file
// naming it, both in place or neither.
void CreateDatabase(const fs::path& data, const std::string& alias, const std::string& engine,
                    const std::string& conninfo) {
  CheckEngine(engine, conninfo);
  RefuseExisting(data, alias, engine);
  orvel_db::StagedFolder folder(data);
  NoteLeftover(folder);
  RefuseExisting(folder.target(), alias, engine);  // again, now that no other run works there
  platform::ado::Connection conn;
  const std::string text = OpenNewDatabase(conn, folder.work(), alias, engine, conninfo);
  platform::ado::CreateSchema(conn, WebDataSchema());
  conn.Close();
  WriteTextFile(folder.work() / (alias + kDataLinkExtension), text);
  folder.Commit();
  std::cout << "created " << (folder.target() / (alias + kDataLinkExtension)).string() << "\n";
}

void PrintDemoSummary(const orvel_db::DemoSummary& s, const fs::path& data, const std::string& alias) {
  std::cout << "filled " << alias << ": " << s.issues << " issues, " << s.maturities << " maturities, "
            << s.debtServiceRows << " stored debt-service rows, " << s.documents << " documents (PDF files under "
            << (data / "docs").string() << ")\n"
            << "Secure Mode logins: user ID treasurer@<issuer>.example.gov, password the issuer code "
               "(e.g. treasurer@calderix.example.gov / CALDERIX); master account master@calderix.example.gov / "
               "MASTER\n"
            << "demo bidders: B01..B05 with the passwords DEMO01..DEMO05; sale issue " << s.saleIssuer << "-"
            << s.saleYear << "-" << s.saleBondId << "\n";
  if (s.costNotFound > 0) {
    std::cerr << "note: the true interest cost of " << s.costNotFound
              << " demo issues was not found; their cost figures are 0\n";
  }
}

orvel_db::DemoSummary FillDatabase(const fs::path& data, const std::string& alias, int issues) {
  const fs::path udl = data / (alias + kDataLinkExtension);
  platform::ado::Connection conn;
  conn.OpenDataLink(udl.string());
  {
    platform::ado::Table bonds(conn, WebDataTable("bondmstr"));
    bonds.Open();
    if (!bonds.IsEmpty()) throw EDatabaseError("the database of " + alias + " holds bond issues already");
  }
  orvel_db::DemoOptions options;
  options.issues = issues;
  orvel_db::DemoSummary s = orvel_db::FillDemoData(conn, options);
  orvel_db::WriteDemoDocumentFiles(s, data.string());
  PrintDemoSummary(s, data, alias);
  return s;
}

// create-demo: the default database with the demo data, its documents and,
// when the folder has none, the settings file with its login secret, made
// whole or not at all.
// The database is made and filled in one transaction, committed only once
// every file beside it is written; the files are then put in place, the
// Data Link file last. A run cut short leaves no database (its transaction
// ends with its connection) and a work folder that the next run removes.
int CreateDemo(const fs::path& data, const std::string& engine, const std::string& conninfo, int issues) {
  const std::string alias = "CalderixMainDb";
  const auto done = [&alias](const fs::path& folder) {
    if (!fs::exists(folder / (alias + kDataLinkExtension))) return false;
    std::cout << alias << " exists already in " << folder.string() << "; nothing done\n";
    return true;
  };
  CheckEngine(engine, conninfo);
  if (done(data)) return 0;
  orvel_db::StagedFolder folder(data);
  NoteLeftover(folder);
  if (done(folder.target())) return 0;
  RefuseExisting(folder.target(), alias, engine);
  platform::ado::Connection conn;
  const std::string text = OpenNewDatabase(conn, folder.work(), alias, engine, conninfo);
  conn.Begin();
  for (const std::string& sql : platform::ado::SchemaDdl(conn.engine(), WebDataSchema())) conn.Execute(sql);
  orvel_db::DemoOptions options;
  options.issues = issues;
  const orvel_db::DemoSummary s = orvel_db::FillDemoData(conn, options);
  orvel_db::WriteDemoDocumentFiles(s, folder.work().string());
  const fs::path ini = folder.target() / "Tavrin.ini";
  const bool writeIni = !fs::exists(ini);
  if (writeIni) WritePrivateFile(folder.work() / "Tavrin.ini", orvel_db::DemoSettingsText(s) + LoginSecretSettings());
  WriteTextFile(folder.work() / (alias + kDataLinkExtension), text);
  folder.CheckCommit();
  conn.Commit();
  conn.Close();
  folder.Commit();
  std::cout << "created " << (folder.target() / (alias + kDataLinkExtension)).string() << "\n";
  PrintDemoSummary(s, folder.target(), alias);
  if (writeIni) std::cout << "wrote " << ini.string() << "\n";
  return 0;
}

int Run(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
  }
  if (argc < 2) throw UsageError("missing command");
  const std::string command = argv[1];
  const Options o = ParseOptions(argc, argv, 2);
  if (command == "create") {
    const fs::path data = Required(o, "data");
    if (!fs::is_directory(data)) throw EFileError("no such data folder: " + data.string());
    const std::string engine = o.count("engine") ? o.at("engine") : "sqlite";
    CreateDatabase(data, CheckedAlias(o), engine, o.count("conninfo") ? o.at("conninfo") : "");
  } else if (command == "demo") {
    FillDatabase(Required(o, "data"), CheckedAlias(o), IssueCount(o));
  } else if (command == "upgrade") {
    const fs::path data = Required(o, "data");
    const std::string alias = CheckedAlias(o);
    platform::ado::Connection conn;
    conn.OpenDataLink((data / (alias + kDataLinkExtension)).string());
    const TKeyUpgradeResult r = UpgradeWebDataKeys(conn);
    std::cout << "upgraded " << alias << ": " << r.bidRowsRemoved << " repeated bid rows removed, "
              << r.reportRowsRemoved << " report rows of mixed runs removed, " << r.keysEnsured
              << " unique keys and " << r.indexesEnsured << " indexes in place\n";
  } else if (command == "create-demo") {
    const fs::path data = Required(o, "data");
    const std::string engine = o.count("engine") ? o.at("engine") : "sqlite";
    return CreateDemo(data, engine, o.count("conninfo") ? o.at("conninfo") : "", IssueCount(o));
  } else {
    throw UsageError("unknown command: " + command);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "orvel-db: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "orvel-db: " << e.what() << "\n";
    return 1;
  }
}
