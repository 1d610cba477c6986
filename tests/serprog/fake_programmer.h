// A serprog programmer written for the tests, with the project's chip model
// behind it: it takes the command bytes as they come, carries each command
// out when its last byte is in, and queues its answer. It can be told to
// misbehave the ways a real board or a wrong device does.
//
// FakeProgrammerPort puts it behind serial::Port in the same process: a
// write is carried out at once, a read takes the queued answers, and a read
// that finds too few moves the clock by its bound instead of waiting. It
// also keeps what a stream buffer is about: how many command bytes were ever
// in flight (written, their answer not yet wholly read).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/clock.h"
#include "serial/serial_port.h"
#include "serprog/protocol.h"
#include "sim/eeprom.h"

namespace serprog::testing {

// The settings the handshake sends last (S_BUSTYPE SPI and S_PIN_STATE on,
// two bytes each) whose ACKs are read with the first transaction that
// waits: in flight beside it.
inline constexpr std::size_t kSettingsInFlight = 4;

struct FakeConfig {
  std::uint16_t version = kProtocolVersion;
  std::string name = "fake-serprog";
  std::uint16_t streamBuffer = 64;
  std::uint8_t buses = kBusSpi;
  bool offerSpiOp = true;
  bool offerPollWip = false;
  bool offerSpiFreq = true;
  bool offerPinState = true;
  bool silent = false;          // takes everything, answers nothing
  bool echo = false;            // answers every byte with itself: not serprog
  std::optional<std::uint8_t> nakCommand;  // this command is answered NAK
  std::optional<std::uint8_t> cutCommand;  // this command's answer loses its last byte
  std::optional<std::uint8_t> unansweredCommand;  // this command is answered with nothing at all
  bool onlySync = false;        // answers SYNCNOP, and nothing else (a board that hangs after it)
  std::size_t surplus = 0;      // bytes of 0x00 after every O_SPIOP answer
  int faultsAfter = 0;          // nakCommand and cutCommand spare their command this many times first
  std::optional<int> stuckAfterWrites;  // the chip stays busy once this many WRITEs went
  // Once this many WRITEs were carried out, nothing more is answered; the
  // commands still reach the chip (a board whose line back has failed).
  std::optional<int> muteAfterWrites;
  std::uint8_t readPhaseMosi = 0xFF;  // what is clocked out while O_SPIOP reads
  std::uint32_t fastestSpiHz = 4000000;
  // The limits it offers (S_CMD_Q_WRNMAXLEN, S_CMD_Q_RDNMAXLEN as answered,
  // 0 for 2^24; S_CMD_Q_OPBUF), none when not set. An O_SPIOP that sends or
  // reads more than the limit is refused (NAK), nothing selected.
  std::optional<std::uint32_t> writeMax;
  std::optional<std::uint32_t> readMax;
  std::optional<std::uint16_t> opBuffer;
  // Sent before the first answer: a banner of a board that has just reset.
  std::vector<std::uint8_t> greeting;
};

// One executed command, as the tests look at them.
struct Executed {
  std::vector<std::uint8_t> command;
  std::vector<std::uint8_t> answer;
};

class FakeProgrammer {
 public:
  explicit FakeProgrammer(serial::Clock& clock, FakeConfig config = {}) : chip_(clock), clock_(clock), config_(config) {}

  sim::Eeprom& Chip() { return chip_; }
  FakeConfig& Config() { return config_; }
  const std::vector<Executed>& Log() const { return log_; }
  bool PinsOn() const { return pinsOn_; }
  std::uint32_t SpiHz() const { return spiHz_; }
  int Selections() const { return selections_; }
  // O_SPIOPs refused as longer than a limit the programmer offered.
  int RefusedLong() const { return refusedLong_; }

  // The answers not yet taken.
  std::deque<std::uint8_t>& Output() { return out_; }

  CommandMap Map() const {
    CommandMap map;
    for (std::uint8_t c : {kCmdNop, kCmdQueryIface, kCmdQueryCmdMap, kCmdQueryName, kCmdQuerySerBuf,
                           kCmdQueryBusType, kCmdSyncNop, kCmdSetBusType})
      map.Set(c);
    if (config_.offerSpiOp) map.Set(kCmdSpiOp);
    if (config_.offerSpiFreq) map.Set(kCmdSetSpiFreq);
    if (config_.offerPinState) map.Set(kCmdSetPinState);
    if (config_.offerPollWip) map.Set(kCmdPollWip);
    if (config_.writeMax) map.Set(kCmdQueryWrnMaxLen);
    if (config_.readMax) map.Set(kCmdQueryRdnMaxLen);
    if (config_.opBuffer) map.Set(kCmdQueryOpBuf);
    return map;
  }

