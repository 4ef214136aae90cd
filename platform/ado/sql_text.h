// Pieces of SQL text shared by the DDL generator and the datasets; internal
// to the database layer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/ado/data_link.h"
#include "platform/ado/schema_desc.h"
#include "platform/ado/session.h"

namespace platform::ado::internal {

// "name" with every inner double quote doubled.
std::string QuoteIdent(std::string_view name);

// The physical type of a column on `engine`.
std::string PhysicalType(Engine engine, const ColumnDesc& col);

// The empty default of a NOT NULL column as an SQL literal.
std::string EmptyDefault(Engine engine, ColumnType type);

// ASCII lower case (what lower() does on both engines).
std::string LowerAscii(std::string_view s);
bool EqualNoCase(std::string_view a, std::string_view b);

// The sessions of the two engines. Both fail with DatabaseError.
std::unique_ptr<Session> OpenSQLiteSession(const std::string& path, bool create_if_missing);
// A session over the database that a parsed Data Link names; see
// Connection::OpenDataLink.
std::unique_ptr<Session> OpenLinkSession(const DataLink& link, const std::string& data_folder,
                                         bool create_if_missing);
std::unique_ptr<Session> OpenPostgreSQLSession(const std::vector<std::string>& keys,
                                               const std::vector<std::string>& values,
                                               bool expand_dbname);

}  // namespace platform::ado::internal
