// The job verbs in a build without a store engine (store/CMakeLists.txt
// leaves the store out of a Windows build without SQLite): they say so.
#include "cli/job_commands.h"

#include "messages/station_messages.h"

namespace cli {

int RunJobCommand(const Command& c, const PortAccess& access, const RunStreams& streams, const StopRequest& stop) {
  (void)c;
  (void)access;
  (void)stop;
  Report(streams.err, messages::kNoProductionRuns);
  return kExitFileFailed;
}

}  // namespace cli
