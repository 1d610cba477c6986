#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <stdio.h>

#include <algorithm>
#include <iostream>

#include "cli/console_text.h"
#include "cli/terminal.h"

namespace cli {
namespace {

volatile LONG stopSignal = 0;
HANDLE handled = nullptr;  // set once main is done with its port and files

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI NoteStop(DWORD event) {
  const LONG signal = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
  InterlockedCompareExchange(&stopSignal, signal, 0);
  // Closing the console, logging off and shutting down end the program as
  // soon as this returns; it waits (the system allows a few seconds) for
  // the run to close its port. The bound of a transaction is well below.
  if (signal == SIGTERM && handled != nullptr) WaitForSingleObject(handled, 4000);
  return TRUE;
}

// When `which` (standard output or error) is a console, `stream` writes to
// it in UTF-16 with WriteConsoleW from now on; redirected, it stays as it
// is and writes the UTF-8 bytes.
void WriteToConsole(DWORD which, std::ostream& stream) {
  const HANDLE console = GetStdHandle(which);
  DWORD mode = 0;
  if (console == nullptr || console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) return;
  stream.flush();
  // Never deleted: the standard streams are flushed once more after every
  // static object of the program is gone.
  auto* buffer = new Utf16StreamBuf([console](const char16_t* text, std::size_t length) {
    while (length > 0) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length, 16384));
      if (!WriteConsoleW(console, reinterpret_cast<const wchar_t*>(text), chunk, &written, nullptr) || written == 0)
        return false;
      text += written;
      length -= written;
    }
    return true;
  });
  stream.rdbuf(buffer);
}

}  // namespace

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

bool StandardOutputShowsColour() {
  // A console shows escape sequences only once asked to; one that refuses
  // (before Windows 10) gets the picture without colours.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
  constexpr DWORD kVirtualTerminalProcessing = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  return (mode & kVirtualTerminalProcessing) != 0 || SetConsoleMode(out, mode | kVirtualTerminalProcessing) != 0;
}

void PrepareConsole() {
  // For whatever still goes through the C library's streams.
  SetConsoleOutputCP(CP_UTF8);
  WriteToConsole(STD_OUTPUT_HANDLE, std::cout);
  WriteToConsole(STD_ERROR_HANDLE, std::cerr);
}

void MakeStandardOutputBinary() {
  std::cout.flush();
  _setmode(_fileno(stdout), _O_BINARY);
}

void MakeStandardInputBinary() { _setmode(_fileno(stdin), _O_BINARY); }

// Windows hands out no descriptor numbers to ports, so nothing is guarded.
bool GuardStandardStreams() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  return output != nullptr && output != INVALID_HANDLE_VALUE;
}

void InstallStopHandlers() {
  handled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(NoteStop, TRUE);
}

int StopSignal() { return static_cast<int>(InterlockedCompareExchange(&stopSignal, 0, 0)); }

void StopHandled() {
  if (handled != nullptr) SetEvent(handled);
}

}  // namespace cli
