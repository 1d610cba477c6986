// Loaded into a Wine process with LD_PRELOAD: the DTR changes that Wine's
// serial driver makes with ioctl(TIOCMBIS, TIOCMBIC, TIOCMSET) on the
// terminal named by EEP25_DTR_TTY go to wine_chip_on_pty over the Unix
// socket EEP25_DTR_SOCKET (see chip_on_pty.cpp), because a pseudo-terminal
// has no modem lines to carry them. Before a change is sent the terminal
// passes on everything written before it (tcdrain); the call returns once
// the server has made the change. Every other ioctl, and every other
// terminal, goes to the C library unchanged. TIOCMGET reports the DTR level
// last set.
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using IoctlFunction = int (*)(int, unsigned long, ...);

int dtrLevel = 0;

bool IsTheTerminal(int fd) {
  const char* path = std::getenv("EEP25_DTR_TTY");
  struct stat want {}, have {};
  return path != nullptr && stat(path, &want) == 0 && fstat(fd, &have) == 0 && S_ISCHR(have.st_mode) &&
         have.st_rdev == want.st_rdev;
}

// Sends the level and waits for the server's answer; false when it is not there.
bool SendLevel(int level) {
  const char* path = std::getenv("EEP25_DTR_SOCKET");
  if (path == nullptr) return false;
  static int connection = -1;
  if (connection < 0) {
    connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    if (connection < 0 || connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (connection >= 0) close(connection);
      connection = -1;
      return false;
    }
  }
  const char byte = level ? '1' : '0';
  char answer = 0;
  if (write(connection, &byte, 1) != 1 || read(connection, &answer, 1) != 1 || answer != '+') {
    close(connection);
    connection = -1;
    return false;
  }
  return true;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
  static IoctlFunction next = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if ((request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET || request == TIOCMGET) &&
      argument != nullptr && IsTheTerminal(fd)) {
    int* lines = static_cast<int*>(argument);
    if (request == TIOCMGET) {
      *lines = dtrLevel ? TIOCM_DTR : 0;
      return 0;
    }
    int level = dtrLevel;
    if (request == TIOCMSET) level = (*lines & TIOCM_DTR) != 0;
    else if ((*lines & TIOCM_DTR) != 0) level = request == TIOCMBIS;
    if (level != dtrLevel) {
      tcdrain(fd);
      if (!SendLevel(level)) {
        errno = EIO;
        return -1;
      }
      dtrLevel = level;
    }
    return 0;
  }
  return next(fd, request, argument);
}
