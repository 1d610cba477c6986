// A CH341A USB programmer in its SPI mode (USB 1a86:5512) as an SPI bus
// (device/spi_bus.h), over the USB library of usb/usb_library.h.
//
// One transaction is the packets of usb/ch341a_stream.h: select, the SPI
// packets, deselect, each packet its own bulk OUT transfer, and one bulk IN
// transfer for each SPI packet's answer. All of them are queued at once and
// then waited for together, so a transaction costs one round trip on the
// USB bus however many packets it spans, instead of one per packet.
//
// The wait for a transaction is bounded by kCh341aBound. What is still
// queued then is cancelled; a transfer the library never gives back keeps
// its buffer for as long as the bus lives, so that nothing is written into
// freed memory. Failures: the device gone (unplugged) is WriteFailed or
// ReadFailed with the fault DeviceGone (LinkFailure::fault); no answer NoReply, part of one
// ShortReply (also an SPI packet answered with fewer bytes than it had),
// both with the fault DeviceNoAnswer; more than was sent SurplusReply.
//
// Opening finds the programmer (the first one, or the one at a bus and
// address), detaches a kernel driver bound to its interface (and attaches it
// again on close), claims the interface and drives the pins to their idle
// levels. Closing lets go of the pins and releases the interface.
//
// The SPI clock is the chip's own, about kCh341aSpiHz; a limit below it
// (?spi=HZ) is refused rather than ignored. Nothing here shows anything.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "device/spi_bus.h"
#include "serial/clock.h"
#include "serial/serial_port.h"
#include "usb/usb_library.h"

namespace usb {

// Long enough for the longest transaction (kCh341aMaxTransaction: 133 SPI
// packets, some 25 ms of SPI at the chip's clock and as many packets each
// way as a full-speed bus carries in a few tens of milliseconds) across a
// busy hub; short enough that a hung programmer is reported within a second.
inline constexpr std::chrono::milliseconds kCh341aBound{1000};
// How long cancelled transfers are waited for before their buffers are kept
// instead of freed.
inline constexpr std::chrono::milliseconds kCancelBound{200};

// The CH341A's fixed SPI clock, as measured by others; 25-series chips take
// it at every voltage but the lowest (the 1.8 V parts are rated for 1 MHz).
inline constexpr std::uint32_t kCh341aSpiHz = 1'400'000;

// The longest transaction the bus takes (FrameLimit, Transact): 4096 bytes,
// the largest buffer the maker's own interface library hands to the SPI
// stream in one call. The programmer itself takes and answers one 32-byte
// packet at a time; what makes a long transaction one round trip is that
// all of its packets are queued at once, so the host keeps the programmer
// fed and empties its answers as they come (one whose answer waits unread
// holds the next packet back, and loses nothing). At this length a whole
// 256-byte chip is one READ and 8 KiB three, while one transaction stays
// within a small part of kCh341aBound.
inline constexpr int kCh341aMaxTransaction = 4096;

// Which programmer "ch341a:SELECTOR" names: the first one (empty selector),
// the INDEX-th of them ("1", decimal, 0 to kCh341aMaxIndex, counted from 0
// as WCH's library numbers them), or the one at BUS-ADDRESS ("1-4",
// decimal, bus 1 to 255, address 1 to 127).
struct Ch341aSelector {
  bool first = true;
  int bus = 0;
  int address = 0;
  std::optional<unsigned> index;
};
inline constexpr unsigned kCh341aMaxIndex = 15;
// Null when `selector` is neither.
std::optional<Ch341aSelector> ParseCh341aSelector(std::string_view selector);

// The transfers of one exchange with their buffers (usb/ch341a_bus.cpp).
struct Batch;

class Ch341aBus final : public SpiBus {
 public:
  // Over `device`, whose interface is claimed and whose pins are prepared
  // (OpenCh341aBus does that). `reattach`: a kernel driver was detached and
  // is given the interface back on close. The clock must outlive the bus.
  Ch341aBus(std::unique_ptr<Device> device, serial::Clock& clock, bool reattach);
  Ch341aBus(const Ch341aBus&) = delete;
  Ch341aBus& operator=(const Ch341aBus&) = delete;
  ~Ch341aBus() override;

  serial::Clock& Clock() override { return clock_; }
  int FrameLimit() const override { return kCh341aMaxTransaction; }

  // One transaction of any length from 1 to kCh341aMaxTransaction bytes:
  // the frame is sent and the answer written over it, as Transfer does it
  // but without the stop request and the record of the last failure
  // (bench/, tests).
  LinkResult Transact(std::span<std::uint8_t> frame, LinkFailure& failure);

  // Each page's WREN and WRITE as one list of packets, queued at once (one
  // round trip), then RDSR at once and at most once a millisecond until the
  // cycle has ended or `bound` has passed.
  std::optional<LinkResult> StreamWriteCycles(std::span<const Transaction> writes, std::chrono::milliseconds bound,
                                              const CycleDone& done, std::size_t* sent) override;

 protected:
  LinkResult Exchange(std::uint8_t* frame, int length, LinkFailure& failure) override;

 private:
  // Several transactions, each its own selection, in one list of packets:
  // one round trip. The answers go into the frames in order; the failure
  // counts the bytes of them all.
  LinkResult TransactAll(std::span<const std::span<std::uint8_t>> frames, LinkFailure& failure);

  std::unique_ptr<Device> device_;
  serial::Clock& clock_;
  bool reattach_ = false;
  // Transfers (and their buffers) the library did not give back after a
  // cancel; kept so that a late completion writes into live memory.
  std::vector<std::unique_ptr<Batch>> stranded_;
};

// Opens the programmer `selector` names through `library` (null: this build
// has no USB library), refusing `spiHz` below kCh341aSpiHz. Null with the
// reason in *why when given: its backend is serial::Backend::Ch341a, its
// kind and cause say what refused it (cause.item is the selector).
std::unique_ptr<Ch341aBus> OpenCh341aBus(std::string_view selector, std::optional<std::uint32_t> spiHz,
                                         Library* library, serial::Clock& clock, serial::OpenError* why);

}  // namespace usb
