#include "avrbench/firmware_bench.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

extern "C" {
#include <avr_ioport.h>
#include <avr_spi.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_interrupts.h>
#include <sim_io.h>
#include <sim_regbit.h>
}

namespace avrbench {
namespace {

avr_uart_t* Uart(void* p) { return static_cast<avr_uart_t*>(p); }
avr_spi_t* Spi(void* p) { return static_cast<avr_spi_t*>(p); }

// The IO module of `kind` ("uart", "spi") named `name`, or null.
avr_io_t* FindIo(avr_t* avr, const char* kind) {
  for (avr_io_t* io = avr->io_port; io != nullptr; io = io->next)
    if (io->kind != nullptr && std::strcmp(io->kind, kind) == 0) return io;
  return nullptr;
}

// F_CPU over SCK, from SPR1:SPR0 in SPCR and SPI2X in SPSR.
unsigned SpiDivider(const avr_t* avr, const avr_spi_t* spi) {
  static constexpr unsigned kDivider[4] = {4, 16, 64, 128};
  const unsigned spr = avr->data[spi->r_spcr] & 0x03;
  const bool doubled = (avr->data[spi->r_spsr] & 0x01) != 0;
  return kDivider[spr] / (doubled ? 2u : 1u);
}

// simavr's own messages would fill the test logs; failures are ours to report.
void QuietLogger(avr_t*, const int, const char*, va_list) {}

}  // namespace

FirmwareBench::FirmwareBench(const BenchConfig& config) : config_(config), chip_(*this) {
  // The ELF reader's structure is allocated by size, as the library was
  // built; it owns the memory it hands back in it.
  elf_firmware_t* fw = static_cast<elf_firmware_t*>(std::calloc(1, sizeof(elf_firmware_t)));
  if (fw == nullptr) {
    error_ = "out of memory";
    return;
  }
  avr_global_logger_set(QuietLogger);
  const std::string path = config_.firmware.string();
  if (elf_read_firmware(path.c_str(), fw) != 0 || fw->flash == nullptr) {
    error_ = "cannot read the firmware image " + path;
    std::free(fw->flash);
    std::free(fw->eeprom);
    std::free(fw);
    return;
  }
  std::snprintf(fw->mmcu, sizeof fw->mmcu, "%s", "atmega328p");
  fw->frequency = config_.clockHz;
  avr_t* avr = avr_make_mcu_by_name(fw->mmcu);
  if (avr == nullptr || avr_init(avr) != 0) {
    error_ = "simavr has no ATmega328P";
    std::free(fw->flash);
    std::free(fw->eeprom);
    std::free(fw);
    return;
  }
  avr->log = LOG_NONE;
  avr_load_firmware(avr, fw);
  avr->frequency = config_.clockHz;
  std::free(fw->flash);
  std::free(fw->eeprom);
#if ELF_SYMBOLS
  for (std::uint32_t i = 0; i < fw->symbolcount; ++i) std::free(fw->symbol[i]);
  std::free(fw->symbol);
#endif
  std::free(fw);

  uart_ = FindIo(avr, "uart");
  spi_ = FindIo(avr, "spi");
  if (uart_ == nullptr || spi_ == nullptr) {
    error_ = "simavr's ATmega328P lacks its UART or SPI";
    avr_terminate(avr);
    return;
  }
  avr_ = avr;

  // No poll sleep (it would sleep in real time on every poll of RXC) and no
  // console echo of what the firmware sends.
  std::uint32_t flags = 0;
  avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);

  uartIrq_ = Uart(uart_)->io.irq;
  avr_irq_register_notify(uartIrq_ + UART_IRQ_OUTPUT, &FirmwareBench::OnUartOutput, this);
  spiIrq_ = Spi(spi_)->io.irq;
  avr_irq_register_notify(spiIrq_ + SPI_IRQ_OUTPUT, &FirmwareBench::OnSpiOutput, this);
  // These run after simavr's own handlers of the same registers.
  avr_uart_t* u = Uart(uart_);
  for (avr_io_addr_t reg : {static_cast<avr_io_addr_t>(u->ubrrl.reg), static_cast<avr_io_addr_t>(u->ubrrh.reg), u->r_ucsra, u->r_ucsrb, u->r_ucsrc})
    avr_register_io_write(avr_, reg, &FirmwareBench::OnUartSetup, this);
  avr_register_io_write(avr_, Spi(spi_)->r_spdr, &FirmwareBench::OnSpdrWrite, this);

