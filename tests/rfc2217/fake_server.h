// A small RFC 2217 server on 127.0.0.1 for the backend's tests, on a thread
// of its own. It records what the client sends - data bytes, SET-CONTROL,
// SET-BAUDRATE, negotiations - in the order they arrive, and answers the
// data bytes as a bridge does: through a simulated bridge when given one,
// else by echoing them.
//
// It is also a difficult server on purpose. It opens with option noise (its
// own offers, and requests for options the client must refuse) and a
// NOTIFY-MODEMSTATE; and it sends every reply in two TCP segments: the first
// ends inside a NOTIFY-MODEMSTATE, after a request for an unwanted option,
// and the rest goes only once the client has refused that option. So the
// client has certainly read a stream cut inside a subnegotiation, and a
// client that dropped DTR before it had the whole reply is caught: its
// SET-CONTROL would be recorded before ReplyComplete. On request it floods
// the client with notifications or data, without end; and it can play the
// ways a real server starts: a banner, a refusal as text, a pause before it
// negotiates at all.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "rfc2217/telnet.h"
#include "serial/clock.h"
#include "serial/serial_port.h"

namespace rfc2217::testing {

// The few socket calls the server needs, on BSD sockets and Winsock.
#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
inline void CloseSocket(Socket s) { closesocket(s); }
inline void ShutdownSocket(Socket s) { shutdown(s, SD_BOTH); }
inline constexpr int kSendFlags = 0;
inline bool StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
inline void CloseSocket(Socket s) { ::close(s); }
inline void ShutdownSocket(Socket s) { ::shutdown(s, SHUT_RDWR); }
inline constexpr int kSendFlags = MSG_NOSIGNAL;  // a closed client is no SIGPIPE
inline bool StartSockets() { return true; }
#endif

// A FakeClock that the server's thread and the test's thread may share.
class SharedFakeClock final : public serial::Clock {
 public:
  Duration Now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return clock_.Now();
  }
  void SleepFor(Duration d) override {
    std::lock_guard<std::mutex> lock(mutex_);
    clock_.SleepFor(d);
  }

 private:
  std::mutex mutex_;
  serial::FakeClock clock_;
};

class FakeServer {
 public:
  struct Options {
    serial::Port* bridge = nullptr;  // null: echo
    bool silent = false;             // accept and read, never send a byte
    bool refuseComPort = false;      // answer WILL COM-PORT-OPTION with DONT
    bool noise = true;
    // Close the connection after this many reply bytes, in the middle of
    // the reply that would go past it.
    std::size_t closeAfterReplyBytes = std::numeric_limits<std::size_t>::max();
    // Once the client has deselected at open, send without pause and read
    // nothing more, until the client goes, the server stops or kFloodGuard
    // has passed.
    enum class Flood { None, Notifications, Data };
    Flood flood = Flood::None;
    // Flood at once on connection, before negotiating anything (and never
    // negotiating), instead of once the client has deselected.
    bool floodFirst = false;
    // Text sent right after the opening noise, as ser2net's banner is.
    std::string banner = {};
    // Agree to the COM port option, send this text and close at once, as
    // ser2net does to a second client of a port in use.
    std::string refuseWith = {};
    // Take the connection, but read and answer nothing for this long, as a
    // server that serves the next client only once it has let the previous
    // one go. Real time, bounded: the client's wait is what is tested.
    std::chrono::milliseconds negotiationDelay{0};
    bool ignoreTimingMark = false;  // leave DO TIMING-MARK unanswered
    bool ignoreSpeed = false;       // leave SET-BAUDRATE unanswered
    // Answer the first data with this text, then close, as a server that
    // has something to say once a client has begun.
    std::string replyText = {};
  };
  // How long a flood lasts at most: far longer than any run a test makes
  // against it, so that only a client that hangs would see it end.
  static constexpr std::chrono::seconds kFloodGuard{20};

  struct Record {
    enum class Kind { Data, Control, Baud, Negotiation, ReplyComplete };
    Kind kind;
    std::uint32_t value;   // the byte, the SET-CONTROL value, the speed, the option
    std::uint8_t verb = 0;  // of a negotiation
    friend bool operator==(const Record&, const Record&) = default;
  };

