// Win32 backend: a COM port through the Win32 communications functions.
//
// The port is opened as the link has always opened it (CreateFileA, no
// sharing, synchronous I/O) and keeps its speed. The framing is made the one
// the bridge speaks, 8 data bits, no parity, one stop bit, with no flow
// control: a port left with XON/XOFF by another program would swallow 0x11
// and 0x13 of a frame, and one with RTS/CTS stalls on a bridge that leaves
// CTS open. What the backend adds besides are time-outs: without them
// ReadFile waits for ever for a reply that does not come. A read is ReadFile
// under a total time-out of what is left of its bound, repeated until every
// byte is in or the bound has passed, so a short reply is always noticed.
// Opening discards what the driver had received before (PurgeComm), and
// PendingInput asks ClearCommError how much is waiting. Closing clears DTR
// and gives back the earlier settings and time-outs.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <string>

#include "serial/platform_port.h"

namespace serial {
namespace {

// What Write allows beyond the frame's own time on the wire before it gives up.
constexpr DWORD kWriteBoundMs = 1000;

std::string Describe(DWORD code) {
  char text[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
  if (n == 0) return "Windows error " + std::to_string(code);
  return std::string(text, n);
}

OpenError::Kind KindFromError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
      return OpenError::Kind::NotFound;
    // A COM port that another program holds is refused with "access denied",
    // not with a sharing violation, so that is what Busy means on Windows;
    // a port the user may not open at all is rare enough to share it.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return OpenError::Kind::Busy;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return OpenError::Kind::BadName;
    default:
      return OpenError::Kind::Other;
  }
}

class Win32Port final : public Port {
 public:
  Win32Port(HANDLE handle, const DCB& savedState, const COMMTIMEOUTS& saved, const COMMTIMEOUTS& current)
      : handle_(handle), savedState_(savedState), saved_(saved), current_(current) {}

  ~Win32Port() override {
    SetDtr(false);
    SetCommTimeouts(handle_, &saved_);
    // The earlier state may say DTR_CONTROL_ENABLE, which raises DTR again;
    // closing the handle does the same on most drivers, so nothing is lost.
    SetCommState(handle_, &savedState_);
    CloseHandle(handle_);
  }

  bool SetDtr(bool on) override {
    if (EscapeCommFunction(handle_, on ? SETDTR : CLRDTR)) return true;
    last_ = GetLastError();
    return false;
  }

  bool Write(const std::uint8_t* data, std::size_t n) override {
    std::size_t sent = 0;
    while (sent < n) {
      const std::size_t rest = n - sent;
      const DWORD chunk = rest > MAXDWORD ? MAXDWORD : static_cast<DWORD>(rest);
      DWORD done = 0;
      if (!WriteFile(handle_, data + sent, chunk, &done, nullptr)) {
        last_ = GetLastError();
        return false;
      }
      if (done == 0) {  // the write time-out passed with nothing taken
        last_ = ERROR_TIMEOUT;
        return false;
      }
      sent += done;
    }
    return true;
  }

  ReadResult Read(std::uint8_t* data, std::size_t n, std::chrono::milliseconds bound) override {
    ReadResult result{ReadResult::Status::Ok, 0, 0};
    if (n == 0) return result;
    const ULONGLONG limit = bound.count() > 0 ? static_cast<ULONGLONG>(bound.count()) : 0;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
      const ULONGLONG elapsed = GetTickCount64() - start;
      const DWORD left = elapsed >= limit ? 0 : static_cast<DWORD>(limit - elapsed > MAXDWORD - 1 ? MAXDWORD - 1 : limit - elapsed);
      // With time left: wait for all the rest or until it is up. With none:
      // take what has arrived and return at once (MAXDWORD interval, no total).
      if (!SetReadTimeout(left == 0 ? MAXDWORD : 0, left)) return Fail(result);
      const std::size_t rest = n - result.got;
      const DWORD chunk = rest > MAXDWORD ? MAXDWORD : static_cast<DWORD>(rest);
      DWORD done = 0;
      if (!ReadFile(handle_, data + result.got, chunk, &done, nullptr)) return Fail(result);
      result.got += done;
      if (result.got == n) return result;
      if (left == 0) {
        result.status = ReadResult::Status::Timeout;
        return result;
      }
    }
  }

  // Both one system call that takes nothing into memory: bounded however
  // fast bytes keep arriving (serial::Port's rule for a drain).
  bool DiscardInput() override {
    if (PurgeComm(handle_, PURGE_RXCLEAR)) return true;
    last_ = GetLastError();
    return false;
  }

