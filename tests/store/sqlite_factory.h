// The conformance suites' factory for SQLite: a file in a fresh temporary
// folder per test, and the engine's own client for Sql().
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "tests/store/store_conformance.h"
#include "tests/support/temp_dir.h"

namespace store::conformance {

class SqliteFactory : public StoreFactory {
 public:
  std::string Url() override { return "sqlite:" + file_.string(); }
  std::string Sql(const std::string& sql) override { return RunSql(file_, sql); }

  // Opens the file for this statement only, so that no connection of the
  // test is open while a child process is forked.
  static std::string RunSql(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string first;
    if (sqlite3_open(file.string().c_str(), &db) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW && sqlite3_column_text(statement, 0))
          first = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        else if (rc != SQLITE_ROW && rc != SQLITE_DONE)
          ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
        sqlite3_finalize(statement);
      } else {
        ADD_FAILURE() << sqlite3_errmsg(db);
      }
    }
    sqlite3_close(db);
    return first;
  }

 private:
  support::TempDir dir_{"eep25-store-"};
  std::filesystem::path file_ = dir_ / "job.db";
};

}  // namespace store::conformance
