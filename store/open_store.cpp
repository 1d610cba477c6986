#include <string_view>

#include "store/backends.h"
#include "store/store.h"

namespace store {

std::unique_ptr<Store> OpenStore(const std::string& url, const std::filesystem::path& defaultSqlite, Error* error) {
  const std::string_view name(url);
  if (name.empty() || name == "sqlite:") {
    if (defaultSqlite.empty()) {
      if (error) *error = Error{Error::Kind::BadUrl, {}, url};
      return nullptr;
    }
    return detail::OpenSqliteStore(defaultSqlite, error);
  }
  if (name.starts_with("sqlite:")) {
    const std::string_view file = name.substr(7);
    return detail::OpenSqliteStore(std::filesystem::path(std::u8string(file.begin(), file.end())), error);
  }
  if (name.starts_with("postgresql://") || name.starts_with("postgres://")) return detail::OpenPostgresqlStore(url, error);
  if (error) *error = Error{Error::Kind::BadUrl, {}, url};
  return nullptr;
}

}  // namespace store