  // Takes one byte from the host; returns the index in Log() of the command
  // it completed, or -1.
  int Take(std::uint8_t byte) {
    if (config_.silent) return -1;
    if (config_.echo) {
      out_.push_back(byte);
      return -1;
    }
    pending_.push_back(byte);
    const std::size_t need = Needed();
    if (pending_.size() < need) return -1;
    Execute();
    pending_.clear();
    return static_cast<int>(log_.size()) - 1;
  }

 private:
  // The bytes the command in `pending_` takes, as far as known yet.
  std::size_t Needed() const {
    switch (pending_[0]) {
      case kCmdSetBusType:
      case kCmdSetPinState:
        return 2;
      case kCmdSetSpiFreq:
        return 5;
      case kCmdPollWip:
        return Offered(kCmdPollWip) ? 3 : 1;
      case kCmdSpiOp:
        if (!Offered(kCmdSpiOp)) return 1;
        if (pending_.size() < 7) return 7;
        return 7 + Le24(&pending_[1]);
      default:
        return 1;
    }
  }
  bool Offered(std::uint8_t c) const { return Map().Offers(c); }
  static std::size_t Le24(const std::uint8_t* b) { return b[0] | b[1] << 8 | b[2] << 16; }

  void Execute() {
    Executed e{pending_, {}};
    std::vector<std::uint8_t>& a = e.answer;
    const std::uint8_t c = pending_[0];
    const auto put16 = [&a](unsigned v) {
      a.push_back(static_cast<std::uint8_t>(v));
      a.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const bool faulty = spared_[c] >= config_.faultsAfter;
    if (!faulty) ++spared_[c];
    if (c == kCmdSyncNop) {
      a = {kNak, kAck};
    } else if (!Offered(c) || (config_.nakCommand && *config_.nakCommand == c && faulty)) {
      a = {kNak};
    } else {
      a.push_back(kAck);
      switch (c) {
        case kCmdQueryIface:
          put16(config_.version);
          break;
        case kCmdQueryCmdMap: {
          const CommandMap map = Map();
          a.insert(a.end(), map.Bits().begin(), map.Bits().end());
          break;
        }
        case kCmdQueryName: {
          std::string n = config_.name;
          n.resize(kNameBytes, '\0');
          a.insert(a.end(), n.begin(), n.end());
          break;
        }
        case kCmdQuerySerBuf:
          put16(config_.streamBuffer);
          break;
        case kCmdQueryBusType:
          a.push_back(config_.buses);
          break;
        case kCmdQueryWrnMaxLen:
        case kCmdQueryRdnMaxLen: {
          const std::uint32_t v = c == kCmdQueryWrnMaxLen ? *config_.writeMax : *config_.readMax;
          for (int i = 0; i < 3; ++i) a.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
          break;
        }
        case kCmdQueryOpBuf:
          put16(*config_.opBuffer);
          break;
        case kCmdSetBusType:
          if ((pending_[1] & config_.buses) == 0) a = {kNak};
          break;
        case kCmdSetSpiFreq: {
          const std::uint32_t asked = Le32(&pending_[1]);
          if (asked == 0) {
            a = {kNak};
            break;
          }
          spiHz_ = std::min(asked, config_.fastestSpiHz);
          for (int i = 0; i < 4; ++i) a.push_back(static_cast<std::uint8_t>(spiHz_ >> (8 * i)));
          break;
        }
        case kCmdSetPinState:
          pinsOn_ = pending_[1] != 0;
          break;
        case kCmdSpiOp: {
          const std::size_t send = Le24(&pending_[1]);
          const std::size_t receive = Le24(&pending_[4]);
          const auto over = [](const std::optional<std::uint32_t>& limit, std::size_t n) {
            return limit && n > (*limit == 0 ? std::size_t{1} << 24 : std::size_t{*limit});
          };
          if (over(config_.writeMax, send) || over(config_.readMax, receive) ||
              (config_.opBuffer && send > *config_.opBuffer)) {
            a = {kNak};
            ++refusedLong_;
            break;
          }
          chip_.Select();
          ++selections_;
          for (std::size_t i = 0; i < send; ++i) chip_.Shift(pending_[7 + i]);
          for (std::size_t i = 0; i < receive; ++i) a.push_back(chip_.Shift(config_.readPhaseMosi));
          chip_.Deselect();
          if (send > 0 && (pending_[7] & ~0x08) == kWrite) {
            ++writes_;
            if (config_.stuckAfterWrites && writes_ >= *config_.stuckAfterWrites) chip_.SetStuckBusy(true);
          }
          a.insert(a.end(), config_.surplus, 0x00);
          break;
        }
        case kCmdPollWip: {
          const std::uint16_t limit = Le16(&pending_[1]);
          const serial::Clock::Duration end = clock_.Now() + std::chrono::milliseconds(limit);
          for (;;) {
            chip_.Select();
            ++selections_;
            chip_.Shift(kRdsr);
            const std::uint8_t status = chip_.Shift(0xFF);
            chip_.Deselect();
            if ((status & kStatusBusy) == 0) {
              a.push_back(status);
              break;
            }
            if (clock_.Now() >= end) {
              a = {kNak};
              break;
            }
            clock_.SleepFor(std::chrono::microseconds(100));
          }
          break;
        }
        default:
          break;
      }
    }
    if (config_.cutCommand && *config_.cutCommand == c && faulty && !a.empty()) a.pop_back();
    if (config_.unansweredCommand && *config_.unansweredCommand == c && faulty) a.clear();
    if (config_.onlySync && c != kCmdSyncNop) a.clear();
    if (!config_.greeting.empty()) {
      a.insert(a.begin(), config_.greeting.begin(), config_.greeting.end());
      config_.greeting.clear();
    }
    if (config_.muteAfterWrites && writes_ >= *config_.muteAfterWrites) a.clear();
    out_.insert(out_.end(), a.begin(), a.end());
    log_.push_back(std::move(e));
  }

  sim::Eeprom chip_;
  serial::Clock& clock_;
  FakeConfig config_;
  std::vector<std::uint8_t> pending_;
  std::deque<std::uint8_t> out_;
  std::vector<Executed> log_;
  bool pinsOn_ = false;
  std::uint32_t spiHz_ = 0;
  int selections_ = 0;
  std::array<int, 256> spared_{};  // per command: times spared by faultsAfter
  int refusedLong_ = 0;
  int writes_ = 0;                 // WRITEs carried out, for stuckAfterWrites and muteAfterWrites
};

// The programmer behind a serial::Port, in the same process.
class FakeProgrammerPort final : public serial::Port {
 public:
  // `device` and `clock` must outlive the port.
  FakeProgrammerPort(FakeProgrammer& device, serial::FakeClock& clock) : device_(device), clock_(clock) {}

