// A CH341A in SPI mode at the USB library's boundary, for tests: a fake of
// usb::Library and usb::Device whose device is a small model of the chip's
// command stream, written from its documented behaviour, with the project's
// chip model (sim::Eeprom) on its SPI pins.
//
// The model reads each bulk OUT transfer in packets of 32 bytes, each packet
// on its own, as the CH341A does:
//   - 0xAB (UIO stream): sub-commands until 0x20; 0x80|v drives D5:D0,
//     0x40|v sets their direction. CS# (D0) falling while an output selects
//     the chip, rising deselects it; every edge is logged.
//   - 0xA8 (SPI stream): every other byte of the packet is shifted out LSB
//     first (so the chip sees it reversed) while the chip's answer is shifted
//     in; the answer goes out as one IN packet of as many bytes, also LSB
//     first. A byte shifted without the chip selected reads 0xFF (MISO
//     undriven and pulled up).
//   - 0xAA (I2C stream): sub-commands until 0x00; only the settings (0x60|v)
//     are known here.
//   - anything else is a protocol error the tests see in Errors().
// IN transfers take the answer packets in order, one packet each.
//
// Transfers complete in HandleEvents, which counts the round trips: one call
// that found work is one wait of the host for the device. Faults: a device
// that unplugs after N OUT packets, one that never answers, one whose next
// answer is short or long, and refusals of open, claim and detach.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "serial/clock.h"
#include "sim/eeprom.h"
#include "usb/ch341a_stream.h"
#include "usb/usb_library.h"

namespace usb_fake {

using Bytes = std::vector<std::uint8_t>;

// What the programmer behind the fake does; shared by the library and the
// device it opens, so that a test sets it up and reads it afterwards.
struct Ch341aModel {
  explicit Ch341aModel(serial::Clock& onClock) : clock(onClock), chip(onClock) {}

  serial::Clock& clock;
  sim::Eeprom chip;

  // What was received, packet by packet, as the device saw them.
  std::vector<Bytes> outPackets;
  // Every chip select edge: true for select, false for deselect, with the
  // number of SPI bytes shifted before it.
  struct Edge {
    bool select;
    int bytesBefore;
  };
  std::vector<Edge> edges;
  std::vector<std::string> errors;
  int spiBytes = 0;
  int roundTrips = 0;  // HandleEvents calls that had transfers to wait for
  int submitted = 0;   // transfers submitted

  // The pins.
  std::uint8_t levels = 0x3F;
  std::uint8_t direction = 0x00;
  bool settingsSeen = false;

  // Faults.
  int unplugAfterPackets = -1;  // gone once this many OUT packets were read (-1: never)
  bool gone = false;
  bool silent = false;          // reads OUT, never answers IN
  int shortenNextAnswerBy = 0;  // the next answer packet comes this many bytes short
  int lengthenNextAnswerBy = 0; // the next answer packet comes with this many bytes to spare
  bool kernelDriver = false;    // a kernel driver holds the interface
  usb::Status detachResult = usb::Status::Ok;
  usb::Status claimResult = usb::Status::Ok;
  usb::Status openResult = usb::Status::Ok;
  bool claimed = false;
  bool reattached = false;
  bool released = false;

  bool Selected() const { return (direction & usb::ch341a::kPinCs) != 0 && (levels & usb::ch341a::kPinCs) == 0; }

  std::deque<Bytes> answers;

  void SetPins(std::uint8_t newLevels, std::uint8_t newDirection) {
    const bool before = Selected();
    levels = newLevels;
    direction = newDirection;
    const bool after = Selected();
    if (after && !before) {
      chip.Select();
      edges.push_back({true, spiBytes});
    } else if (!after && before) {
      chip.Deselect();
      edges.push_back({false, spiBytes});
    }
  }

