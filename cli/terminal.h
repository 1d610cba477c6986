// The little the command line needs to know about the console it runs in.
// One whole file per platform, chosen by CMake.
#pragma once

namespace cli {

// Whether standard error is a terminal (and not a pipe or a file).
bool StandardErrorIsTerminal();

// Whether standard output is a terminal that shows ANSI colours (on Windows,
// a console that has taken the escape sequences on).
bool StandardOutputShowsColour();

// Makes the console show the program's UTF-8 output as text. Windows
// consoles otherwise decode it in the system's code page, and Wine's C
// library passes it on byte by byte: std::cout and std::cerr, where they are
// a console, write UTF-16 with WriteConsoleW instead (cli/console_text.h);
// redirected, they write the UTF-8 bytes.
void PrepareConsole();

// Makes standard output pass bytes unchanged, for a HEX file written there
// ("read -"): on Windows it would otherwise turn every LF into CR LF.
void MakeStandardOutputBinary();

// Whether standard output is open. A closed standard input, output or error
// is opened on the null device first (POSIX), so that no port or file the
// program opens can take its number and receive what was meant for it.
bool GuardStandardStreams();

// From now on SIGINT and SIGTERM (on Windows: Ctrl+C, Ctrl+Break, and the
// console being closed, logged off or shut down) no longer end the program
// where it stands: they are noted, and RunCli stops at the end of the
// transaction under way, closes the port with its settings restored and
// leaves no temporary file. The handlers only note the signal.
void InstallStopHandlers();

// 0 while no stop has been asked for, otherwise the signal that asked: 2 for
// SIGINT (Ctrl+C, Ctrl+Break), 15 for SIGTERM (a console closed). The first
// one asked is kept.
int StopSignal();

// Called by main as the program ends: on Windows, a console being closed
// waits for this before the system ends the program.
void StopHandled();

// Makes standard input pass bytes unchanged, for a binary image read from
// there ("write -"): on Windows a text stream would drop CRs and stop at the
// first 0x1A.
void MakeStandardInputBinary();

}  // namespace cli