  bool SetDtr(bool) override { return true; }
  bool Write(const std::uint8_t* data, std::size_t n) override {
    if (writeFails) return false;
    written_.insert(written_.end(), data, data + n);
    for (std::size_t i = 0; i < n; ++i) {
      const int done = device_.Take(data[i]);
      if (done >= 0) {
        // The command is in flight until its answer has been read.
        answered_ += device_.Log()[static_cast<std::size_t>(done)].answer.size();
        flight_.push_back({answered_, device_.Log()[static_cast<std::size_t>(done)].command.size()});
      }
    }
    inFlight_ += n;
    maxInFlight_ = std::max(maxInFlight_, inFlight_);
    Release();
    return true;
  }
  serial::ReadResult Read(std::uint8_t* data, std::size_t n, std::chrono::milliseconds bound) override {
    std::size_t got = 0;
    while (got < n && !device_.Output().empty()) {
      data[got++] = device_.Output().front();
      device_.Output().pop_front();
      ++taken_;
    }
    Release();
    if (got == n) return {serial::ReadResult::Status::Ok, got, 0};
    clock_.Advance(bound);
    return {serial::ReadResult::Status::Timeout, got, 0};
  }
  bool DiscardInput() override {
    taken_ += device_.Output().size();
    device_.Output().clear();
    Release();
    return true;
  }
  std::size_t PendingInput() override { return device_.Output().size(); }
  int LastSystemCode() const override { return writeFails ? 5 : 0; }

  // The most command bytes ever written and not yet answered in full.
  std::size_t MaxInFlight() const { return maxInFlight_; }
  // Every byte the host wrote.
  const std::vector<std::uint8_t>& Written() const { return written_; }
  void ForgetWritten() { written_.clear(); }

  bool writeFails = false;

 private:
  // Commands whose answer has been read (or thrown away) are no longer in
  // flight; bytes of commands not yet complete stay counted.
  void Release() {
    while (!flight_.empty() && flight_.front().answerEnd <= taken_) {
      inFlight_ -= std::min(inFlight_, flight_.front().bytes);
      flight_.pop_front();
    }
  }
  struct Flight {
    std::size_t answerEnd;
    std::size_t bytes;
  };
  FakeProgrammer& device_;
  serial::FakeClock& clock_;
  std::vector<std::uint8_t> written_;
  std::deque<Flight> flight_;
  std::size_t answered_ = 0;  // answer bytes ever produced for completed commands
  std::size_t taken_ = 0;     // answer bytes ever read or thrown away
  std::size_t inFlight_ = 0;
  std::size_t maxInFlight_ = 0;
};

}  // namespace serprog::testing