  pd2Irq_ = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('D'), IOPORT_IRQ_PIN2);
  avr_raise_irq(pd2Irq_, 1);  // DTR# deasserted
  avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('B'), IOPORT_IRQ_PIN2),
                          &FirmwareBench::OnChipSelectPin, this);

  hostRx_.SetBitTime(LineBitCycles());
  avrRx_.SetBitTime(LineBitCycles());
  // Power-up: the firmware sets up its UART and SPI within microseconds,
  // every instruction of it run.
  RunUntil(ToCycles(std::chrono::milliseconds(1)));
  booted_ = true;
}

FirmwareBench::~FirmwareBench() {
  if (avr_ != nullptr) avr_terminate(avr_);
}

std::uint64_t FirmwareBench::Cycle() const { return avr_ != nullptr ? avr_->cycle : 0; }

double FirmwareBench::LineBitCycles() const {
  return static_cast<double>(config_.clockHz) / static_cast<double>(config_.lineBaud);
}

double FirmwareBench::FirmwareBitCycles() const {
  avr_uart_t* u = Uart(uart_);
  const unsigned ubrr = (static_cast<unsigned>(avr_->data[u->ubrrh.reg] & 0x0F) << 8) | avr_->data[u->ubrrl.reg];
  const unsigned perBit = avr_regbit_get(avr_, u->u2x) ? 8u : 16u;
  return static_cast<double>((ubrr + 1) * perBit);
}

double FirmwareBench::FirmwareBaud() const {
  if (avr_ == nullptr) return 0;
  return static_cast<double>(config_.clockHz) / FirmwareBitCycles();
}

std::uint32_t FirmwareBench::FirmwareSpiHz() const {
  if (avr_ == nullptr) return 0;
  return config_.clockHz / SpiDivider(avr_, Spi(spi_));
}

serial::Clock::Duration FirmwareBench::Now() {
  const long double ns = static_cast<long double>(Cycle()) * 1e9L / static_cast<long double>(config_.clockHz);
  return Duration(static_cast<Duration::rep>(ns));
}

std::uint64_t FirmwareBench::ToCycles(Duration d) const {
  const long double c = static_cast<long double>(d.count()) * static_cast<long double>(config_.clockHz) / 1e9L;
  return static_cast<std::uint64_t>(std::ceil(c));
}

void FirmwareBench::SleepFor(Duration d) {
  if (avr_ == nullptr) return;
  RunUntil(avr_->cycle + ToCycles(d));
}

unsigned FirmwareBench::FifoCount() const {
  const uart_fifo_t& f = Uart(uart_)->input;
  return static_cast<unsigned>((f.write - f.read) & (uart_fifo_fifo_size - 1));
}

void FirmwareBench::PushToUart(std::uint8_t byte) {
  avr_uart_t* u = Uart(uart_);
  if (!avr_regbit_get(avr_, u->rxen)) return;  // a receiver that is off hears nothing
  avr_raise_irq(uartIrq_ + UART_IRQ_INPUT, byte);
  ++pushed_;
  // The byte is complete now (its stop bit was sampled), so receive-complete
  // rises now, not a frame later; and simavr's guard against reading faster
  // than the line starts over, the real depth being kept here instead.
  u->rx_cnt = 0;
  u->rxc_raise_time = avr_->cycle;
  avr_raise_interrupt(avr_, &u->rxc);
}

