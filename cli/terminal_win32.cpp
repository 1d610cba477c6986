#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <iostream>

#include "cli/terminal.h"

namespace cli {

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void PrepareConsole() {
  SetConsoleOutputCP(CP_UTF8);
}

void MakeStandardOutputBinary() {
  std::cout.flush();
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace cli
