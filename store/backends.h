// The backends' constructors, for OpenStore (store/open_store.cpp) alone.
// Internal to store/.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "store/store.h"

namespace store::detail {

// A SQLite file; opened by BeginRun (created when missing) or Attach.
std::unique_ptr<Store> OpenSqliteStore(const std::filesystem::path& file, Error* error);

// A PostgreSQL database by its libpq URI, connected at once
// (store/postgresql_store.cpp; store/postgresql_none.cpp where the build has
// no libpq refuses with Unsupported).
std::unique_ptr<Store> OpenPostgresqlStore(const std::string& url, Error* error);

}  // namespace store::detail