void FirmwareBench::HandleDue() {
  const double now = static_cast<double>(avr_->cycle);
  // A start bit while the shift register still holds a byte that found the
  // buffer full: that byte is lost, as DOR0 would say.
  if (shiftHeld_ && FifoCount() < 2) {
    const std::uint8_t b = *shiftHeld_;
    shiftHeld_.reset();
    PushToUart(b);
  }
  if (shiftHeld_) {
    const double edge = toAvr_.NextFallingEdge(avrRx_.SearchFrom());
    if (edge <= now) {
      shiftHeld_.reset();
      ++overruns_;
    }
  }
  if (now >= avrRxDue_) {
    for (const Received& r : avrRx_.Poll(toAvr_, now)) {
      if (r.framingError) ++framingErrors_;
      if (shiftHeld_) {
        shiftHeld_.reset();
        ++overruns_;
      }
      if (FifoCount() < 2)
        PushToUart(r.byte);
      else
        shiftHeld_ = r.byte;
    }
    toAvr_.Forget(avrRx_.SearchFrom());
    avrRxDue_ = avrRx_.Due(toAvr_);
  }
  if (now >= hostRxDue_) {
    for (const Received& r : hostRx_.Poll(fromAvr_, now)) {
      // A terminal in raw mode without IGNPAR or PARMRK reads a byte with a
      // framing error as 0x00.
      hostQueue_.push_back(HostByte{r.framingError ? std::uint8_t{0} : r.byte, r.at});
    }
    fromAvr_.Forget(hostRx_.SearchFrom());
    hostRxDue_ = hostRx_.Due(fromAvr_);
  }
}

bool FirmwareBench::Quiet() const {
  // Nothing can happen but the firmware polling for a byte: every byte it
  // took has gone back out, no transfer or UART timer is running, and (PD2
  // wiring) CS# already follows DTR#.
  if (config_.wiring == Wiring::InBand) return false;
  if (!booted_ || pushed_ != echoed_ || shiftHeld_ || spiBusy_ || FifoCount() != 0) return false;
  if (avr_->cycle_timers.timer != nullptr) return false;
  if (config_.wiring == Wiring::Pd2 && pb2High_ == dtr_) return false;
  return true;
}

void FirmwareBench::RunUntil(std::uint64_t cycle) {
  if (avr_ == nullptr) return;
  while (avr_->cycle < cycle) {
    HandleDue();
    if (hostQueue_.size() >= hostWant_) break;
    double next = std::min({static_cast<double>(cycle), avrRxDue_, hostRxDue_});
    if (shiftHeld_) next = std::min(next, toAvr_.NextFallingEdge(avrRx_.SearchFrom()));
    const auto stop = static_cast<std::uint64_t>(std::ceil(std::max(next, static_cast<double>(avr_->cycle))));
    if (stop > avr_->cycle && Quiet()) {
      // The firmware would only spin in its loop until then: skip the spinning.
      avr_->cycle = stop;
      continue;
    }
    const int state = avr_run(avr_);
    if (state == cpu_Done || state == cpu_Crashed) {
      error_ = "the firmware stopped";
      avr_->cycle = std::max<std::uint64_t>(avr_->cycle, cycle);
    }
  }
  HandleDue();
}

void FirmwareBench::Settle() {
  // Every byte written so far: on the line, through the UART, over SPI, and
  // its answer back on the host's side. Bounded, for firmware that drops bytes.
  const double frame = kFrameBits * std::max(LineBitCycles(), FirmwareBitCycles());
  const auto bound = static_cast<std::uint64_t>(std::max(toAvr_.IdleFrom(), static_cast<double>(avr_->cycle)) +
                                                8 * frame + static_cast<double>(ToCycles(std::chrono::milliseconds(1))));
  const auto done = [this] {
    const double now = static_cast<double>(avr_->cycle);
    return toAvr_.IdleFrom() <= now && avrRxDue_ == kNever && !shiftHeld_ && FifoCount() == 0 &&
           pushed_ == echoed_ && !spiBusy_ && fromAvr_.IdleFrom() <= now && hostRxDue_ == kNever;
  };
  const auto step = static_cast<std::uint64_t>(std::max(1.0, FirmwareBitCycles()));
  while (!done() && avr_->cycle < bound) RunUntil(std::min(bound, avr_->cycle + step));
}

