// The lines of eep25-cli's help that name things of the system it runs on:
// device paths and lsusb on POSIX (help_posix.cpp), COM numbers and the
// Device Manager on Windows (help_win32.cpp). CMake builds one of the two;
// cli_messages.cpp puts them in their places, each a piece of the help
// that starts a line.
#pragma once

#include <string_view>

namespace messages {

// The first line of --port's description: COM1 to COM10 and the system's
// other names of a local port.
std::string_view HelpPortFirstLine();

// The lines of --port about the CH341A and the kernel's SPI device; the
// last goes on with the FTDI boards.
std::string_view HelpProgrammerLines();

// The paragraph after the options: how COMn is mapped to another port.
std::string_view HelpMappingLines();

}  // namespace messages
