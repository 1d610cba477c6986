// Running one parsed command of eep25-cli: read, write, compare or dump,
// each over a bus opened for the command and closed before any message
// about the chip is written. A stop request is asked before every
// transaction and before a file is saved; a stopped run says what it had
// done and ends with 128 + the signal's number.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/cli.h"
#include "cli/options.h"

namespace cli {

// The streams of one run: `in` is what "-" reads, `out` gets the listing
// and what "-" writes, `err` every message. The progress bar of a write is
// drawn only on an `err` that is a terminal, and compare --diff colours by
// itself only an `out` that is one.
struct RunStreams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool errIsTerminal = false;
  bool outIsTerminal = false;
};

// Runs `c` (no --help or --version) through `access`; the exit status.
int RunCommand(const Command& c, const PortAccess& access, const RunStreams& streams, const StopRequest& stop);

// The one way a message reaches the user: the program's name and the fixed
// text, then its cause on the lines after it.
void Report(std::ostream& err, std::string_view text, const std::string& cause = {});

}  // namespace cli
