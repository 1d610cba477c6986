#include "rfc2217/rfc2217_port.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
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

// The code of an open whose server did not answer the Telnet negotiation:
// one that no connection failure sets either.
int NoNegotiationCode() { return tcp::ProtocolErrorCode(); }

// Refused, NoAnswer, NoNegotiation or Other for a system code of a failed
// open.
Failure ClassifySystemCode(int code) {
  if (tcp::IsRefusedCode(code)) return Failure::Refused;
  if (tcp::IsTimedOutCode(code)) return Failure::NoAnswer;
  if (code != 0 && code == NoNegotiationCode()) return Failure::NoNegotiation;
  return Failure::Other;
}

// The options of each side this client wants on. Every other option either
// side asks for is refused.
bool WantedHere(std::uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
}
bool WantedThere(std::uint8_t option) { return option == kBinary || option == kSuppressGoAhead; }

// The most one receive takes from the socket.
constexpr std::size_t kReceiveChunk = 512;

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
    // Without a speed to set, a speed of 0 asks for the server's own and
    // changes nothing: either way the answer is the mark AwaitServer waits for.
    {
      const std::uint32_t b = settings.baud.value_or(0);
      const std::uint8_t value[4] = {static_cast<std::uint8_t>(b >> 24), static_cast<std::uint8_t>(b >> 16),
                                     static_cast<std::uint8_t>(b >> 8), static_cast<std::uint8_t>(b)};
      AppendComPortCommand(out, kSetBaudRate, value, sizeof value);
    }
    const std::uint8_t off = kDtrOff;
    AppendComPortCommand(out, kSetControl, &off, 1);
    AppendNegotiation(out, kDo, kTimingMark);
    return SendRaw(out);
  }

  // How the wait for the server's answer ended.
  enum class Opening { Ready, Refused, Closed, Silent, Flooded, Stopped };

  // Waits for the answers to the TIMING-MARK and the SET-BAUDRATE that
  // Start sent, and throws away the data that came before them, keeping its
  // first bytes in *early. Refused: the server refused the COM port option
  // (the port is unusable, with that code); Closed: it ended the connection
  // first; Silent: it did not negotiate at all within `bound`.
  Opening AwaitServer(std::chrono::milliseconds bound, std::vector<std::uint8_t>* early,
                      const std::function<bool()>& stop, std::size_t* received) {
    serial::Clock& clock = serial::SystemClock();
    *received = 0;
    const serial::Clock::Duration deadline = clock.Now() + bound;
    std::optional<serial::Clock::Duration> graceEnd;
    for (;;) {
      const std::size_t room = kMaxServerText - std::min(kMaxServerText, early->size());
      early->insert(early->end(), pending_.begin(), pending_.begin() + static_cast<long>(std::min(room, pending_.size())));
      pending_.clear();
      if (!usable_) return last_ == NotServerCode() ? Opening::Refused : Opening::Closed;
      if (timingMarked_ && speedAnswered_) return Opening::Ready;
      const serial::Clock::Duration now = clock.Now();
      const bool negotiating = comPortAgreed_ || timingMarked_;
      if (negotiating && !graceEnd) graceEnd = now + kTimingMarkGrace;
      const serial::Clock::Duration end = graceEnd ? std::min(deadline, *graceEnd) : deadline;
      if (now >= end) {
        if (negotiating) return Opening::Ready;
        return *received >= kFloodedOpen ? Opening::Flooded : Opening::Silent;
      }
      if (stop && stop()) return Opening::Stopped;
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(end - now);
      std::size_t got = 0;
      Pump(stop ? std::min(wait, kStopSlice) : wait, &got);
      *received += got;
    }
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
    pending_.clear();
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
  // Receives, without waiting, what the server has sent so far: all of it,
  // unless it keeps sending (a flood of notifications or of data), when the
  // bounds of serial::Port end the look and the rest stays in the socket.
  void TakeWhatHasArrived() {
    serial::Clock& clock = serial::SystemClock();
    const serial::Clock::Duration deadline = clock.Now() + serial::kDrainBound;
    std::size_t taken = 0;
    while (usable_ && taken < serial::kDrainBytes && pending_.size() + kReceiveChunk <= serial::kMaxHeldInput) {
      std::size_t got = 0;
      if (Pump(std::chrono::milliseconds(0), &got) != Connection::Received::Data) return;
      taken += got;
      if (clock.Now() >= deadline) return;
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
  Connection::Received Pump(std::chrono::milliseconds wait, std::size_t* received = nullptr) {
    std::uint8_t buffer[kReceiveChunk];
    std::size_t got = 0;
    const Connection::Received r = connection_->Receive(buffer, sizeof buffer, &got, wait);
    if (received != nullptr) *received = got;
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
    if (e.kind == TelnetEvent::Kind::Subnegotiation && e.option == kComPortOption && !e.payload.empty() &&
        e.payload[0] == kSetBaudRate + kServerOffset)
      speedAnswered_ = true;
    if (e.kind != TelnetEvent::Kind::Negotiation) return;  // notifications, answers, NOP
    switch (e.verb) {
      case kDo:
        if (e.option == kComPortOption) comPortAgreed_ = true;
        if (!WantedHere(e.option)) AppendNegotiation(answers, kWont, e.option);
        break;
      case kWill:
        // The answer to the open's DO TIMING-MARK, not an offer to refuse.
        if (e.option == kTimingMark) {
          timingMarked_ = true;
          break;
        }
        if (!WantedThere(e.option)) AppendNegotiation(answers, kDont, e.option);
        break;
      case kDont:
        // A refusal of an offer. Without the COM port option there is no DTR,
        // so no chip select: the port must not be used. The open, which
        // usually sees this while it waits, still hands on the port, so
        // that the first transaction fails with this cause in its words.
        if (e.option == kComPortOption) Lose(NotServerCode());
        break;
      case kWont:
        if (e.option == kTimingMark) timingMarked_ = true;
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
  bool comPortAgreed_ = false;  // the server said DO COM-PORT-OPTION
  bool timingMarked_ = false;   // the server answered the open's TIMING-MARK
  bool speedAnswered_ = false;  // and its SET-BAUDRATE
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
  why.cause.host = address->host;
  why.cause.port = address->port;
  std::unique_ptr<Connection> connection = tcp::Connect(address->host, address->port, settings.connectBound, &why);
  if (connection == nullptr) {
    if (why.kind == OpenError::Kind::None) why.kind = OpenError::Kind::Other;
    why.cause.bound = settings.connectBound;
    switch (ClassifyOpenError(why)) {
      case Failure::HostNotFound: why.cause.what = serial::OpenCause::What::HostNotFound; break;
      case Failure::Refused: why.cause.what = serial::OpenCause::What::ConnectionRefused; break;
      case Failure::NoAnswer: why.cause.what = serial::OpenCause::What::NoAnswer; break;
      default: break;
    }
    return nullptr;
  }
  auto port = std::make_unique<Rfc2217Port>(std::move(connection));
  if (!port->Start(settings)) {
    why.kind = OpenError::Kind::Other;
    why.systemCode = port->LastSystemCode();
    return nullptr;
  }
  std::vector<std::uint8_t> early;
  std::size_t received = 0;
  switch (port->AwaitServer(settings.negotiationBound, &early, settings.stop, &received)) {
    case Rfc2217Port::Opening::Ready:
    case Rfc2217Port::Opening::Refused:
      return port;
    case Rfc2217Port::Opening::Closed:
      why.message = ServerText(early.data(), early.size());
      why.kind = SaysPortInUse(why.message) ? OpenError::Kind::Busy : OpenError::Kind::Other;
      why.systemCode = port->LastSystemCode();
      why.cause.what = why.kind == OpenError::Kind::Busy ? serial::OpenCause::What::ServerBusy
                                                          : serial::OpenCause::What::ServerClosed;
      return nullptr;
    case Rfc2217Port::Opening::Stopped:
      why.kind = OpenError::Kind::Other;
      why.cause.what = serial::OpenCause::What::Stopped;
      return nullptr;
    case Rfc2217Port::Opening::Silent:
    case Rfc2217Port::Opening::Flooded:
      why.message = ServerText(early.data(), early.size());
      why.kind = OpenError::Kind::Other;
      why.systemCode = NoNegotiationCode();
      why.cause.what = serial::OpenCause::What::NoNegotiation;
      why.cause.bound = settings.negotiationBound;
      if (received >= kFloodedOpen) {
        why.cause.what = serial::OpenCause::What::Flooded;
        why.cause.have = static_cast<long long>(received);
      }
      return nullptr;
  }
  return nullptr;
}

Failure ClassifyOpenError(const OpenError& error) {
  switch (error.kind) {
    case OpenError::Kind::BadName:
      return Failure::BadName;
    case OpenError::Kind::Busy:
      return Failure::ServerBusy;
    case OpenError::Kind::Other:
      if (IsConnectionLost(error.systemCode)) return Failure::ServerClosed;
      if (error.cause.what == serial::OpenCause::What::Flooded) return Failure::Flooded;
      break;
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