  std::size_t PendingInput() override {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle_, &errors, &status)) return 0;
    return status.cbInQue;
  }

  int LastSystemCode() const override { return static_cast<int>(last_); }

 private:
  ReadResult Fail(ReadResult result) {
    last_ = GetLastError();
    result.status = ReadResult::Status::Failed;
    result.systemCode = static_cast<int>(last_);
    return result;
  }

  bool SetReadTimeout(DWORD interval, DWORD total) {
    if (current_.ReadIntervalTimeout == interval && current_.ReadTotalTimeoutConstant == total) return true;
    COMMTIMEOUTS next = current_;
    next.ReadIntervalTimeout = interval;
    next.ReadTotalTimeoutMultiplier = 0;
    next.ReadTotalTimeoutConstant = total;
    if (!SetCommTimeouts(handle_, &next)) return false;
    current_ = next;
    return true;
  }

  HANDLE handle_;
  DCB savedState_;       // not const: SetCommState takes a plain pointer
  COMMTIMEOUTS saved_;  // not const: SetCommTimeouts takes a plain pointer
  COMMTIMEOUTS current_;
  DWORD last_ = 0;
};

}  // namespace

std::unique_ptr<Port> OpenPlatformPort(const std::string& device, OpenError* error, const LineSettings& settings) {
  OpenError local;
  OpenError& why = error != nullptr ? *error : local;
  why = OpenError{OpenError::Kind::None, device, 0, {}};
  const auto fail = [&why](OpenError::Kind kind, DWORD code) -> std::unique_ptr<Port> {
    why.kind = kind;
    why.systemCode = static_cast<int>(code);
    why.message = Describe(code);
    return nullptr;
  };

  HANDLE handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A folder is refused with "access denied" too, which would otherwise
    // read as a port held by another program.
    if (code == ERROR_ACCESS_DENIED) {
      const DWORD attributes = GetFileAttributesA(device.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return fail(OpenError::Kind::BadName, code);
    }
    return fail(KindFromError(code), code);
  }

  // An EEP25_COMn mapping may name a file or a pipe, which opens just as
  // well; only a communications device has a comm state.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (GetFileType(handle) != FILE_TYPE_CHAR || !GetCommState(handle, &dcb)) {
    DWORD code = GetLastError();
    if (code == ERROR_SUCCESS) code = ERROR_INVALID_FUNCTION;
    CloseHandle(handle);
    return fail(OpenError::Kind::BadName, code);
  }

  DCB line = dcb;
  if (settings.baud) line.BaudRate = *settings.baud;
  line.fBinary = TRUE;
  line.fParity = FALSE;
  line.Parity = NOPARITY;
  line.ByteSize = 8;
  line.StopBits = ONESTOPBIT;
  line.fOutxCtsFlow = FALSE;
  line.fOutxDsrFlow = FALSE;
  line.fDsrSensitivity = FALSE;
  line.fOutX = FALSE;
  line.fInX = FALSE;
  line.fErrorChar = FALSE;
  line.fNull = FALSE;
  line.fAbortOnError = FALSE;
  // DTR is driven by EscapeCommFunction only, which handshake mode refuses.
  line.fDtrControl = DTR_CONTROL_DISABLE;
  if (line.fRtsControl == RTS_CONTROL_HANDSHAKE || line.fRtsControl == RTS_CONTROL_TOGGLE)
    line.fRtsControl = RTS_CONTROL_ENABLE;
  if (!SetCommState(handle, &line)) {
    const DWORD code = GetLastError();
    CloseHandle(handle);
    fail(OpenError::Kind::Other, code);
    // The driver refuses a speed it cannot run at as an invalid parameter.
    if (settings.baud && code == ERROR_INVALID_PARAMETER) {
      why.cause.what = OpenCause::What::SpeedRefused;
      why.cause.speed = *settings.baud;
    }
    return nullptr;
  }

  COMMTIMEOUTS saved{};
  if (!GetCommTimeouts(handle, &saved)) {
    const DWORD code = GetLastError();
    SetCommState(handle, &dcb);
    CloseHandle(handle);
    return fail(OpenError::Kind::Other, code);
  }
  // A write may take the frame's time on the wire (11 bit times a byte
  // covers a parity bit) plus kWriteBoundMs; reads set their own as they go.
  const DWORD baud = line.BaudRate > 0 ? line.BaudRate : 1;
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.WriteTotalTimeoutMultiplier = (11000 + baud - 1) / baud;
  timeouts.WriteTotalTimeoutConstant = kWriteBoundMs;
  if (!SetCommTimeouts(handle, &timeouts)) {
    const DWORD code = GetLastError();
    SetCommState(handle, &dcb);
    CloseHandle(handle);
    return fail(OpenError::Kind::Other, code);
  }

  auto port = std::make_unique<Win32Port>(handle, dcb, saved, timeouts);
  // DTR is the chip select; whatever level opening left it at, the chip
  // must be deselected until the first transaction.
  port->SetDtr(false);
  // Whatever the driver received before (a bridge's greeting at power-up,
  // noise) would shift the first reply.
  port->DiscardInput();
  return port;
}

}  // namespace serial
