// Debian's ser2net, run for a test or a benchmark: exports one device (a
// pseudo-terminal of the caller) over RFC 2217 on 127.0.0.1 and a free port,
// with the settings the README gives users (tcp(nodelay), chardelay false).
// Linux only.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/rfc2217/free_port.h"

namespace rfc2217::testing {

class Ser2net {
 public:
  // The program, or empty when it is not installed.
  static std::string Program() {
    for (const char* p : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"})
      if (::access(p, X_OK) == 0) return p;
    return {};
  }

  // `banner`, when given, is what ser2net sends each client as it connects.
  explicit Ser2net(const std::string& device, const std::string& banner = {}) {
    const std::string program = Program();
    if (program.empty()) {
      error_ = "ser2net is not installed (Debian package ser2net)";
      return;
    }
    char dir[] = "/tmp/eep25-ser2net.XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
      error_ = "no temporary folder";
      return;
    }
    dir_ = dir;
    port_ = FreeLoopbackPort();
    const std::string config = dir_ + "/ser2net.yaml";
    std::ofstream(config) << "%YAML 1.1\n---\n"
                          << "connection: &eep25\n"
                          << "  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1," << port_ << "\n"
                          << "  connector: serialdev," << device << ",9600n81,local\n"
                          << "  options:\n"
                          << "    chardelay: false\n";
    if (!banner.empty()) std::ofstream(config, std::ios::app) << "    banner: \"" << banner << "\"\n";
    const std::string log = dir_ + "/ser2net.log";
    const std::string pidFile = dir_ + "/ser2net.pid";
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      // -n: in the foreground; -u: no UUCP lock files (a test need not be
      // allowed to write /var/lock).
      ::execl(program.c_str(), program.c_str(), "-n", "-u", "-c", config.c_str(), "-P", pidFile.c_str(),
              static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    if (pid_ < 0) {
      error_ = "fork failed";
      return;
    }
    // ser2net says nothing when it listens; its socket in /proc/net/tcp
    // does. Waiting for it is waiting for another program, bounded.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Listening()) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error_ = "ser2net ended at once: " + Slurp(log);
        return;
      }
      if (std::chrono::steady_clock::now() > end) {
        error_ = "ser2net did not listen within 10 s: " + Slurp(log);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  ~Ser2net() {
    Kill(SIGTERM);
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  bool ok() const { return error_.empty() && pid_ > 0; }
  const std::string& error() const { return error_; }
  std::uint16_t Port() const { return port_; }
  std::string Name() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

  // Ends ser2net with `signal` and waits for it.
  void Kill(int signal = SIGKILL) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  bool Listening() const {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port_);
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    while (std::getline(tcp, line)) {
      std::istringstream fields(line);
      std::string slot, address, remote, state;
      fields >> slot >> address >> remote >> state;
      if (address == local && state == "0A") return true;  // TCP_LISTEN
    }
    return false;
  }

  static std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
  std::string error_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace rfc2217::testing
