// SHA-256 (FIPS 180-4) of a buffer, for the digests a production run
// records: of the job file and of its image, so that a log row tells which
// job and which image a unit got, and a changed image is refused. Our own
// small implementation, no library; speed is no concern at these sizes
// (a job file, an image of at most 128 KiB).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace job {

// The digest as 64 lowercase hexadecimal digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace job
