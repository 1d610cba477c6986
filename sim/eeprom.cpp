#include "sim/eeprom.h"

namespace sim {

Eeprom::Eeprom(serial::Clock& clock) : clock_(&clock) { Reset(); }

void Eeprom::Reset() {
  memory_.fill(0xFF);
  pageSize_ = kDefaultPageSize;
  writeCycle_ = kDefaultWriteCycle;
  wel_ = 0;
  protect_ = 0;
  statusScript_.clear();
  stuckBusy_ = false;
  selected_ = false;
  phase_ = Phase::Opcode;
  bytes_ = 0;
  newStatus_ = -1;
  scriptedStatus_ = -1;
  cycle_ = Cycle::None;
}

void Eeprom::SetPageSize(std::size_t bytes) {
  if (bytes == 8 || bytes == 16) pageSize_ = bytes;
}

const Eeprom::Memory& Eeprom::Contents() {
  Settle();
  return memory_;
}

void Eeprom::SetContents(const Memory& contents) {
  Settle();
  memory_ = contents;
}

std::uint8_t Eeprom::Status() {
  Settle();
  return static_cast<std::uint8_t>((Busy() ? kWip : 0) | wel_ | protect_);
}

void Eeprom::SetStatus(std::uint8_t status) {
  Settle();
  wel_ = status & kWel;
  protect_ = status & kBlockProtect;
}

void Eeprom::ScriptStatus(std::vector<std::uint8_t> values) {
  statusScript_.assign(values.begin(), values.end());
}

bool Eeprom::Protected(std::size_t address) const {
  switch (protect_ >> 2) {
    case 1: return address >= 0xC0;
    case 2: return address >= 0x80;
    case 3: return true;
    default: return false;
  }
}

void Eeprom::Settle() {
  if (cycle_ == Cycle::None || stuckBusy_ || clock_->Now() < cycleEnd_) return;
  const Cycle finished = cycle_;
  cycle_ = Cycle::None;
  wel_ = 0;
  if (finished == Cycle::StatusRegister) {
    protect_ = cycleStatus_ & kBlockProtect;
    return;
  }
  for (std::size_t i = 0; i < cycleData_.size(); ++i)
    if (cycleData_[i] >= 0) memory_[cyclePage_ + i] = static_cast<std::uint8_t>(cycleData_[i]);
  if (onProgrammed_) onProgrammed_();
}

void Eeprom::Select() {
  Settle();
  if (selected_) return;
  selected_ = true;
  phase_ = Phase::Opcode;
  bytes_ = 0;
  newStatus_ = -1;
  scriptedStatus_ = -1;
}

std::uint8_t Eeprom::Shift(std::uint8_t mosi) {
  Settle();
  if (!selected_) return kUndriven;
  ++bytes_;
  switch (phase_) {
    case Phase::Opcode:
      opcode_ = mosi;
      if (Busy() && mosi != kRdsr) {
        phase_ = Phase::Ignored;
        return kUndriven;
      }
      switch (mosi) {
        case kRead: phase_ = Phase::Address; break;
        case kWrite: phase_ = wel_ != 0 ? Phase::Address : Phase::Ignored; break;
        case kWrsr: phase_ = wel_ != 0 ? Phase::StatusData : Phase::Ignored; break;
        case kWren:
        case kWrdi: phase_ = Phase::Latch; break;
        case kRdsr:
          phase_ = Phase::Status;
          if (!statusScript_.empty()) {
            scriptedStatus_ = statusScript_.front();
            statusScript_.pop_front();
          }
          break;
        default: phase_ = Phase::Ignored; break;
      }
      return kUndriven;
    case Phase::Address:
      if (opcode_ == kRead) {
        address_ = mosi;
        phase_ = Phase::ReadData;
      } else {
        address_ = static_cast<std::uint8_t>(mosi & ~(pageSize_ - 1));
        offset_ = mosi & (pageSize_ - 1);
        latch_.fill(-1);
        phase_ = Phase::WriteData;
      }
      return kUndriven;
    case Phase::ReadData: return memory_[address_++];
    case Phase::WriteData:
      latch_[offset_] = mosi;
      offset_ = (offset_ + 1) % pageSize_;
      return kUndriven;
    case Phase::Status:
      return scriptedStatus_ >= 0 ? static_cast<std::uint8_t>(scriptedStatus_) : Status();
    case Phase::StatusData:
      if (newStatus_ < 0) newStatus_ = mosi;
      return kUndriven;
    case Phase::Latch:
    case Phase::Ignored: return kUndriven;
  }
  return kUndriven;
}

void Eeprom::Deselect(bool wholeBytes) {
  Settle();
  if (!selected_) return;
  selected_ = false;
  const Phase phase = phase_;
  phase_ = Phase::Opcode;
  // A selection cut off inside a byte aborts whatever it carried, as the
  // datasheets require for every instruction that changes the chip.
  if (!wholeBytes) return;
  switch (phase) {
    case Phase::Latch:
      if (bytes_ == 1) wel_ = opcode_ == kWren ? kWel : 0;
      break;
    case Phase::WriteData:
      if (bytes_ > 2 && !Protected(address_)) {
        cycle_ = Cycle::Array;
        cyclePage_ = address_;
        cycleData_ = latch_;
        cycleEnd_ = clock_->Now() + writeCycle_;
      }
      break;
    case Phase::StatusData:
      if (newStatus_ >= 0) {
        cycle_ = Cycle::StatusRegister;
        cycleStatus_ = static_cast<std::uint8_t>(newStatus_);
        cycleEnd_ = clock_->Now() + writeCycle_;
      }
      break;
    default: break;
  }
}

}  // namespace sim
