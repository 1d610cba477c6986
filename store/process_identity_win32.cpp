// A process's identity on Windows: its creation time, which a later process
// given the same id does not share.
#include <windows.h>

#include <string>

#include "store/process_identity.h"

namespace store::detail {

ProcessIdentity ThisProcess() {
  ProcessIdentity me;
  char host[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = sizeof host;
  if (GetComputerNameA(host, &length)) me.host.assign(host, length);
  me.pid = static_cast<std::int64_t>(GetCurrentProcessId());
  me.identity = IdentityOf(me.pid);
  return me;
}

std::string IdentityOf(std::int64_t pid) {
  if (pid <= 0) return {};
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED ? kUnknownIdentity : std::string();
  std::string identity;
  DWORD exitCode = 0;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE &&
      GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    const unsigned long long ticks =
        (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    identity = std::to_string(ticks);
  }
  CloseHandle(process);
  return identity;
}

}  // namespace store::detail
