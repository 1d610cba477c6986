// The SPI bridge on a serial port, as an SPI bus (device/spi_bus.h).
//
// The bridge's chip select follows DTR (asserted selects the chip), and it
// answers every byte written to it with the byte the chip shifted back at the
// same time. A DtrBridge owns the port it is built from and closes it when it
// goes; which port that is (a device, the simulator, a port on another
// machine) is the business of whoever opened it: device/ never picks a
// backend.
//
// A transaction: DTR asserted, the whole frame (1 to 64 bytes) written with
// one write, as many bytes read back into the same frame with one read, DTR
// cleared - only after the reply has been read, or the read has given up.
//
// Input that nobody asked for is thrown away before each transaction, so
// that a stray byte cannot shift a reply; a byte already waiting right after
// a complete reply means the reply cannot be matched to the frame, and the
// transaction fails rather than hand on bytes that may be shifted.
//
// The wait for a reply is bounded by kReplyBound. A write that fails, a reply
// that does not come, one that comes short or one with bytes to spare is a
// failed transaction: the caller gets the reason as a LinkResult, and
// LastFailure() keeps the details for messages. Nothing here shows anything
// or throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device/spi_bus.h"
#include "serial/clock.h"
#include "serial/serial_port.h"

// Long enough for the slowest path a reply takes: an FTDI adapter holds
// received bytes up to its 16 ms latency timer, and 64 bytes cross a
// 2400-baud line in 267 ms; short enough that an unplugged bridge is
// reported within half a second of the first transaction.
inline constexpr std::chrono::milliseconds kReplyBound{500};

class DtrBridge final : public SpiBus {
 public:
  // The bridge on `port` (null: every transaction is NotOpen), waiting on
  // `clock` between transactions. The clock must outlive the bridge.
  // `replyBound` is kReplyBound but for a test whose far end is emulated on
  // the wall clock and may fall behind it on a loaded machine.
  explicit DtrBridge(std::unique_ptr<serial::Port> port, serial::Clock& clock = serial::SystemClock(),
                     std::chrono::milliseconds replyBound = kReplyBound);

  serial::Clock& Clock() override { return clock_; }

  // The port, or null.
  serial::Port* Port() const { return port_.get(); }

  // DTR on (select) or off (deselect). Nothing without a port; the port's
  // answer is not examined, as the bridge gives none either way.
  void SetChipSelect(bool on);

 protected:
  LinkResult Exchange(std::uint8_t* frame, int length, LinkFailure& failure) override;

 private:
  std::unique_ptr<serial::Port> port_;
  serial::Clock& clock_;
  std::chrono::milliseconds replyBound_;
};

// What opens a port by its name: ports::OpenSerialPort in the programs, a
// fake or the simulator in tests. Null, with the reason in *why when given,
// when the port cannot be opened.
using PortOpener = std::function<std::unique_ptr<serial::Port>(const std::string& path, serial::OpenError* why)>;
