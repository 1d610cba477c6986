// The project's simulated bridge and chip behind a pseudo-terminal, for a
// Windows program under Wine that opens the terminal as a COM port:
//   wine_chip_on_pty LINK SOCKET CHIP_FILE SECONDS
// makes a pty, points the symbolic link LINK at its slave side (Wine's
// dosdevices/comN, or the path its Ports key names), serves sim:CHIP_FILE on
// the master side, and ends by itself after SECONDS, or at SIGTERM.
//
// A pty has no modem lines, so the DTR changes of the program reach this
// server from wine_dtr_shim.so (loaded into the Wine process with
// LD_PRELOAD) over the Unix socket SOCKET: one byte '1' or '0' per change,
// sent once the terminal has passed on everything written before it,
// answered with '+' once the change is made. Bytes waiting on the master
// are served before the change, so every byte meets the chip select it was
// sent under, as on a real adapter.
// At the end prints one line: "dtr: N raised, M lowered, B bytes".
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "serial/serial_port.h"
#include "sim/sim_port.h"

namespace {

volatile sig_atomic_t stopRequested = 0;
void Stop(int) { stopRequested = 1; }

long bytesServed = 0;

// Everything the master has now, each byte answered by the bridge.
bool Serve(int master, serial::Port& port, bool wait) {
  std::uint8_t in[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, wait ? 100 : 0) <= 0 || (p.revents & POLLIN) == 0) return true;
    wait = false;
    const ssize_t n = read(master, in, sizeof in);
    if (n <= 0) return n == 0 || errno == EAGAIN || errno == EIO;  // EIO: the slave is closed for now
    std::vector<std::uint8_t> reply(static_cast<std::size_t>(n));
    if (!port.Write(in, reply.size())) return false;
    const serial::ReadResult r = port.Read(reply.data(), reply.size(), std::chrono::milliseconds(500));
    if (r.status != serial::ReadResult::Status::Ok) return false;
    if (write(master, reply.data(), reply.size()) != n) return false;
    bytesServed += n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s LINK SOCKET CHIP_FILE SECONDS\n", argv[0]);
    return 2;
  }
  const std::string link = argv[1], socketPath = argv[2];
  const int seconds = std::atoi(argv[4]);
  signal(SIGTERM, Stop);
  signal(SIGPIPE, SIG_IGN);

  serial::OpenError why;
  std::unique_ptr<serial::Port> port = sim::OpenSimulatedPort(std::string("sim:") + argv[3], &why);
  if (port == nullptr) {
    std::fprintf(stderr, "cannot open the simulated chip %s: %s\n", argv[3], why.message.c_str());
    return 1;
  }
  int master = -1, slave = -1;
  termios raw{};
  cfmakeraw(&raw);
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  // The slave stays open here too, so the terminal lives between the
  // program's opens of it.
  const std::string temporary = link + ".new";
  unlink(temporary.c_str());
  if (symlink(ttyname(slave), temporary.c_str()) != 0 || rename(temporary.c_str(), link.c_str()) != 0) {
    std::perror("symlink");
    return 1;
  }
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  unlink(socketPath.c_str());
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 8) != 0) {
    std::perror("socket");
    return 1;
  }

  long raised = 0, lowered = 0;
  std::vector<int> clients;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool ok = true;
  while (ok && !stopRequested && std::chrono::steady_clock::now() < end) {
    std::vector<pollfd> fds{{master, POLLIN, 0}, {listener, POLLIN, 0}};
    for (int c : clients) fds.push_back({c, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 200) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((fds[0].revents & POLLIN) != 0) ok = Serve(master, *port, false);
    if ((fds[0].revents & POLLHUP) != 0) usleep(20000);  // no one has the slave open
    if ((fds[1].revents & POLLIN) != 0) {
      const int c = accept(listener, nullptr, nullptr);
      if (c >= 0) clients.push_back(c);
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char level = 0;
      if (read(fds[i].fd, &level, 1) != 1) {
        close(fds[i].fd);
        clients.erase(std::find(clients.begin(), clients.end(), fds[i].fd));
        break;
      }
      // What was written before the change is served under the old level.
      ok = Serve(master, *port, false);
      const bool on = level == '1';
      ok = ok && port->SetDtr(on);
      (on ? raised : lowered) += 1;
      const char done = '+';
      if (write(fds[i].fd, &done, 1) != 1) ok = false;
    }
  }
  std::printf("dtr: %ld raised, %ld lowered, %ld bytes\n", raised, lowered, bytesServed);
  unlink(socketPath.c_str());
  unlink(link.c_str());
  return ok ? 0 : 1;
}