void FirmwareBench::ApplyChipSelect(bool selected) {
  if (!chipPresent_) return;
  if (selected && !chip_.Selected()) chip_.Select();
  if (!selected && chip_.Selected()) chip_.Deselect(!spiBusy_);
}

void FirmwareBench::HostSetDtr(bool on) {
  if (avr_ == nullptr) return;
  if (on && !dtr_) ++selections_;
  dtr_ = on;
  if (config_.wiring == Wiring::InBand) return;  // DTR# reaches nothing
  Settle();
  if (config_.wiring == Wiring::Direct)
    ApplyChipSelect(on);
  else
    FollowDtrOnPd2(on);
}

void FirmwareBench::FollowDtrOnPd2(bool on) {
  avr_raise_irq(pd2Irq_, on ? 0 : 1);  // DTR# is active low
  // A host's next DTR change comes a USB round trip later at the soonest,
  // and the firmware copies PD2 within a pass of its loop: give it that pass,
  // or a change and its undoing at the same instant would go unseen.
  const std::uint64_t bound = avr_->cycle + ToCycles(std::chrono::microseconds(100));
  while (pb2High_ == on && avr_->cycle < bound) RunUntil(avr_->cycle + 1);
}

void FirmwareBench::HostWrite(const std::uint8_t* data, std::size_t n) {
  if (avr_ == nullptr) return;
  const double now = static_cast<double>(avr_->cycle);
  for (std::size_t i = 0; i < n; ++i) toAvr_.Send(data[i], now, LineBitCycles());
  hostSent_ += n;
  avrRxDue_ = avrRx_.Due(toAvr_);
}

serial::ReadResult FirmwareBench::HostRead(std::uint8_t* data, std::size_t n, Duration bound) {
  serial::ReadResult result;
  result.status = serial::ReadResult::Status::Ok;
  if (avr_ == nullptr) {
    result.status = serial::ReadResult::Status::Failed;
    result.systemCode = EIO;
    return result;
  }
  const std::uint64_t deadline = avr_->cycle + ToCycles(bound);
  for (;;) {
    while (result.got < n && !hostQueue_.empty()) {
      data[result.got++] = hostQueue_.front().byte;
      hostQueue_.pop_front();
    }
    if (result.got == n) return result;
    if (avr_->cycle >= deadline) break;
    hostWant_ = n - result.got;
    RunUntil(deadline);
    hostWant_ = kNoWant;
  }
  result.status = serial::ReadResult::Status::Timeout;
  return result;
}

std::size_t FirmwareBench::HostPending() { return hostQueue_.size(); }

void FirmwareBench::HostDiscard() { hostQueue_.clear(); }

void FirmwareBench::OnUartOutput(avr_irq_t*, std::uint32_t value, void* param) {
  auto* self = static_cast<FirmwareBench*>(param);
  ++self->echoed_;
  const double now = static_cast<double>(self->avr_->cycle);
  self->fromAvr_.Send(static_cast<std::uint8_t>(value), now, self->FirmwareBitCycles());
  self->hostRxDue_ = self->hostRx_.Due(self->fromAvr_);
}

void FirmwareBench::OnSpiOutput(avr_irq_t*, std::uint32_t value, void* param) {
  auto* self = static_cast<FirmwareBench*>(param);
  self->spiBusy_ = false;
  ++self->spiTransfers_;
  std::uint8_t miso = sim::Eeprom::kUndriven;  // the pull-up on MISO
  if (self->chipPresent_ && self->chip_.Selected()) miso = self->chip_.Shift(static_cast<std::uint8_t>(value));
  // The answer must be in SPDR before the firmware, which sees SPIF already,
  // reads it: raised from inside this hook.
  avr_raise_irq(self->spiIrq_ + SPI_IRQ_INPUT, miso);
}

void FirmwareBench::OnChipSelectPin(avr_irq_t*, std::uint32_t value, void* param) {
  auto* self = static_cast<FirmwareBench*>(param);
  const bool high = (value & 1) != 0;
  if (high == self->pb2High_) return;
  self->pb2High_ = high;
  if (self->config_.wiring != Wiring::Direct) self->ApplyChipSelect(!high);
}