  explicit FakeServer(Options options) : options_(options) {
    if (!StartSockets()) return;
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (listener_ == kNoSocket || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // Stops the server: the connection it serves is shut down, and a
  // connection of its own wakes it from waiting for the next one.
  ~FakeServer() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        if (talking_ != kNoSocket) ShutdownSocket(talking_);
      }
      stopChanged_.notify_all();
      const Socket wake = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port_);
      ::connect(wake, reinterpret_cast<sockaddr*>(&a), sizeof a);
      thread_.join();
      CloseSocket(wake);
    }
    if (listener_ != kNoSocket) CloseSocket(listener_);
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  bool ok() const { return port_ != 0; }
  std::uint16_t Port() const { return port_; }
  std::string Name() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

  std::vector<Record> Records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  // Waits until a client's connection has ended and the records are
  // complete. The bound is only a guard against a test that would hang.
  // Waits until the flood has sent at least `bytes` since the server
  // started: more than a look at pending input takes, and less than the
  // connection's buffers hold while the client reads nothing. The bound is
  // only a guard.
  bool WaitUntilFlooded(std::size_t bytes = 64u << 10, std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return floodChanged_.wait_for(lock, bound, [this, bytes] { return flooded_ >= bytes; });
  }
  bool WaitUntilClientGone(std::chrono::milliseconds bound = std::chrono::seconds(5)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return goneChanged_.wait_for(lock, bound, [this] { return gone_; });
  }

 private:
  using Bytes = std::vector<std::uint8_t>;

  void Add(Record r) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(r);
  }

  bool Stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
  }

  void Serve() {
    for (;;) {
      const Socket fd = ::accept(listener_, nullptr, nullptr);
      if (fd == kNoSocket) {
        if (Stopping()) return;
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
          CloseSocket(fd);
          return;
        }
        talking_ = fd;
      }
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
      Talk(fd);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        talking_ = kNoSocket;
        CloseSocket(fd);
        gone_ = true;
      }
      goneChanged_.notify_all();
      if (Stopping()) return;
    }
  }

  // False when the connection has ended.
  bool Send(Socket fd, const Bytes& b) {
    if (options_.silent || closed_) return true;
    std::size_t done = 0;
    while (done < b.size()) {
      const auto r = ::send(fd, reinterpret_cast<const char*>(b.data() + done), static_cast<int>(b.size() - done),
                            kSendFlags);
      if (r <= 0) return false;
      done += static_cast<std::size_t>(r);
    }
    return true;
  }

  // Sends one kind of input over and over, without reading.
  void Flood(Socket fd) {
    Bytes chunk;
    if (options_.flood == Options::Flood::Data) {
      // No 0xFF to double and no text: bytes as a broken line would bring.
      for (int i = 0; i < 4096; ++i) chunk.push_back(static_cast<std::uint8_t>(0x80 + i % 0x7F));
    } else {
      for (int i = 0; i < 512; ++i) ComPort(chunk, 107, {static_cast<std::uint8_t>(i % 2 == 0 ? 0x30 : 0x20)});
    }
    const auto end = std::chrono::steady_clock::now() + kFloodGuard;
    while (!Stopping() && std::chrono::steady_clock::now() < end) {
      if (!Send(fd, chunk)) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        flooded_ += chunk.size();
      }
      floodChanged_.notify_all();
    }
  }

  static void Escape(Bytes& out, const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(p[i]);
      if (p[i] == 0xFF) out.push_back(0xFF);
    }
  }
  static void Negotiate(Bytes& out, std::uint8_t verb, std::uint8_t option) { out.insert(out.end(), {0xFF, verb, option}); }
  static void ComPort(Bytes& out, std::uint8_t command, Bytes value) {
    out.insert(out.end(), {0xFF, 0xFA, 44});
    Escape(out, &command, 1);
    Escape(out, value.data(), value.size());
    out.insert(out.end(), {0xFF, 0xF0});
  }

  // One connection, until the client or the server ends it.
  void Talk(Socket fd) {
    using namespace telnet;
    closed_ = false;
    replied_ = 0;
    awaited_ = -1;
    if (options_.negotiationDelay.count() > 0) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stopChanged_.wait_for(lock, options_.negotiationDelay, [this] { return stopping_; })) return;
    }
    if (options_.floodFirst) {
      Flood(fd);
      return;
    }
    if (!options_.refuseWith.empty()) {
      Bytes out;
      Negotiate(out, kDo, kComPortOption);
      out.insert(out.end(), options_.refuseWith.begin(), options_.refuseWith.end());
      Send(fd, out);
      return;
    }
    if (options_.noise) {
      Bytes hello;
      Negotiate(hello, kWill, kSuppressGoAhead);
      Negotiate(hello, kWill, 1);   // ECHO: refused
      Negotiate(hello, kDo, 24);    // TERMINAL-TYPE: refused
      Negotiate(hello, kDo, kBinary);
      Negotiate(hello, kWill, kBinary);
      ComPort(hello, 107, {0x00});  // NOTIFY-MODEMSTATE
      hello.insert(hello.end(), {kIac, kNop});
      Send(fd, hello);
    }
    if (!options_.banner.empty()) Send(fd, Bytes(options_.banner.begin(), options_.banner.end()));
    TelnetParser parser;
    Bytes data;
    std::vector<TelnetEvent> events;
    Bytes pending;  // data bytes not yet answered
    for (;;) {
      std::uint8_t buffer[1024];
      const auto r = ::recv(fd, reinterpret_cast<char*>(buffer), static_cast<int>(sizeof buffer), 0);
      if (r <= 0) return;
      // A byte at a time, so that commands and data keep their order.
      for (std::size_t i = 0; i < static_cast<std::size_t>(r); ++i) {
        data.clear();
        events.clear();
        parser.Feed(&buffer[i], 1, data, events);
        for (std::uint8_t b : data) {
          Add({Record::Kind::Data, b});
          pending.push_back(b);
        }
        for (const TelnetEvent& e : events) {
          Answer(fd, pending);
          Handle(fd, e);
          // Once the open's negotiation is answered, and at once, so that
          // not even a frame sent right after the open is answered.
          if (options_.flood != Options::Flood::None && e.kind == TelnetEvent::Kind::Negotiation &&
              e.option == kTimingMark) {
            Flood(fd);
            return;
          }
        }
      }
      Answer(fd, pending);
      if (closed_) return;
    }
  }


  void Handle(Socket fd, const TelnetEvent& e) {
    using namespace telnet;
    if (e.kind == TelnetEvent::Kind::Negotiation) {
      Add({Record::Kind::Negotiation, e.option, e.verb});
      if (e.verb == kWill && e.option == kComPortOption) {
        Bytes out;
        Negotiate(out, options_.refuseComPort ? kDont : kDo, kComPortOption);
        Send(fd, out);
      }
      // As any Telnet server does for an option it does not do.
      if (e.verb == kDo && e.option == kTimingMark && !options_.ignoreTimingMark) {
        Bytes out;
        Negotiate(out, kWont, kTimingMark);
        Send(fd, out);
      }
      if (e.verb == kDont && awaited_ == e.option) {
        // The client has read the first part of the reply: now the rest.
        awaited_ = -1;
        Send(fd, rest_);
        Add({Record::Kind::ReplyComplete, 0});
      }
      return;
    }
    if (e.kind != TelnetEvent::Kind::Subnegotiation || e.option != kComPortOption || e.payload.empty()) return;
    const std::uint8_t command = e.payload[0];
    Bytes answer;
    if (command == kSetControl && e.payload.size() == 2) {
      const std::uint8_t value = e.payload[1];
      Add({Record::Kind::Control, value});
      if (options_.bridge != nullptr && (value == kDtrOn || value == kDtrOff)) options_.bridge->SetDtr(value == kDtrOn);
      ComPort(answer, static_cast<std::uint8_t>(kSetControl + kServerOffset), {value});
    } else if (command == kSetBaudRate && e.payload.size() == 5) {
      const std::uint32_t speed = (std::uint32_t{e.payload[1]} << 24) | (std::uint32_t{e.payload[2]} << 16) |
                                  (std::uint32_t{e.payload[3]} << 8) | e.payload[4];
      Add({Record::Kind::Baud, speed});
      if (!options_.ignoreSpeed)
        ComPort(answer, static_cast<std::uint8_t>(kSetBaudRate + kServerOffset),
                {e.payload[1], e.payload[2], e.payload[3], e.payload[4]});
    }
    Send(fd, answer);
  }

  // Answers the data bytes received so far.
  void Answer(Socket fd, Bytes& pending) {
    if (pending.empty()) return;
    if (!options_.replyText.empty()) {
      Send(fd, Bytes(options_.replyText.begin(), options_.replyText.end()));
      ShutdownSocket(fd);
      closed_ = true;
      return;
    }
    Bytes reply(pending.size());
    if (options_.bridge != nullptr) {
      options_.bridge->Write(pending.data(), pending.size());
      options_.bridge->Read(reply.data(), reply.size(), std::chrono::milliseconds(0));
    } else {
      reply = pending;
    }
    pending.clear();
    if (replied_ + reply.size() > options_.closeAfterReplyBytes) {
      const std::size_t keep = options_.closeAfterReplyBytes - replied_;
      Bytes out;
      Escape(out, reply.data(), keep);
      Send(fd, out);
      ShutdownSocket(fd);
      closed_ = true;
      return;
    }
    replied_ += reply.size();
    if (!options_.noise) {
      Bytes out;
      Escape(out, reply.data(), reply.size());
      Send(fd, out);
      Add({Record::Kind::ReplyComplete, 0});
      return;
    }
    // Not the options of the opening noise, whose refusals may come late.
    static constexpr std::uint8_t kUnwanted[] = {31, 34, 39, 5};
    const std::uint8_t option = kUnwanted[cycle_++ % 4];
    const std::size_t half = reply.size() / 2;
    Bytes first;
    Escape(first, reply.data(), half);
    Negotiate(first, telnet::kWill, option);
    first.insert(first.end(), {0xFF, 0xFA, 44, 107});
    rest_.clear();
    rest_.insert(rest_.end(), {0x30, 0xFF, 0xF0});
    Escape(rest_, reply.data() + half, reply.size() - half);
    awaited_ = option;
    Send(fd, first);
  }

  Options options_;
  Socket listener_ = kNoSocket;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Record> records_;
  bool gone_ = false;
  bool stopping_ = false;
  Socket talking_ = kNoSocket;  // the connection being served
  mutable std::condition_variable goneChanged_;
  std::condition_variable stopChanged_;
  std::size_t flooded_ = 0;
  mutable std::condition_variable floodChanged_;
  // The connection's state, on the server's thread only.
  bool closed_ = false;
  std::size_t replied_ = 0;
  int awaited_ = -1;
  Bytes rest_;
  unsigned cycle_ = 0;
};

}  // namespace rfc2217::testing
