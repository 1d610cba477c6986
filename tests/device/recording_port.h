// A recording fake of the serial-port layer: an opener that notes every path
// it is asked for, and ports that note every call made on them. The record
// outlives the ports, so a test can read it after they are closed.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/dtr_bridge.h"
#include "serial/serial_port.h"

namespace fake {

struct Call {
  enum class Kind { Dtr, Write, Read, Discard, Pending, Close };
  Kind kind;
  int port = 0;                     // which opened port, from 1
  bool on = false;                  // Dtr
  std::vector<std::uint8_t> bytes = {};  // Write: the bytes; Read: what it gave
  std::size_t n = 0;                // Write and Read: bytes asked for; Pending: what it said
  std::chrono::milliseconds bound{};
};

struct Record {
  std::vector<std::string> opened;  // every path the opener was asked for
  std::vector<Call> calls;
  // What the opener and the ports do.
  bool refuse = false;  // the opener fails, as for a missing device
  bool writeFails = false;
  serial::ReadResult::Status readStatus = serial::ReadResult::Status::Ok;
  std::size_t readGot = SIZE_MAX;  // bytes a read gives; SIZE_MAX: all asked for
  int systemCode = 0;              // reported with failures
  std::size_t surplus = 0;         // bytes PendingInput reports waiting

  std::vector<Call::Kind> Kinds() const {
    std::vector<Call::Kind> kinds;
    for (const Call& c : calls) kinds.push_back(c.kind);
    return kinds;
  }
};

// Answers each read with the bytes last written, each plus one, so that a
// test sees the reply replace the frame.
class RecordingPort final : public serial::Port {
 public:
  RecordingPort(std::shared_ptr<Record> record, int id) : record_(std::move(record)), id_(id) {}
  ~RecordingPort() override { record_->calls.push_back({Call::Kind::Close, id_}); }

  bool SetDtr(bool on) override {
    record_->calls.push_back({Call::Kind::Dtr, id_, on});
    return true;
  }
  bool Write(const std::uint8_t* data, std::size_t n) override {
    record_->calls.push_back({Call::Kind::Write, id_, false, {data, data + n}, n});
    last_ = std::vector<std::uint8_t>(data, data + n);
    return !record_->writeFails;
  }
  serial::ReadResult Read(std::uint8_t* data, std::size_t n, std::chrono::milliseconds bound) override {
    const std::size_t got = std::min(n, record_->readGot);
    std::vector<std::uint8_t> reply;
    for (std::size_t i = 0; i < got; ++i) {
      data[i] = static_cast<std::uint8_t>((i < last_.size() ? last_[i] : 0) + 1);
      reply.push_back(data[i]);
    }
    record_->calls.push_back({Call::Kind::Read, id_, false, reply, n, bound});
    return {record_->readStatus, got, record_->readStatus == serial::ReadResult::Status::Ok ? 0 : record_->systemCode};
  }
  bool DiscardInput() override {
    record_->calls.push_back({Call::Kind::Discard, id_});
    return true;
  }
  std::size_t PendingInput() override {
    record_->calls.push_back({Call::Kind::Pending, id_, false, {}, record_->surplus});
    return record_->surplus;
  }
  int LastSystemCode() const override { return record_->systemCode; }

 private:
  std::shared_ptr<Record> record_;
  int id_;
  std::vector<std::uint8_t> last_;
};

// An opener that hands out RecordingPorts.
inline PortOpener RecordingOpener(std::shared_ptr<Record> record) {
  return [record](const std::string& path, serial::OpenError* why) -> std::unique_ptr<serial::Port> {
    record->opened.push_back(path);
    if (record->refuse) {
      if (why != nullptr) *why = serial::OpenError{serial::OpenError::Kind::NotFound, "/dev/ttyS2", 2, "No such file"};
      return nullptr;
    }
    return std::make_unique<RecordingPort>(record, static_cast<int>(record->opened.size()));
  };
}

}  // namespace fake
