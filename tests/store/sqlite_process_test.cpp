// The store's guarantee across processes, on a SQLite file (POSIX).
#include "tests/store/sqlite_factory.h"
#include "tests/store/store_process_conformance.h"

namespace store::conformance {
INSTANTIATE_TYPED_TEST_SUITE_P(Sqlite, StoreProcessConformance, ::testing::Types<SqliteFactory>);
}  // namespace store::conformance