  void ReadPacket(const Bytes& packet) {
    outPackets.push_back(packet);
    if (packet.empty()) return;
    namespace c = usb::ch341a;
    switch (packet[0]) {
      case c::kCmdUioStream: {
        std::uint8_t newLevels = levels;
        std::uint8_t newDirection = direction;
        std::size_t i = 1;
        for (; i < packet.size(); ++i) {
          const std::uint8_t sub = packet[i];
          if (sub == c::kUioEnd) break;
          if ((sub & 0xC0) == c::kUioOut) {
            newLevels = sub & 0x3F;
            SetPins(newLevels, newDirection);
          } else if ((sub & 0xC0) == c::kUioDir) {
            newDirection = sub & 0x3F;
            SetPins(newLevels, newDirection);
          } else {
            errors.push_back("UIO sub-command not modelled: " + std::to_string(sub));
          }
        }
        if (i == packet.size()) errors.push_back("UIO stream without its end");
        break;
      }
      case c::kCmdSpiStream: {
        Bytes answer;
        for (std::size_t i = 1; i < packet.size(); ++i) {
          const std::uint8_t mosi = c::Reverse(packet[i]);
          const std::uint8_t miso = Selected() ? chip.Shift(mosi) : sim::Eeprom::kUndriven;
          answer.push_back(c::Reverse(miso));
          ++spiBytes;
        }
        answers.push_back(std::move(answer));
        break;
      }
      case c::kCmdI2cStream: {
        std::size_t i = 1;
        for (; i < packet.size() && packet[i] != c::kI2cEnd; ++i) {
          if ((packet[i] & 0xF0) == c::kI2cSet) settingsSeen = true;
          else errors.push_back("I2C sub-command not modelled: " + std::to_string(packet[i]));
        }
        if (i == packet.size()) errors.push_back("I2C stream without its end");
        break;
      }
      default:
        errors.push_back("not a stream: " + std::to_string(packet[0]));
    }
  }
};

class FakeCh341aDevice final : public usb::Device {
 public:
  explicit FakeCh341aDevice(Ch341aModel& model) : model_(model) {}
  ~FakeCh341aDevice() override {
    // The library's close: nothing may still be queued.
    for (usb::BulkTransfer* transfer : queue_)
      if (transfer->status == usb::TransferStatus::Pending) model_.errors.push_back("closed with a transfer queued");
  }

  usb::Status KernelDriverActive(int, bool* active) override {
    *active = model_.kernelDriver;
    return usb::Status::Ok;
  }
  usb::Status DetachKernelDriver(int) override {
    if (model_.detachResult == usb::Status::Ok) model_.kernelDriver = false;
    return model_.detachResult;
  }
  usb::Status AttachKernelDriver(int) override {
    model_.reattached = true;
    return usb::Status::Ok;
  }
  usb::Status ClaimInterface(int interface) override {
    if (interface != usb::ch341a::kInterface) model_.errors.push_back("claimed another interface");
    if (model_.kernelDriver) return usb::Status::Busy;
    if (model_.claimResult == usb::Status::Ok) model_.claimed = true;
    return model_.claimResult;
  }
  usb::Status ReleaseInterface(int) override {
    model_.released = true;
    model_.claimed = false;
    return usb::Status::Ok;
  }

  usb::Status Submit(usb::BulkTransfer& transfer) override {
    if (model_.gone) return usb::Status::NoDevice;
    if (!model_.claimed) model_.errors.push_back("transfer before the interface was claimed");
    if (transfer.endpoint != usb::ch341a::kEndpointOut && transfer.endpoint != usb::ch341a::kEndpointIn)
      model_.errors.push_back("unknown endpoint");
    transfer.status = usb::TransferStatus::Pending;
    transfer.actual = 0;
    queue_.push_back(&transfer);
    ++model_.submitted;
    return usb::Status::Ok;
  }

  usb::Status Cancel(usb::BulkTransfer& transfer) override {
    for (usb::BulkTransfer* queued : queue_)
      if (queued == &transfer && queued->status == usb::TransferStatus::Pending) {
        cancelled_.push_back(queued);
        return usb::Status::Ok;
      }
    return usb::Status::NotFound;
  }

