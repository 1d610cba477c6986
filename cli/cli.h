// eep25-cli: reading, writing and comparing the chip from scripts and
// terminals, without the window, through the same image/ and device/ code,
// for every chip of the 25-series family (128 bytes to 128 KiB).
//
//   eep25-cli [--port P] [--chip NAME [--page N]] [--no-probe] COMMAND
//     read FILE.hex       the chip, read twice and compared, into a HEX file
//                         (--no-verify reads once)
//     write FILE.hex      a HEX file into the chip: only the chunks the chip
//                         does not hold already (--all: every chunk), then
//                         read back and compared (--no-verify skips that);
//                         block protection over what is to change is
//                         reported before anything is written (--unprotect
//                         clears it first); a file without any record is
//                         refused, one with lines the reader passed over
//                         too unless --force is given
//     compare FILE.hex    the chip against a HEX file (--diff: and the
//                         chip's listing with the differing bytes marked,
//                         in colour on a terminal, --color WHEN to choose)
//   A file with data past the chip's last address is refused by write and
//   compare, the highest address and the chip's size named, unless --force
//   (then only what fits is used, with a warning).
//     dump                the chip's listing, read twice (--no-verify: once)
//   eep25-cli job check|run|log JOB [--port P ...] ...
//                         a production run of the job file JOB: its check,
//                         the chips programmed on each port as they are
//                         put in, its log (cli/job_commands.h)
//   eep25-cli --help | --version
//
// FILE.hex is a plain file, or "-" for standard input (write, compare) or
// standard output (read). Standard input may never end (/dev/zero, a pipe
// whose writer goes on): a binary image is read one byte past the chip's
// size, a HEX text up to 64 MiB or up to its first data past the chip, and
// a stop request ends the reading.
//
// FILE may also be a raw binary image of exactly the chip's size, chosen by
// its name (".bin" in any case) or by --format hex|bin, which wins; "-"
// needs --format.
//
// P is COM1 to COM10 (opened as the window opens them, so EEP25_COMn maps
// them), a device path, a simulator ("sim", "sim:PATH", "sim:CHIP",
// "sim:CHIP:PATH") or an FTDI board ("ftdi:", "ftdi:VID:PID[:INDEX]");
// COM3 when not given. NAME is a chip of chips/
// chip_table.h, or a part of chips/part_table.h with its page and the block
// it protects for ever (a factory ID): a write whose image differs from the
// chip there is refused before anything is sent (exit 4), equal bytes there
// are not written, and compare takes the block as the chip's. Without NAME
// the chip is the window's 256-byte one, written
// in the window's 4-byte blocks, which fit in the page of every such chip;
// a chip that answers that read as a wider one does (device/chip_detect.h)
// gets a warning with read, dump and compare --diff, and write refuses it
// before anything is written (exit 4). NAME "auto" finds the chip from its
// answers by READs alone, before the command, which then runs as for that
// chip; contents that cannot tell (an erased chip) end in exit 4 and a
// request for --chip. A part number of the makers' series brings its page.
// --page N names a page larger (or smaller) than the table's. --chip,
// --port and --page are each given once at most. Before each
// command the chip is probed (WREN and WRDI must show in its status), unless
// --no-probe.
//
// The listing and the help go to `out`. Every message goes to `err` in
// Japanese: the window's fixed text where there is one, then the cause. The
// port is closed before RunCli returns, whatever happened, and before any
// message about the chip is written.
#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <span>
#include <string>

#include "cli/options.h"
#include "device/bus_open.h"
#include "device/dtr_bridge.h"
#include "serial/clock.h"

namespace cli {

// The exit statuses, for scripts.
enum Exit : int {
  kExitOk = 0,
  kExitDiffers = 1,     // the chip differs from the file (compare, or the check after a write)
  kExitUsage = 2,       // the command line cannot be understood
  kExitPortFailed = 3,  // the port cannot be opened (or its server says that it is in use)
  kExitLinkFailed = 4,  // the bridge or the chip failed (no chip answers, unstable reads), a write
                        // never completed, or block protection keeps it from taking
  kExitFileFailed = 5,  // the file cannot be read or written (a binary file of the wrong size too), or
                        // standard output cannot be written
  kExitInterrupted = 130,  // stopped by SIGINT (Ctrl+C): 128 + the signal's number
  kExitTerminated = 143,   // stopped by SIGTERM (or the console closing on Windows)
};

// Whether the run has been asked to stop: 0 while not, otherwise the number
// of the signal that asked (2 for SIGINT, 15 for SIGTERM). Asked before every
// transaction and before a file is saved; a run that was asked ends after
// the transaction that was running, closes the port, says what it had done,
// and exits with 128 + that number.
using StopRequest = std::function<int()>;

// How a run reaches the chip: ports::OpenBus opens the bus a name selects
// (a programmer that is not a serial port, or the DTR bridge on a port),
// with `open` opening the serial ports when given; `openBus`, when given,
// opens the whole bus instead. `clock` is what the chip's waits run on
// (serial::SystemClock() when null). The program takes the defaults; tests
// hand in a simulator, a programmer behind a fake library, and a fake
// clock.
struct PortAccess {
  PortOpener open;
  serial::Clock* clock = nullptr;
  BusOpener openBus;
};

// Runs one command line. `args` are the arguments after the program's name.
// `errIsTerminal` says whether `err` is shown on a terminal: only then does a
// write draw its progress bar there. `in` is what "-" reads (standard input
// when not given); "-" as the file of read writes to `out`. `stop`, when
// given, is asked whether to stop (the program hands in its signal
// handlers' flag). `outIsTerminal` says whether `out` is a terminal that
// shows ANSI colours: only then is compare --diff coloured by itself.
// `access` says how the port is opened.
int RunCli(std::span<const std::string> args, std::ostream& out, std::ostream& err, bool errIsTerminal = false,
           std::istream* in = nullptr, const StopRequest& stop = {}, bool outIsTerminal = false,
           const PortAccess& access = {});

// RunCli for arguments already parsed (cli/options.h), so that the program
// can first switch the standard streams the command uses to binary.
int RunParsed(const Parsed& parsed, std::ostream& out, std::ostream& err, bool errIsTerminal = false,
              std::istream* in = nullptr, const StopRequest& stop = {}, bool outIsTerminal = false,
              const PortAccess& access = {});

// What the program does with RunCli's status once `out` has had all it gets:
// output that cannot be delivered (a full disk, a closed pipe, standard
// output closed - `outputClosed`, when `out` only collected it) is reported
// on `err`, and a status of kExitOk becomes kExitFileFailed; a status that
// already tells a failure stays. `flushSystem` pushes out what the C library
// still holds and says whether that worked, with the reason in errno.
int FinishOutput(int status, std::ostream& out, bool outputClosed, std::ostream& err,
                 const std::function<bool()>& flushSystem = {});

}  // namespace cli
