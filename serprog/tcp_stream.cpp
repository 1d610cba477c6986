#include "serprog/tcp_stream.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "serial/clock.h"
#include "tcp/connection.h"

namespace serprog {
namespace {

using serial::ReadResult;
using Received = tcp::Connection::Received;

class TcpStream final : public serial::Port {
 public:
  explicit TcpStream(std::unique_ptr<tcp::Connection> connection) : connection_(std::move(connection)) {}

  bool SetDtr(bool) override { return true; }

  bool Write(const std::uint8_t* data, std::size_t n) override {
    if (connection_->Send(data, n, kSendBound)) return true;
    last_ = connection_->LastSystemCode();
    return false;
  }

  ReadResult Read(std::uint8_t* data, std::size_t n, std::chrono::milliseconds bound) override {
    const serial::Clock::Duration deadline = serial::SystemClock().Now() + bound;
    std::size_t got = 0;
    for (;;) {
      const std::size_t take = std::min(n - got, buffer_.size());
      std::copy_n(buffer_.begin(), take, data + got);
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(take));
      got += take;
      if (got == n) return {ReadResult::Status::Ok, got, 0};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - serial::SystemClock().Now());
      const Received r = Fill(std::max(left, std::chrono::milliseconds(0)));
      if (r == Received::Timeout) return {ReadResult::Status::Timeout, got, 0};
      if (r != Received::Data) return {ReadResult::Status::Failed, got, last_};
    }
  }

  bool DiscardInput() override {
    buffer_.clear();
    TakeWhatHasArrived(true);
    buffer_.clear();
    return true;
  }

  std::size_t PendingInput() override {
    TakeWhatHasArrived(false);
    return buffer_.size();
  }

  int LastSystemCode() const override { return last_; }

  serial::PortFault LastFault() const override {
    if (last_ != 0 && tcp::IsConnectionLost(last_))
      return serial::PortFault{serial::PortFault::What::ConnectionLost, {}};
    return {};
  }

 private:
  // The most one receive takes from the socket.
  static constexpr std::size_t kChunk = 4096;

  // Takes what arrives within `wait` into the buffer; *received: how much.
  Received Fill(std::chrono::milliseconds wait, std::size_t* received = nullptr) {
    std::uint8_t chunk[kChunk];
    std::size_t got = 0;
    const Received r = connection_->Receive(chunk, sizeof chunk, &got, wait);
    if (received != nullptr) *received = r == Received::Data ? got : 0;
    if (r == Received::Data) buffer_.insert(buffer_.end(), chunk, chunk + got);
    if (r == Received::Closed || r == Received::Failed) last_ = connection_->LastSystemCode();
    return r;
  }

  // Takes, without waiting, what has come so far: all of it, unless the far
  // end keeps sending, when the bounds of serial::Port end the look and the
  // rest stays in the socket. `dropping`: what is taken is thrown away as
  // it comes, so only the time and the bytes taken bound the look.
  void TakeWhatHasArrived(bool dropping) {
    serial::Clock& clock = serial::SystemClock();
    const serial::Clock::Duration deadline = clock.Now() + serial::kDrainBound;
    std::size_t taken = 0;
    while (taken < serial::kDrainBytes && buffer_.size() + kChunk <= serial::kMaxHeldInput) {
      std::size_t got = 0;
      if (Fill(std::chrono::milliseconds(0), &got) != Received::Data) return;
      taken += got;
      if (dropping) buffer_.clear();
      if (clock.Now() >= deadline) return;
    }
  }

  std::unique_ptr<tcp::Connection> connection_;
  std::deque<std::uint8_t> buffer_;
  int last_ = 0;
};

}  // namespace

std::unique_ptr<serial::Port> ConnectTcpStream(const std::string& host, std::uint16_t port, serial::OpenError* error) {
  std::unique_ptr<tcp::Connection> connection = tcp::Connect(host, port, kConnectBound, error);
  if (connection == nullptr) return nullptr;
  return std::make_unique<TcpStream>(std::move(connection));
}

}  // namespace serprog
