// The part of image/file_access.h that is the same on every platform: the
// read error that tests inject.
#include "image/file_access.h"

#include <algorithm>

namespace {

struct ReadFault {
  std::int64_t afterBytes = -1;  // negative: no fault
  int systemCode = 0;
};
ReadFault g_readFault;

}  // namespace

void file_testing::InjectReadError(std::int64_t afterBytes, int systemCode) {
  g_readFault = ReadFault{afterBytes, systemCode};
}

std::ptrdiff_t image_file::detail::ReadAllowance(std::int64_t position, std::size_t size,
                                                 int& systemCode) {
  if (g_readFault.afterBytes < 0) return static_cast<std::ptrdiff_t>(size);
  if (position >= g_readFault.afterBytes) {
    systemCode = g_readFault.systemCode;
    return -1;
  }
  return static_cast<std::ptrdiff_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(size), g_readFault.afterBytes - position));
}
