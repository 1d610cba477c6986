// eep25-cli: the chip from the command line. All the work is in RunCli.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/terminal.h"

int main(int argc, char** argv) {
  cli::PrepareConsole();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // "read -" writes the HEX file itself to standard output, byte for byte.
  const auto has = [&args](const char* word) { return std::find(args.begin(), args.end(), word) != args.end(); };
  if (has("read") && has("-")) cli::MakeStandardOutputBinary();
  return cli::RunCli(args, std::cout, std::cerr, cli::StandardErrorIsTerminal(), &std::cin);
}