void FirmwareBench::OnUartSetup(avr_t*, std::uint16_t, std::uint8_t, void* param) {
  auto* self = static_cast<FirmwareBench*>(param);
  // simavr counts a parity bit in every frame; 8N1 has 10 bits.
  const double bit = self->FirmwareBitCycles();
  Uart(self->uart_)->cycles_per_byte = static_cast<avr_cycle_count_t>(std::lround(bit * kFrameBits));
  self->avrRx_.SetBitTime(bit);
  self->avrRxDue_ = self->avrRx_.Due(self->toAvr_);
}

void FirmwareBench::OnSpdrWrite(avr_t* avr, std::uint16_t, std::uint8_t, void* param) {
  auto* self = static_cast<FirmwareBench*>(param);
  avr_spi_t* spi = Spi(self->spi_);
  if (!avr_regbit_get(avr, spi->spe) || !avr_regbit_get(avr, spi->mstr)) return;
  self->spiBusy_ = true;
  // simavr ends the transfer 100 us after this write whatever SCK is; a real
  // one takes 8 SCK periods. Its timer is found by its parameter.
  const avr_cycle_count_t cycles = 8u * SpiDivider(avr, spi);
  for (avr_cycle_timer_slot_p slot = avr->cycle_timers.timer; slot != nullptr; slot = slot->next) {
    if (slot->param != spi) continue;
    const avr_cycle_timer_t timer = slot->timer;
    avr_cycle_timer_cancel(avr, timer, spi);
    avr_cycle_timer_register(avr, cycles, timer, spi);
    break;
  }
}

namespace {

class BenchPort final : public serial::Port {
 public:
  explicit BenchPort(FirmwareBench& bench, bool& open) : bench_(bench), open_(open) { open_ = true; }
  ~BenchPort() override {
    bench_.HostSetDtr(false);
    open_ = false;
  }
  bool SetDtr(bool on) override {
    bench_.HostSetDtr(on);
    return true;
  }
  bool Write(const std::uint8_t* data, std::size_t n) override {
    bench_.HostWrite(data, n);
    return true;
  }
  serial::ReadResult Read(std::uint8_t* data, std::size_t n, std::chrono::milliseconds bound) override {
    return bench_.HostRead(data, n, bound);
  }
  // Neither runs the emulation: they see only what a read's run of it
  // decoded already, so a drain is bounded whatever the firmware does.
  bool DiscardInput() override {
    bench_.HostDiscard();
    return true;
  }
  std::size_t PendingInput() override { return bench_.HostPending(); }
  int LastSystemCode() const override { return 0; }

 private:
  FirmwareBench& bench_;
  bool& open_;
};

}  // namespace

std::unique_ptr<serial::Port> OpenBenchPort(FirmwareBench& bench, serial::OpenError* error) {
  serial::OpenError local;
  serial::OpenError& why = error != nullptr ? *error : local;
  why = serial::OpenError{};
  why.device = "bench:" + bench.Config().firmware.filename().string();
  if (!bench.Ok()) {
    why.kind = serial::OpenError::Kind::NotFound;
    why.message = bench.Error();
    return nullptr;
  }
  if (bench.portOpen_) {
    why.kind = serial::OpenError::Kind::Busy;
    return nullptr;
  }
  // A port opened afresh has an empty input queue, as a real one flushed at open.
  bench.HostDiscard();
  return std::make_unique<BenchPort>(bench, bench.portOpen_);
}

std::filesystem::path FirmwareDir() {
#ifdef EEP25_FIRMWARE_DIR
  return EEP25_FIRMWARE_DIR;
#else
  return {};
#endif
}

std::filesystem::path FirmwareImage(const std::string& name) {
  const std::filesystem::path dir = FirmwareDir();
  if (dir.empty()) return {};
  std::error_code ec;
  for (const std::filesystem::path& image : {dir / (name + ".elf"), dir / EEP25_FIRMWARE_TEST_FOLDER / (name + ".elf")})
    if (std::filesystem::is_regular_file(image, ec)) return image;
  return {};
}

}  // namespace avrbench
