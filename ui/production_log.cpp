// The store's side of production_run.h: built only where the build has a
// store engine (store/CMakeLists.txt).
#include <fstream>
#include <system_error>

#include "store/log_format.h"
#include "ui/production_run.h"

namespace production {

std::unique_ptr<store::Store> OpenStoreForReading(const job::Job& job, store::Error* error) {
  std::unique_ptr<store::Store> s = store::OpenStore(StoreUrl(job), DefaultSqlite(job), error);
  if (s != nullptr && s->Attach(station::SpecOf(job), error)) return s;
  return nullptr;
}

bool ReadStoreView(store::Store& store, std::size_t limit, StoreView* view, store::Error* error) {
  std::vector<store::LogRow> rows;
  if (!store.Log(&rows, error) || !store.Totals(&view->totals, error)) return false;
  view->newestFirst.clear();
  for (auto row = rows.rbegin(); row != rows.rend() && view->newestFirst.size() < limit; ++row)
    view->newestFirst.push_back(std::move(*row));
  return true;
}

bool ExportLogCsv(const job::Job& job, const std::filesystem::path& file, store::Error* error, bool* fileFailed) {
  *fileFailed = false;
  std::unique_ptr<store::Store> s = OpenStoreForReading(job, error);
  std::vector<store::LogRow> rows;
  if (s == nullptr || !s->Log(&rows, error)) return false;
  const std::string text = store::LogCsv(rows, station::SpecOf(job).fields);
  // Written beside the target and renamed over it, so that a failure half-way
  // leaves an earlier export as it was.
  std::filesystem::path partial = file;
  partial += ".partial";
  std::error_code ec;
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (out) std::filesystem::rename(partial, file, ec);
    if (!out || ec) {
      std::filesystem::remove(partial, ec);
      *fileFailed = true;
      return false;
    }
  }
  return true;
}

}  // namespace production
