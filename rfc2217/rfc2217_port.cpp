#include "rfc2217/rfc2217_port.h"

#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "rfc2217/telnet.h"
#include "serial/clock.h"
#include "tcp/connection.h"
#include "tcp/endpoint.h"

namespace rfc2217 {
namespace {

using namespace telnet;
using serial::OpenError;
using serial::ReadResult;
using tcp::Connection;

// The code set when the server refused the COM port option: one that no
// connection failure sets.
int NotServerCode() { return tcp::ProtocolNotSupportedCode(); }

// Refused, NoAnswer or Other for a system code of a failed connection.
Failure ClassifySystemCode(int code) {
  if (tcp::IsRefusedCode(code)) return Failure::Refused;
  if (tcp::IsTimedOutCode(code)) return Failure::NoAnswer;
  return Failure::Other;
}

// The options of each side this client wants on. Every other option either
// side asks for is refused.
bool WantedHere(std::uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
}
bool WantedThere(std::uint8_t option) { return option == kBinary || option == kSuppressGoAhead; }

class Rfc2217Port final : public serial::Port {
 public:
  explicit Rfc2217Port(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

  ~Rfc2217Port() override {
    // As a local port does on close: the chip must not stay selected. The
    // connection closes when connection_ goes.
    if (usable_) SetDtr(false);
  }

  // Offers the options, names the speed and deselects, all in one send.
  bool Start(const Settings& settings) {
    std::vector<std::uint8_t> out;
    AppendNegotiation(out, kWill, kComPortOption);
    AppendNegotiation(out, kWill, kBinary);
    AppendNegotiation(out, kDo, kBinary);
    AppendNegotiation(out, kWill, kSuppressGoAhead);
    AppendNegotiation(out, kDo, kSuppressGoAhead);
    if (settings.baud) {
      const std::uint32_t b = *settings.baud;
      const std::uint8_t value[4] = {static_cast<std::uint8_t>(b >> 24), static_cast<std::uint8_t>(b >> 16),
                                     static_cast<std::uint8_t>(b >> 8), static_cast<std::uint8_t>(b)};
      AppendComPortCommand(out, kSetBaudRate, value, sizeof value);
    }
    const std::uint8_t off = kDtrOff;
    AppendComPortCommand(out, kSetControl, &off, 1);
    return SendRaw(out);
  }

  bool SetDtr(bool on) override {
    if (!usable_) return false;
    std::vector<std::uint8_t> out;
    const std::uint8_t value = on ? kDtrOn : kDtrOff;
    AppendComPortCommand(out, kSetControl, &value, 1);
    return SendRaw(out);
  }

  bool Write(const std::uint8_t* data, std::size_t n) override {
    if (!usable_) return false;
    std::vector<std::uint8_t> out;
    out.reserve(n + n / 8 + 8);
    AppendEscaped(out, data, n);
    return SendRaw(out);
  }

  ReadResult Read(std::uint8_t* data, std::size_t n, std::chrono::milliseconds bound) override {
    ReadResult result;
    result.status = ReadResult::Status::Ok;
    serial::Clock& clock = serial::SystemClock();
    const serial::Clock::Duration deadline = clock.Now() + bound;
    for (;;) {
      while (result.got < n && !pending_.empty()) {
        data[result.got++] = pending_.front();
        pending_.pop_front();
      }
      if (result.got == n) return result;
      if (!usable_) return Fail(result, last_);
      const serial::Clock::Duration left = deadline - clock.Now();
      if (left <= serial::Clock::Duration::zero()) {
        result.status = ReadResult::Status::Timeout;
        return result;
      }
      // Rounded up, so that the last fraction of a millisecond is slept, not spun.
      // A connection that ends here leaves the port unusable; the bytes that
      // came before the end still count, at the top of the loop.
      Pump(std::chrono::ceil<std::chrono::milliseconds>(left));
    }
  }

  bool DiscardInput() override {
    TakeWhatHasArrived();
    pending_.clear();
    return usable_;
  }

  std::size_t PendingInput() override {
    TakeWhatHasArrived();
    return pending_.size();
  }

  int LastSystemCode() const override { return last_; }

  serial::PortFault LastFault() const override {
    if (IsComPortRefused(last_)) return serial::PortFault{serial::PortFault::What::NotRfc2217Server, {}};
    if (IsConnectionLost(last_)) return serial::PortFault{serial::PortFault::What::ConnectionLost, {}};
    return {};
  }

 private:
  // Receives, without waiting, everything the server has sent so far.
  void TakeWhatHasArrived() {
    while (usable_ && Pump(std::chrono::milliseconds(0)) == Connection::Received::Data) {
    }
  }

  ReadResult Fail(ReadResult result, int code) {
    result.status = ReadResult::Status::Failed;
    result.systemCode = code;
    return result;
  }

  bool SendRaw(const std::vector<std::uint8_t>& out) {
    if (connection_->Send(out.data(), out.size(), kSendBound)) return true;
    Lose(connection_->LastSystemCode());
    return false;
  }

  void Lose(int code) {
    usable_ = false;
    last_ = code;
  }

  // Receives once (waiting at most `wait`), keeps the data and answers the
  // commands.
  Connection::Received Pump(std::chrono::milliseconds wait) {
    std::uint8_t buffer[512];
    std::size_t got = 0;
    const Connection::Received r = connection_->Receive(buffer, sizeof buffer, &got, wait);
    if (r == Connection::Received::Closed || r == Connection::Received::Failed) {
      Lose(connection_->LastSystemCode());
      return r;
    }
    if (r != Connection::Received::Data) return r;
    data_.clear();
    events_.clear();
    parser_.Feed(buffer, got, data_, events_);
    pending_.insert(pending_.end(), data_.begin(), data_.end());
    std::vector<std::uint8_t> answers;
    for (const TelnetEvent& e : events_) Answer(e, answers);
    if (!answers.empty()) SendRaw(answers);
    return r;
  }

  // Refuses what is not wanted; takes agreement to what was offered as is.
  // Only a request that would change an option's state is answered, so two
  // sides never echo each other's answers forever.
  void Answer(const TelnetEvent& e, std::vector<std::uint8_t>& answers) {
    if (e.kind != TelnetEvent::Kind::Negotiation) return;  // notifications, answers, NOP
    switch (e.verb) {
      case kDo:
        if (!WantedHere(e.option)) AppendNegotiation(answers, kWont, e.option);
        break;
      case kWill:
        if (!WantedThere(e.option)) AppendNegotiation(answers, kDont, e.option);
        break;
      case kDont:
        // A refusal of an offer. Without the COM port option there is no DTR,
        // so no chip select: the port must not be used. The open does not
        // wait for this answer, so it fails the transaction that sees it.
        if (e.option == kComPortOption) Lose(NotServerCode());
        break;
      case kWont:
        break;
    }
  }

  std::unique_ptr<Connection> connection_;
  TelnetParser parser_;
  std::deque<std::uint8_t> pending_;  // data received and not yet read
  std::vector<std::uint8_t> data_;
  std::vector<TelnetEvent> events_;
  bool usable_ = true;
  int last_ = 0;
};

}  // namespace

bool IsRfc2217Name(std::string_view name) { return name.substr(0, kScheme.size()) == kScheme; }

std::optional<Address> ParseAddress(std::string_view name) {
  if (!IsRfc2217Name(name)) return std::nullopt;
  const std::optional<tcp::Endpoint> endpoint = tcp::ParseEndpoint(name.substr(kScheme.size()));
  if (!endpoint) return std::nullopt;
  return Address{endpoint->host, endpoint->port};
}

std::unique_ptr<serial::Port> OpenRfc2217Port(const std::string& name, const Settings& settings,
                                             OpenError* error) {
  OpenError local;
  OpenError& why = error != nullptr ? *error : local;
  why = OpenError{OpenError::Kind::None, name, 0, {}};
  why.backend = serial::Backend::Rfc2217;
  const std::optional<Address> address = ParseAddress(name);
  if (!address) {
    why.kind = OpenError::Kind::BadName;
    why.cause.what = serial::OpenCause::What::BadAddress;
    return nullptr;
  }
  std::unique_ptr<Connection> connection = tcp::Connect(address->host, address->port, settings.connectBound, &why);
  if (connection == nullptr) {
    if (why.kind == OpenError::Kind::None) why.kind = OpenError::Kind::Other;
    why.cause.host = address->host;
    why.cause.port = address->port;
    why.cause.bound = settings.connectBound;
    switch (ClassifyOpenError(why)) {
      case Failure::HostNotFound: why.cause.what = serial::OpenCause::What::HostNotFound; break;
      case Failure::Refused: why.cause.what = serial::OpenCause::What::ConnectionRefused; break;
      case Failure::NoAnswer: why.cause.what = serial::OpenCause::What::NoAnswer; break;
      case Failure::BadName:
      case Failure::Other: break;
    }
    return nullptr;
  }
  auto port = std::make_unique<Rfc2217Port>(std::move(connection));
  if (!port->Start(settings)) {
    why.kind = OpenError::Kind::Other;
    why.systemCode = port->LastSystemCode();
    return nullptr;
  }
  return port;
}

Failure ClassifyOpenError(const OpenError& error) {
  switch (error.kind) {
    case OpenError::Kind::BadName:
      return Failure::BadName;
    case OpenError::Kind::NotFound:
      return error.systemCode == 0 ? Failure::HostNotFound : ClassifySystemCode(error.systemCode);
    default:
      break;
  }
  return ClassifySystemCode(error.systemCode);
}

bool IsComPortRefused(int systemCode) { return systemCode != 0 && systemCode == NotServerCode(); }

bool IsConnectionLost(int systemCode) { return tcp::IsConnectionLost(systemCode); }

}  // namespace rfc2217
