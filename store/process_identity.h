// Who this process is, so that a later run on the same machine can tell
// whether the run that reserved a unit still lives: the host's name, the
// process id, and an identity that a later process reusing the id does not
// share (Linux: the boot's id and the process's start time; Windows: its
// creation time). Per platform in store/process_identity_posix.cpp and
// store/process_identity_win32.cpp. Internal to store/.
#pragma once

#include <cstdint>
#include <string>

namespace store::detail {

struct ProcessIdentity {
  std::string host;
  std::int64_t pid = 0;
  std::string identity;
};

ProcessIdentity ThisProcess();

// The identity of process `pid` on this host while it lives; "" when no
// such process lives; kUnknownIdentity when one lives but cannot be told
// apart (it may be the run: taken for live).
std::string IdentityOf(std::int64_t pid);

inline constexpr const char* kUnknownIdentity = "?";

}  // namespace store::detail
