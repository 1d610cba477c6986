#include "fake_ftdi.h"

#include <algorithm>
#include <chrono>

namespace usb::ftdi {

class FakeContext final : public Context {
 public:
  explicit FakeContext(FakeFtdi& device) : device_(device) {}
  ~FakeContext() override {
    if (device_.open) UsbClose();
  }

  int SetInterface(Interface which) override {
    device_.interfaceSet = which;
    return 0;
  }
  int OpenIndex(int vendor, int product, unsigned index) override { return device_.Open(vendor, product, index); }
  int OpenSerial(const std::string& serial) override {
    if (serial != device_.serial) return kNotFound;
    return device_.Open(device_.vendor, device_.product, 0);
  }
  int ListBoards(std::vector<ListedBoard>* boards) override {
    boards->clear();
    if (device_.listResult < 0) return device_.listResult;
    for (int i = 0; i < device_.devices; ++i)
      boards->push_back(ListedBoard{device_.vendor, device_.product, i == 0 ? device_.serial : std::string()});
    return 0;
  }
  int UsbReset() override {
    if (!device_.open) return -2;
    if (device_.resetResult < 0) return device_.resetResult;
    // Whether the reset empties what waits for the host is not promised, so
    // the model keeps it: the bus must purge it itself.
    device_.input_.clear();
    return 0;
  }
  int SetLatencyTimer(std::uint8_t milliseconds) override {
    if (!device_.open) return -3;
    if (milliseconds < 1) return -1;  // libftdi: latency out of range
    if (device_.latencyResult < 0) return device_.latencyResult;
    device_.latency = milliseconds;
    return 0;
  }
  int SetBitmode(std::uint8_t /*pinMask*/, std::uint8_t mode) override {
    if (!device_.open) return -2;
    if (device_.bitmodeResult < 0) return device_.bitmodeResult;
    device_.mpsse = device_.hasMpsse && mode == kBitmodeMpsse;
    if (device_.mpsse) {
      // The engine starts as at power-up: the slow master clock, pins inputs.
      device_.divideBy5 = true;
      device_.divisor = 0;
      device_.loopback = false;
      device_.SetPins(0, 0);
      device_.input_.clear();
    }
    return 0;
  }
  int WriteData(const std::uint8_t* data, int size) override { return device_.Write(data, size); }
  int ReadData(std::uint8_t* data, int size) override { return device_.Read(data, size); }
  int PurgeReplies() override {
    if (!device_.open) return -1;
    if (device_.unplugged_) return kTransferFailed;
    ++device_.purges;
    device_.pending_.clear();
    device_.ready_.clear();
    device_.late_.clear();
    return 0;
  }
  std::string LibraryName() const override { return device_.library; }
  std::string MissingFunction() const override { return device_.missingFunction; }
  int UsbClose() override {
    if (!device_.open) return 0;
    device_.open = false;
    ++device_.closes;
    return 0;
  }

