// The causes of a refused open as ports/, the backends and the simulator set
// them, for the tables of the messages' tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "serial/serial_port.h"

namespace open_causes {

using What = serial::OpenCause::What;

inline serial::OpenCause Cause(What what, std::string item = {}, std::string option = {}) {
  serial::OpenCause cause;
  cause.what = what;
  cause.item = std::move(item);
  cause.option = std::move(option);
  return cause;
}

// What the RFC 2217 backend sets for a connection to `host`:`port`.
inline serial::OpenCause At(What what, std::string host, int port,
                            std::chrono::milliseconds bound = std::chrono::milliseconds(2000)) {
  serial::OpenCause cause = Cause(what);
  cause.host = std::move(host);
  cause.port = port;
  cause.bound = bound;
  return cause;
}

// A server that flooded the open with `have` bytes within `bound`.
inline serial::OpenCause Flooded(std::string host, int port, std::chrono::milliseconds bound, long long have) {
  serial::OpenCause cause = At(What::Flooded, std::move(host), port, bound);
  cause.have = have;
  return cause;
}

inline serial::OpenCause ChipFileSize(long long have, long long want) {
  serial::OpenCause cause = Cause(What::ChipFileSize);
  cause.have = have;
  cause.want = want;
  return cause;
}

inline serial::OpenCause SpeedRefused(std::uint32_t speed) {
  serial::OpenCause cause = Cause(What::SpeedRefused);
  cause.speed = speed;
  return cause;
}

inline serial::OpenCause UnknownChip(std::string field, std::vector<std::string> known) {
  serial::OpenCause cause = Cause(What::UnknownChip, std::move(field));
  cause.known = std::move(known);
  return cause;
}

}  // namespace open_causes
