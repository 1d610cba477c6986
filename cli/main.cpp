// eep25-cli: the chip from the command line. All the work is in RunCli.
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/terminal.h"

int main(int argc, char** argv) {
  cli::PrepareConsole();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return cli::RunCli(args, std::cout, std::cerr, cli::StandardErrorIsTerminal());
}
