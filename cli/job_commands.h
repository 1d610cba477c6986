// eep25-cli's job verbs, thin over job/, store/ and station/:
//   job check JOB   reads and checks the job and its store without touching
//                   a chip, and shows what the next unit gets (exit 5 with
//                   the field and the reason when the job is refused, or a
//                   counter or list has run out in the store)
//   job run JOB     programs chips on every --port, one thread each, one
//                   line per unit on `out`; --once: the chip there now, then
//                   the usual exit status (4 when none answers); --count N:
//                   ends after N passed units
//   job log JOB     every unit the store holds for the job, as CSV or JSON
//                   Lines
// The store is --db, else the job's `store`, else JOB.db beside the job
// file. A stop request (SIGINT, SIGTERM) stops every port at a page
// boundary; each unit under way is recorded ("stopped") before the run
// ends with 128 + the signal's number.
#pragma once

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/options.h"

namespace cli {

// Runs a job verb (IsJobVerb(c.verb)); the exit status.
int RunJobCommand(const Command& c, const PortAccess& access, const RunStreams& streams, const StopRequest& stop);

}  // namespace cli
