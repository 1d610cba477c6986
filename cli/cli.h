// eep25-cli: reading, writing and comparing the chip from scripts and
// terminals, without the window, through the same image/ and device/ code.
//
//   eep25-cli [--port P] read FILE.hex       the chip into a HEX file
//   eep25-cli [--port P] write FILE.hex      a HEX file into the chip, then
//                                            read back and compared
//                                            (--no-verify skips that)
//   eep25-cli [--port P] compare FILE.hex    the chip against a HEX file
//   eep25-cli [--port P] dump                the chip's 16-line listing
//   eep25-cli --help | --version
//
// P is COM1 to COM10 (opened as the window opens them, so EEP25_COMn maps
// them), a device path, "sim" or "sim:PATH"; COM3 when not given.
//
// The listing and the help go to `out`. Every message goes to `err` in
// Japanese: the window's fixed text where there is one, then the cause. The
// port is closed before RunCli returns, whatever happened.
#pragma once

#include <ostream>
#include <span>
#include <string>

namespace cli {

// The exit statuses, for scripts.
enum Exit : int {
  kExitOk = 0,
  kExitDiffers = 1,     // the chip differs from the file (compare, or the check after a write)
  kExitUsage = 2,       // the command line cannot be understood
  kExitPortFailed = 3,  // the port cannot be opened
  kExitLinkFailed = 4,  // the bridge or the chip failed, or a write never completed
  kExitFileFailed = 5,  // the HEX file cannot be read or written
};

// Runs one command line. `args` are the arguments after the program's name.
// `errIsTerminal` says whether `err` is shown on a terminal: only then does a
// write draw its progress bar there.
int RunCli(std::span<const std::string> args, std::ostream& out, std::ostream& err, bool errIsTerminal = false);

}  // namespace cli