 private:
  FakeFtdi& device_;
};

std::unique_ptr<Context> FakeFtdi::NewContext() { return std::make_unique<FakeContext>(*this); }

void FakeFtdi::ClearRecords() {
  writes.clear();
  edges.clear();
  clockedDeselected = waitedBytes = clockedSelectedWithoutData = 0;
  reads = readsWithData = closes = purges = overflows = 0;
}

int FakeFtdi::Open(int vendorId, int productId, unsigned index) {
  if (open) return -11;  // the context is in use already
  if (vendorId != vendor || productId != product || index >= static_cast<unsigned>(devices)) return kNotFound;
  if (openResult < 0) return openResult;
  // The FT232H has one interface: claiming the second one fails.
  if (interfaceSet == Interface::B && interfaces < 2) return kCannotClaim;
  open = true;
  return 0;
}

int FakeFtdi::Write(const std::uint8_t* data, int size) {
  if (!open) return -666;
  if (unplugged_) return kTransferFailed;
  if (unplugAfterWrites >= 0 && acceptedWrites_ >= unplugAfterWrites) {
    unplugged_ = true;
    if (!midTransfer) return kTransferFailed;
    // Taken by the host's USB stack, never run: the device went away with it.
    writes.emplace_back(data, data + size);
    return size;
  }
  ++acceptedWrites_;
  writes.emplace_back(data, data + size);
  if (!mpsse) return size;  // out of the UART
  input_.insert(input_.end(), data, data + size);
  Run();
  if (pending_.size() + ready_.size() + late_.size() > hostBuffer) {
    ++overflows;
    return kTransferFailed;
  }
  return size;
}

int FakeFtdi::Read(std::uint8_t* data, int size) {
  ++reads;
  if (!open) return -666;
  if (unplugged_) return kTransferFailed;
  if (!late_.empty() && clock_.Now() >= lateAt_) {
    ready_.insert(ready_.end(), late_.begin(), late_.end());
    late_.clear();
  }
  if (ready_.empty()) {
    // Nothing to hand over: the chip's next packet comes after its latency
    // period, carrying whatever the engine had read by then.
    clock_.Advance(std::chrono::milliseconds(latency));
    ready_.insert(ready_.end(), pending_.begin(), pending_.end());
    pending_.clear();
    return 0;
  }
  const int n = std::min<int>(size, static_cast<int>(ready_.size()));
  std::copy_n(ready_.begin(), n, data);
  ready_.erase(ready_.begin(), ready_.begin() + n);
  ++readsWithData;
  return n;
}

void FakeFtdi::SetPins(std::uint8_t value, std::uint8_t dir) {
  pins = value;
  direction = dir;
  // An undriven CS# is pulled up on every board, so only a driven low selects.
  const bool select = (dir & kPinCs) != 0 && (value & kPinCs) == 0;
  if (select == selected_) return;
  const bool sckHigh = (dir & kPinSck) != 0 && (value & kPinSck) != 0;
  edges.push_back({select, sckHigh});
  selected_ = select;
  if (select)
    chip_.Select();
  else
    chip_.Deselect(true);
}

std::uint8_t FakeFtdi::Clock(std::uint8_t mosi) {
  if (loopback) return mosi;
  if (!selected_) {
    ++clockedDeselected;
    return sim::Eeprom::kUndriven;
  }
  return chip_.Shift(mosi);
}

void FakeFtdi::Run() {
  std::size_t at = 0;
  const auto have = [&](std::size_t n) { return input_.size() - at >= n; };
  while (at < input_.size()) {
    const std::uint8_t op = input_[at];
    std::size_t used = 1;
    switch (op) {
      case kSetBitsLow:
        if (!have(3)) goto incomplete;
        SetPins(input_[at + 1], input_[at + 2]);
        used = 3;
        break;
      case kSetClockDivisor:
        if (!have(3)) goto incomplete;
        divisor = static_cast<std::uint16_t>(input_[at + 1] | (input_[at + 2] << 8));
        used = 3;
        break;
      case kClockBytesOut:
      case kClockBytesInOut:
      case kClockBytesIn: {
        if (!have(3)) goto incomplete;
        const std::size_t n = static_cast<std::size_t>(input_[at + 1] | (input_[at + 2] << 8)) + 1;
        const bool out = op != kClockBytesIn;
        if (out && !have(3 + n)) goto incomplete;
        for (std::size_t i = 0; i < n; ++i) {
          const std::uint8_t miso = Clock(out ? input_[at + 3 + i] : 0x00);
          if (op != kClockBytesOut) pending_.push_back(miso);
        }
        used = 3 + (out ? n : 0);
        break;
      }
      case kClockWithoutData: {
        // SCK runs while nothing is clocked: the only command that takes a
        // time the model keeps, so that a chip's write cycle can end in it.
        if (!have(3)) goto incomplete;
        const std::uint64_t n = static_cast<std::uint64_t>(input_[at + 1] | (input_[at + 2] << 8)) + 1;
        if (selected_) clockedSelectedWithoutData += static_cast<int>(n);
        waitedBytes += static_cast<int>(n);
        clock_.Advance(std::chrono::nanoseconds(n * 8 * 1'000'000'000ULL / SckHz()));
        used = 3;
        break;
      }
      case kSendImmediate:
        if (dropReplyBytes > 0 && repliesBeforeDrop > 0) {
          --repliesBeforeDrop;
        } else if (dropReplyBytes > 0) {
          pending_.resize(pending_.size() - std::min<std::size_t>(pending_.size(), dropReplyBytes));
          dropReplyBytes = 0;
        }
        if (lateReplyMs > 0) {
          late_.insert(late_.end(), pending_.begin(), pending_.end());
          lateAt_ = clock_.Now() + std::chrono::milliseconds(lateReplyMs);
          lateReplyMs = 0;
        } else {
          ready_.insert(ready_.end(), pending_.begin(), pending_.end());
        }
        pending_.clear();
        break;
      case kDivideBy5Off:
        divideBy5 = false;
        break;
      case kDivideBy5On:
        divideBy5 = true;
        break;
      case kThreePhaseOff:
        threePhase = false;
        break;
      case 0x8C:  // three-phase clocking on
        threePhase = true;
        break;
      case kAdaptiveClockOff:
        adaptive = false;
        break;
      case 0x96:  // adaptive clocking on
        adaptive = true;
        break;
      case 0x84:  // loopback on
        loopback = true;
        break;
      case kLoopbackOff:
        loopback = false;
        break;
      default:
        pending_.push_back(kBadCommand);
        pending_.push_back(op);
        break;
    }
    at += used;
  }
incomplete:
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace usb::ftdi
