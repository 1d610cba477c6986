#include <unistd.h>

#include "cli/terminal.h"

namespace cli {

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

// POSIX terminals take UTF-8 as the locale says; nothing to set.
void PrepareConsole() {}

// POSIX streams never change line ends.
void MakeStandardOutputBinary() {}

}  // namespace cli
