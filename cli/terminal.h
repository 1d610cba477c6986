// The little the command line needs to know about the console it runs in.
// One whole file per platform, chosen by CMake.
#pragma once

namespace cli {

// Whether standard error is a terminal (and not a pipe or a file).
bool StandardErrorIsTerminal();

// Makes the console show the program's UTF-8 output as text. Windows
// consoles otherwise decode it in the system's code page.
void PrepareConsole();

// Makes standard output pass bytes unchanged, for a HEX file written there
// ("read -"): on Windows it would otherwise turn every LF into CR LF.
void MakeStandardOutputBinary();

}  // namespace cli
