#include "image/replacement_file.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace image_file {

OutputFile::CreateResult ReplacementFile::Create(const std::filesystem::path& target) {
  Discard();
  target_ = target;
  static std::atomic<unsigned> counter{0};
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned long long tag = now * 1000003ull + counter.fetch_add(1) + std::uintptr_t(this);
    std::string leaf = ".eep25.";
    for (int shift = 28; shift >= 0; shift -= 4) leaf += kDigits[(tag >> shift) & 0xF];
    leaf += ".tmp";
    const std::filesystem::path candidate = target.parent_path() / leaf;
    const OutputFile::CreateResult result = file_.Create(candidate);
    if (result == OutputFile::CreateResult::Created) path_ = candidate;
    if (result != OutputFile::CreateResult::Exists) return result;
  }
  return OutputFile::CreateResult::Exists;
}

bool ReplacementFile::Replace(FileError* error) {
  if (!RenameOver(path_, target_, error)) return false;
  path_.clear();
  return true;
}

RenameResult ReplacementFile::PlaceNew(FileError* error) {
  const RenameResult result = RenameWithoutReplacing(path_, target_, error);
  if (result == RenameResult::Renamed) path_.clear();
  return result;
}

void ReplacementFile::Discard() {
  if (file_.IsOpen()) file_.Close();
  if (!path_.empty()) RemoveFile(path_);
  path_.clear();
}

}  // namespace image_file
