#include "cli/cli.h"

#include <cerrno>
#include <iostream>
#include <sstream>

#include "cli/commands.h"
#include "messages/cli_messages.h"

#ifndef EEP25_VERSION
#error "EEP25_VERSION is set by the build from the project's version"
#endif

namespace cli {

int RunCli(std::span<const std::string> args, std::ostream& out, std::ostream& err, bool errIsTerminal,
           std::istream* in, const StopRequest& stop, bool outIsTerminal, const PortAccess& access) {
  return RunParsed(Parse(args), out, err, errIsTerminal, in, stop, outIsTerminal, access);
}

int RunParsed(const Parsed& parsed, std::ostream& out, std::ostream& err, bool errIsTerminal, std::istream* in,
              const StopRequest& stop, bool outIsTerminal, const PortAccess& access) {
  if (!parsed.problem.empty()) {
    err << "eep25-cli: " << parsed.problem << '\n' << messages::CliUsage() << '\n' << messages::kCliSeeHelp << '\n';
    return kExitUsage;
  }
  const Command& c = parsed.command;
  if (c.help) {
    out << messages::CliHelp();
    return kExitOk;
  }
  if (c.version) {
    out << "eep25-cli " << EEP25_VERSION << '\n';
    return kExitOk;
  }
  const RunStreams streams{in != nullptr ? *in : std::cin, out, err, errIsTerminal, outIsTerminal};
  return RunCommand(c, access, streams, stop);
}

int FinishOutput(int status, std::ostream& out, bool outputClosed, std::ostream& err,
                 const std::function<bool()>& flushSystem) {
  std::string cause;
  if (outputClosed) {
    out.flush();
    const auto* collected = dynamic_cast<const std::ostringstream*>(&out);
    if (collected == nullptr || collected->view().empty()) return status;
    cause = messages::kCliStandardOutputClosed;
  } else {
    // "read -" reports a HEX file it could not write to standard output
    // itself; saying so a second time adds nothing.
    if (status == kExitFileFailed && out.fail()) return status;
    errno = 0;
    out.flush();
    bool delivered = !out.fail();
    int code = errno;
    if (flushSystem) {
      errno = 0;
      const bool flushed = flushSystem();
      if (!flushed && code == 0) code = errno;
      delivered = delivered && flushed;
    }
    if (delivered) return status;
    cause = messages::DescribeOutputNotDelivered(code);
  }
  Report(err, messages::kCliStandardOutputFailed, cause);
  return status == kExitOk ? kExitFileFailed : status;
}

}  // namespace cli
