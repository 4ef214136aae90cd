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
//       Creates DIR, its settings file Tavrin.ini when it has none, and the
//       default database CalderixMainDb with demo data (SQLite unless told,
//       or in the PostgreSQL database that the connection string names, as
//       create makes it); does nothing when CalderixMainDb.UDL is there
//       already.
//
//   orvel-db --help
//       Prints the usage.
//
// Exit status: 0 on success, 1 on a failure (its reason on stderr), 2 on a
// usage error.
#include <cctype>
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
#include "core/schema.h"
#include "core/schema_upgrade.h"
#include "platform/ado/connection.h"
#include "platform/ado/schema_desc.h"
#include "platform/ado/table.h"
#include "tools/orvel_db/demo_data.h"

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

void CreateDatabase(const fs::path& data, const std::string& alias, const std::string& engine,
                    const std::string& conninfo) {
  const fs::path udl = data / (alias + kDataLinkExtension);
  if (fs::exists(udl)) throw EFileError("the Data Link file exists already: " + udl.string());
  platform::ado::Connection conn;
  std::string text = kUdlHeader;
  if (engine == "sqlite") {
    const std::string file = alias + ".sqlite";
    if (fs::exists(data / file)) throw EFileError("the database file exists already: " + (data / file).string());
    platform::ado::OpenOptions create;
    create.create_if_missing = true;
    conn.OpenSQLite((data / file).string(), create);
    text += "Provider=SQLite;Data Source=" + UdlQuoted(file) + "\r\n";
  } else if (engine == "postgresql") {
    if (conninfo.empty()) throw UsageError("--engine postgresql needs --conninfo");
    const std::vector<std::pair<std::string, std::string>> pairs = ParseConnInfo(conninfo);
    conn.OpenPostgreSQL(conninfo);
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
      std::cerr << "note: the password is not written to " << udl.filename().string()
                << "; give the server process a password file or PGPASSWORD\n";
    }
  } else {
    throw UsageError("--engine must be sqlite or postgresql");
  }
  platform::ado::CreateSchema(conn, WebDataSchema());
  conn.Close();
  WriteTextFile(udl, text);
  std::cout << "created " << udl.string() << "\n";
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
  return s;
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
    const std::string alias = "CalderixMainDb";
    fs::create_directories(data);
    if (fs::exists(data / (alias + kDataLinkExtension))) {
      std::cout << alias << " exists already in " << data.string() << "; nothing done\n";
      return 0;
    }
    const std::string engine = o.count("engine") ? o.at("engine") : "sqlite";
    const int issues = IssueCount(o);
    CreateDatabase(data, alias, engine, o.count("conninfo") ? o.at("conninfo") : "");
    orvel_db::DemoSummary s = FillDatabase(data, alias, issues);
    const fs::path ini = data / "Tavrin.ini";
    if (!fs::exists(ini)) {
      WriteTextFile(ini, orvel_db::DemoSettingsText(s));
      std::cout << "wrote " << ini.string() << "\n";
    }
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
