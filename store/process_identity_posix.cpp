// A process's identity on Linux: the boot's id (a power cut and a restart
// make a new one) and the process's start time in clock ticks since boot,
// field 22 of /proc/PID/stat.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "store/process_identity.h"

namespace store::detail {
namespace {

std::string BootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

// The start time from /proc/PID/stat; the name in parentheses may hold
// spaces and parentheses itself, so the fields are counted after the last
// ')'. "" when the file cannot be read, "Z" for a zombie.
std::string StartTime(std::int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return {};
  const auto close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // After ")": state is field 3, start time field 22. A zombie has died
  // already; only its parent has not asked for its status yet.
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return {};
    if (index == 3 && field == "Z") return "Z";
  }
  return field;
}

}  // namespace

ProcessIdentity ThisProcess() {
  ProcessIdentity me;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) me.host = host;
  me.pid = static_cast<std::int64_t>(getpid());
  me.identity = IdentityOf(me.pid);
  return me;
}

std::string IdentityOf(std::int64_t pid) {
  if (pid <= 0) return {};
  const std::string start = StartTime(pid);
  if (start == "Z") return {};
  if (!start.empty()) return BootId() + ":" + start;
  // Without /proc (or with it hidden), only whether the id lives can be asked.
  if (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) return kUnknownIdentity;
  return {};
}

}  // namespace store::detail
