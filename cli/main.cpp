// eep25-cli: the chip from the command line. All the work is in RunParsed.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/terminal.h"

int main(int argc, char** argv) {
  cli::PrepareConsole();
  const bool outputOpen = cli::GuardStandardStreams();
  cli::InstallStopHandlers();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const cli::Parsed parsed = cli::Parse(args);
  // "read -" writes the file itself to standard output, and "write -" and
  // "compare -" read it from standard input, byte for byte.
  if (outputOpen && parsed.streams.output) cli::MakeStandardOutputBinary();
  if (parsed.streams.input) cli::MakeStandardInputBinary();
  // With standard output closed, what would have gone there is collected,
  // so that it can be told that it was lost.
  std::ostringstream collected;
  std::ostream& out = outputOpen ? std::cout : collected;
  int status = cli::RunParsed(parsed, out, std::cerr, cli::StandardErrorIsTerminal(), &std::cin, cli::StopSignal,
                              outputOpen && cli::StandardOutputShowsColour());
  status = cli::FinishOutput(status, out, !outputOpen, std::cerr,
                             [] { return std::fflush(stdout) == 0 && std::ferror(stdout) == 0; });
  cli::StopHandled();
  return status;
}
