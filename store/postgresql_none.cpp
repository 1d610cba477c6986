// A build without libpq (Windows): a PostgreSQL store is refused with its
// cause, never taken for another kind of store.
#include "store/backends.h"

namespace store::detail {

std::unique_ptr<Store> OpenPostgresqlStore(const std::string& url, Error* error) {
  if (error) *error = Error{Error::Kind::Unsupported, {}, url};
  return nullptr;
}

}  // namespace store::detail
