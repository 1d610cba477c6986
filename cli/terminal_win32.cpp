#include <windows.h>

#include <io.h>
#include <stdio.h>

#include "cli/terminal.h"

namespace cli {

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void PrepareConsole() {
  SetConsoleOutputCP(CP_UTF8);
}

}  // namespace cli