  usb::Status HandleEvents(std::chrono::milliseconds bound) override {
    bool any = false;
    for (usb::BulkTransfer* transfer : queue_)
      if (transfer->status == usb::TransferStatus::Pending) any = true;
    if (!any) {
      model_.clock.SleepFor(bound);
      return usb::Status::Timeout;
    }
    ++model_.roundTrips;
    bool completed = false;
    for (usb::BulkTransfer* transfer : cancelled_)
      if (transfer->status == usb::TransferStatus::Pending) {
        transfer->status = usb::TransferStatus::Cancelled;
        completed = true;
      }
    cancelled_.clear();
    // The OUT endpoint runs first: a whole queue of commands is read
    // before the answers they produce are fetched.
    for (usb::BulkTransfer* transfer : queue_) {
      if (transfer->status != usb::TransferStatus::Pending || transfer->endpoint != usb::ch341a::kEndpointOut) continue;
      if (model_.gone) break;
      for (int at = 0; at < transfer->length; at += usb::ch341a::kPacket) {
        if (model_.unplugAfterPackets >= 0 && static_cast<int>(model_.outPackets.size()) >= model_.unplugAfterPackets) {
          model_.gone = true;
          break;
        }
        const int n = std::min(usb::ch341a::kPacket, transfer->length - at);
        model_.ReadPacket(Bytes(transfer->buffer + at, transfer->buffer + at + n));
        transfer->actual = at + n;
      }
      if (model_.gone) break;
      transfer->status = usb::TransferStatus::Completed;
      completed = true;
    }
    for (usb::BulkTransfer* transfer : queue_) {
      if (transfer->status != usb::TransferStatus::Pending || transfer->endpoint != usb::ch341a::kEndpointIn) continue;
      if (model_.gone || model_.silent || model_.answers.empty()) break;
      Bytes answer = std::move(model_.answers.front());
      model_.answers.pop_front();
      if (model_.shortenNextAnswerBy > 0) {
        answer.resize(answer.size() - std::min<std::size_t>(answer.size(), model_.shortenNextAnswerBy));
        model_.shortenNextAnswerBy = 0;
      }
      if (model_.lengthenNextAnswerBy > 0) {
        answer.insert(answer.end(), static_cast<std::size_t>(model_.lengthenNextAnswerBy), 0xFF);
        model_.lengthenNextAnswerBy = 0;
      }
      if (static_cast<int>(answer.size()) > transfer->length) {
        transfer->status = usb::TransferStatus::Overflow;
      } else {
        std::copy(answer.begin(), answer.end(), transfer->buffer);
        transfer->actual = static_cast<int>(answer.size());
        transfer->status = usb::TransferStatus::Completed;
      }
      completed = true;
    }
    if (model_.gone) {
      for (usb::BulkTransfer* transfer : queue_)
        if (transfer->status == usb::TransferStatus::Pending) transfer->status = usb::TransferStatus::NoDevice;
      completed = true;
    }
    std::erase_if(queue_, [](usb::BulkTransfer* t) { return t->status != usb::TransferStatus::Pending; });
    if (!completed) {
      model_.clock.SleepFor(bound);
      return usb::Status::Timeout;
    }
    return usb::Status::Ok;
  }

 private:
  Ch341aModel& model_;
  std::vector<usb::BulkTransfer*> queue_;
  std::vector<usb::BulkTransfer*> cancelled_;
};

// The buses: the programmer at bus 1, address `address`, among `others`.
class FakeUsbLibrary final : public usb::Library {
 public:
  explicit FakeUsbLibrary(Ch341aModel* model, int address = 4) : model_(model), address_(address) {}

  std::vector<usb::DeviceInfo> others = {{0x1D6B, 0x0002, 1, 1}, {0x1A86, 0x7523, 1, 2}};
  usb::Status listResult = usb::Status::Ok;
  int opens = 0;

  usb::Status List(std::vector<usb::DeviceInfo>* devices) override {
    if (listResult != usb::Status::Ok) return listResult;
    *devices = others;
    if (model_ != nullptr && !model_->gone)
      devices->push_back({usb::ch341a::kVendorId, usb::ch341a::kProductId, 1, address_});
    return usb::Status::Ok;
  }

  usb::Status Open(int bus, int address, std::unique_ptr<usb::Device>* device) override {
    ++opens;
    if (model_ == nullptr || bus != 1 || address != address_) return usb::Status::NotFound;
    if (model_->openResult != usb::Status::Ok) return model_->openResult;
    *device = std::make_unique<FakeCh341aDevice>(*model_);
    return usb::Status::Ok;
  }

 private:
  Ch341aModel* model_;
  int address_;
};

}  // namespace usb_fake
