#include "sim/eeprom.h"

#include <algorithm>

namespace sim {

Eeprom::Eeprom(serial::Clock& clock) : Eeprom(WindowChipModel(), clock) {}

Eeprom::Eeprom(const ChipModel& model, serial::Clock& clock) : clock_(&clock), model_(model) { Reset(); }

void Eeprom::SetModel(const ChipModel& model) {
  model_ = model;
  Reset();
}

void Eeprom::Reset() {
  memory_ = NewChipBytes(model_);
  pageSize_ = static_cast<std::size_t>(model_.page);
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
  const bool powerOfTwo = bytes != 0 && (bytes & (bytes - 1)) == 0;
  if (powerOfTwo && bytes >= 8 && bytes <= memory_.size()) pageSize_ = bytes;
}

const Eeprom::Memory& Eeprom::Contents() {
  Settle();
  view_.fill(0xFF);
  std::copy_n(memory_.begin(), std::min(memory_.size(), view_.size()), view_.begin());
  return view_;
}

void Eeprom::SetContents(const Memory& contents) {
  Settle();
  std::copy_n(contents.begin(), std::min(memory_.size(), contents.size()), memory_.begin());
}

std::span<const std::uint8_t> Eeprom::Bytes() {
  Settle();
  return memory_;
}

bool Eeprom::SetBytes(std::span<const std::uint8_t> bytes) {
  Settle();
  if (bytes.size() != memory_.size()) return false;
  std::copy(bytes.begin(), bytes.end(), memory_.begin());
  return true;
}

std::uint8_t Eeprom::Status() {
  Settle();
  return static_cast<std::uint8_t>((Busy() ? kStatusBusy : 0) | wel_ | protect_);
}

void Eeprom::SetStatus(std::uint8_t status) {
  Settle();
  wel_ = status & kStatusWel;
  protect_ = status & kStatusBlockProtect;
}

void Eeprom::ScriptStatus(std::vector<std::uint8_t> values) {
  statusScript_.assign(values.begin(), values.end());
}

bool Eeprom::Permanent(std::size_t address) const {
  return model_.permanent && model_.permanent->Contains(static_cast<int>(address));
}

bool Eeprom::Protected(std::size_t address) const {
  if (Permanent(address)) return true;
  const std::size_t size = memory_.size();
  switch (protect_ >> 2) {
    case 1: return address >= size - size / 4;
    case 2: return address >= size / 2;
    case 3: return true;
    default: return false;
  }
}

std::uint8_t Eeprom::Decode(std::uint8_t opcode, std::size_t& addressHigh) const {
  addressHigh = 0;
  if (model_.addressBit8InInstruction) {
    const auto base = static_cast<std::uint8_t>(opcode & ~kAddressBit8InCode);
    if (base == kRead || base == kWrite) {
      addressHigh = (opcode & kAddressBit8InCode) != 0 ? 1 : 0;
      return base;
    }
  }
  return opcode;
}

void Eeprom::Settle() {
  if (cycle_ == Cycle::None || stuckBusy_ || clock_->Now() < cycleEnd_) return;
  const Cycle finished = cycle_;
  cycle_ = Cycle::None;
  wel_ = 0;
  if (finished == Cycle::StatusRegister) {
    protect_ = cycleStatus_ & kStatusBlockProtect;
    return;
  }
  // A page set larger than the part's reaches into its permanent block
  // from outside: those bytes stay the factory's all the same.
  for (std::size_t i = 0; i < cycleData_.size(); ++i)
    if (cycleData_[i] >= 0 && !Permanent(cyclePage_ + i))
      memory_[cyclePage_ + i] = static_cast<std::uint8_t>(cycleData_[i]);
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
    case Phase::Opcode: {
      std::size_t addressHigh = 0;
      opcode_ = Decode(mosi, addressHigh);
      if (Busy() && opcode_ != kRdsr) {
        phase_ = Phase::Ignored;
        return kUndriven;
      }
      // Shifted up with the address bytes, address bit 8 lands above them.
      address_ = addressHigh;
      addressLeft_ = model_.addressBytes;
      switch (opcode_) {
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
    }
    case Phase::Address: {
      address_ = (address_ << 8) | mosi;
      if (--addressLeft_ > 0) return kUndriven;
      // Bits above the array are "don't care" on every chip of the family.
      const std::size_t address = address_ & (memory_.size() - 1);
      if (opcode_ == kRead) {
        address_ = address;
        phase_ = Phase::ReadData;
      } else {
        address_ = address & ~(pageSize_ - 1);
        offset_ = address & (pageSize_ - 1);
        latch_.assign(pageSize_, -1);
        phase_ = Phase::WriteData;
      }
      return kUndriven;
    }
    case Phase::ReadData: {
      const std::uint8_t out = memory_[address_];
      address_ = (address_ + 1) & (memory_.size() - 1);
      return out;
    }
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
      if (bytes_ == 1) wel_ = opcode_ == kWren ? kStatusWel : 0;
      break;
    case Phase::WriteData:
      if (bytes_ > static_cast<std::size_t>(1 + model_.addressBytes) && !Protected(address_)) {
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
