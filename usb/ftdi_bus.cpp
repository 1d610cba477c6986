#include "usb/ftdi_bus.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "text/decimal.h"

namespace usb::ftdi {
namespace {

// The time `bytes` take on the wire at `hz`, rounded up to a millisecond.
serial::Clock::Duration WireTime(int bytes, std::uint32_t hz) {
  const std::uint64_t bits = 8ULL * static_cast<std::uint64_t>(bytes);
  return std::chrono::milliseconds((bits * 1000 + hz - 1) / hz);
}

serial::Clock::Duration ReplyBound(int bytes, std::uint32_t hz) { return kReplyMargin + WireTime(bytes, hz); }

OpenCause CauseOfOpen(int code) {
  switch (code) {
    case kNotFound:
      return OpenCause::NotFound;
    case kCannotOpen:
      return OpenCause::NoPermission;
    case kCannotClaim:
      return OpenCause::Busy;
    case kNoPermission:
      return OpenCause::DriverNotDetached;
    case kNoLibrary:
      return OpenCause::NoLibrary;
    case kLibraryTooOld:
      return OpenCause::LibraryTooOld;
    default:
      return OpenCause::OpenFailed;
  }
}

// One to four hexadecimal digits.
std::optional<std::uint16_t> ParseHexId(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    value = value * 16 + digit;
  }
  return static_cast<std::uint16_t>(value);
}

// Reads up to `length` bytes into `data` through `context`, until all came,
// a read failed, or `bound` passed on `clock`. Returns the bytes that came
// and, through *code, libftdi's failure (0 when none).
int ReadReply(Context& context, std::uint8_t* data, int length, serial::Clock::Duration bound, serial::Clock& clock,
              int* code) {
  *code = 0;
  const serial::Clock::Duration deadline = clock.Now() + bound;
  // An empty read lasts a latency period on a real chip; counting them bounds
  // the wait even when `clock` does not move while the library waits.
  const long long emptyLimit =
      std::chrono::duration_cast<std::chrono::milliseconds>(bound).count() / kLatencyMs + 1;
  long long empty = 0;
  int got = 0;
  while (got < length) {
    const int n = context.ReadData(data + got, length - got);
    if (n < 0) {
      *code = n;
      break;
    }
    if (n == 0) {
      if (++empty > emptyLimit || clock.Now() >= deadline) break;
      continue;
    }
    got += std::min(n, length - got);
  }
  return got;
}

}  // namespace

std::optional<FtdiSelector> ParseFtdiSelector(std::string_view selector) {
  FtdiSelector wanted;
  if (selector.empty()) return wanted;
  const std::size_t first = selector.find(':');
  if (first == std::string_view::npos) {
    if (selector.size() > kMaxSerial) return std::nullopt;
    for (const char c : selector)
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return std::nullopt;
    wanted.serial = std::string(selector);
    return wanted;
  }
  const std::string_view rest = selector.substr(first + 1);
  const std::size_t second = rest.find(':');
  const std::optional<std::uint16_t> vendor = ParseHexId(selector.substr(0, first));
  const std::optional<std::uint16_t> product = ParseHexId(rest.substr(0, second));
  if (!vendor || !product) return std::nullopt;
  wanted.vendor = *vendor;
  wanted.product = *product;
  if (second != std::string_view::npos) {
    const std::optional<unsigned> index = text::ParseDecimal<unsigned>(rest.substr(second + 1), 0, kMaxIndex);
    if (!index) return std::nullopt;
    wanted.index = *index;
  }
  return wanted;
}

FtdiBus::FtdiBus(std::unique_ptr<Context> context, const ClockSetting& clock, serial::Clock& waitClock)
    : context_(std::move(context)), sck_(clock), waitClock_(waitClock) {}

FtdiBus::~FtdiBus() {
  if (context_ != nullptr) context_->UsbClose();
}

LinkResult FtdiBus::Run(const std::vector<std::uint8_t>& batch, std::uint8_t* reply, int length, int clocked,
                        LinkFailure& failure) {
  if (context_ == nullptr) return LinkResult::NotOpen;
  if (stale_) {
    if (context_->PurgeReplies() < 0) {
      failure.fault.what = serial::PortFault::What::DeviceGone;
      return LinkResult::WriteFailed;
    }
    stale_ = false;
  }
  const int size = static_cast<int>(batch.size());
  const int written = context_->WriteData(batch.data(), size);
  if (written != size) {
    // ftdi_write_data sends all of it or fails; a device unplugged since the
    // last transaction ends here, with nothing clocked.
    if (written < 0) failure.fault.what = serial::PortFault::What::DeviceGone;
    return LinkResult::WriteFailed;
  }
  std::vector<std::uint8_t> got(static_cast<std::size_t>(length));
  int code = 0;
  const int n = ReadReply(*context_, got.data(), length, ReplyBound(clocked, sck_.hz), waitClock_, &code);
  std::copy_n(got.begin(), n, reply);
  if (n == length) return LinkResult::Ok;
  failure.received = n;
  stale_ = true;
  if (code != 0) {
    failure.fault.what = serial::PortFault::What::DeviceGone;
    return LinkResult::ReadFailed;
  }
  // The board's own failing: no serial line whose speed could be at fault.
  failure.fault.what = serial::PortFault::What::DeviceNoAnswer;
  return n == 0 ? LinkResult::NoReply : LinkResult::ShortReply;
}

LinkResult FtdiBus::Exchange(std::uint8_t* frame, int length, LinkFailure& failure) {
  const auto n = static_cast<std::size_t>(length);
  return Run(TransactionCommands({frame, n}), frame, length, length, failure);
}

std::optional<LinkResult> FtdiBus::StreamWriteCycles(std::span<const Transaction> writes,
                                                     std::chrono::milliseconds bound, const CycleDone& done,
                                                     std::size_t* sent) {
  if (sent != nullptr) *sent = 0;
  const std::uint32_t waitBytes = WaitBytes(kCycleWait, sck_.hz);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const Transaction& w = writes[i];
    if (const std::optional<LinkResult> refused = RefusedBeforeSending(w)) return *refused;
    LinkFailure failure{LinkResult::Ok, kPageWriteReply, 0, 0};
    const serial::Clock::Duration began = waitClock_.Now();
    std::uint8_t status = 0xFF;
    // Counted as sent from here on: a batch that fails may have reached
    // the chip.
    if (sent != nullptr) *sent = i + 1;
    const LinkResult r = Run(PageWriteCommands({w.frame, static_cast<std::size_t>(w.length)}, waitBytes), &status,
                             kPageWriteReply, w.length + 4 + static_cast<int>(waitBytes), failure);
    if (r != LinkResult::Ok) return Failed(r, failure);
    // A cycle longer than the wait: RDSR again, at most once a millisecond,
    // until the chip is ready or the bound has passed.
    while ((status & 0x01) != 0) {
      const serial::Clock::Duration poll = waitClock_.Now();
      if (poll - began >= bound) return Failed(LinkResult::ChipBusy, LinkFailure{LinkResult::ChipBusy, 0, 0, 0});
      std::uint8_t frame[] = {0x05, 0xFF};
      LinkFailure pollFailure{LinkResult::Ok, 2, 0, 0};
      if (const LinkResult p = Run(TransactionCommands(frame), frame, 2, 2, pollFailure); p != LinkResult::Ok)
        return Failed(p, pollFailure);
      status = frame[1];
      if (const serial::Clock::Duration left = std::chrono::milliseconds(1) - (waitClock_.Now() - poll);
          (status & 0x01) != 0 && left > serial::Clock::Duration::zero())
        waitClock_.SleepFor(left);
    }
    if (done) done(i);
  }
  return LinkResult::Ok;
}

FtdiOpened OpenFtdiBus(const FtdiSettings& settings, std::unique_ptr<Context> context, serial::Clock& waitClock) {
  FtdiOpened opened;
  OpenFailure& failure = opened.failure;
  failure.settings = settings;
  const auto fail = [&failure](OpenCause cause, int code = 0, SetupStep step = SetupStep::None) {
    failure.cause = cause;
    failure.libraryCode = code;
    failure.step = step;
  };
  const std::optional<ClockSetting> clock = ClockFor(settings.spiHz);
  if (!clock) {
    failure.requestedHz = settings.spiHz;
    fail(OpenCause::SpeedRefused);
    return opened;
  }
  if (context == nullptr) {
    fail(OpenCause::NoContext);
    return opened;
  }
  if (const int code = context->SetInterface(settings.channel); code < 0) {
    fail(OpenCause::BadInterface, code);
    return opened;
  }
  failure.library = context->LibraryName();
  if (const int code = settings.serial.empty() ? context->OpenIndex(settings.vendor, settings.product, settings.index)
                                               : context->OpenSerial(settings.serial);
      code < 0) {
    fail(CauseOfOpen(code), code);
    if (code == kLibraryTooOld) failure.function = context->MissingFunction();
    return opened;
  }
  // From here on the device is open and is closed again on any failure.
  const auto setupFailed = [&](OpenCause cause, int code, SetupStep step) {
    fail(cause, code, step);
    context->UsbClose();
    return std::move(opened);
  };
  if (const int code = context->UsbReset(); code < 0)
    return setupFailed(OpenCause::SetupFailed, code, SetupStep::Reset);
  if (const int code = context->SetLatencyTimer(kLatencyMs); code < 0)
    return setupFailed(OpenCause::SetupFailed, code, SetupStep::LatencyTimer);
  // The MPSSE starts afresh only from the reset mode.
  if (const int code = context->SetBitmode(0, kBitmodeReset); code < 0)
    return setupFailed(OpenCause::SetupFailed, code, SetupStep::BitmodeReset);
  if (const int code = context->SetBitmode(kOutputPins, kBitmodeMpsse); code < 0)
    return setupFailed(OpenCause::SetupFailed, code, SetupStep::BitmodeMpsse);
  // Whatever an earlier session left unread would answer the probe.
  if (const int code = context->PurgeReplies(); code < 0)
    return setupFailed(OpenCause::SetupFailed, code, SetupStep::Purge);

  const std::vector<std::uint8_t> sync = SyncCommands();
  if (const int code = context->WriteData(sync.data(), static_cast<int>(sync.size()));
      code != static_cast<int>(sync.size()))
    return setupFailed(OpenCause::SetupFailed, std::min(code, 0), SetupStep::Write);
  std::array<std::uint8_t, kSyncReplyLength> answer{};
  int code = 0;
  const int got = ReadReply(*context, answer.data(), kSyncReplyLength, kReplyMargin, waitClock, &code);
  if (code != 0) return setupFailed(OpenCause::SetupFailed, code, SetupStep::Read);
  if (!IsSyncReply(std::span<const std::uint8_t>(answer.data(), static_cast<std::size_t>(got))))
    return setupFailed(OpenCause::NoMpsse, 0, SetupStep::Read);

  const std::vector<std::uint8_t> setup = SetupCommands(*clock);
  if (const int sent = context->WriteData(setup.data(), static_cast<int>(setup.size()));
      sent != static_cast<int>(setup.size()))
    return setupFailed(OpenCause::SetupFailed, std::min(sent, 0), SetupStep::Write);

  opened.bus = std::make_unique<FtdiBus>(std::move(context), *clock, waitClock);
  return opened;
}

std::unique_ptr<FtdiBus> OpenFtdiBus(std::string_view selector, std::optional<std::uint32_t> spiHz,
                                     std::optional<Interface> channel, const ContextFactory& contexts,
                                     serial::Clock& clock, serial::OpenError* error) {
  using Kind = serial::OpenError::Kind;
  using What = serial::OpenCause::What;
  serial::OpenError local;
  serial::OpenError& why = error != nullptr ? *error : local;
  why.backend = serial::Backend::Ftdi;
  why.kind = Kind::None;
  why.cause = serial::OpenCause{};
  why.cause.item = std::string(selector);
  const auto refuse = [&why](Kind kind, What what, int code = 0) {
    why.kind = kind;
    why.cause.what = what;
    why.cause.libraryCode = code;
    return nullptr;
  };
  const std::optional<FtdiSelector> wanted = ParseFtdiSelector(selector);
  if (!wanted) return refuse(Kind::BadName, What::ProgrammerName);
  if (!contexts) return refuse(Kind::BadName, What::NotAvailable);
  // The FT232H has one MPSSE; libftdi would only say that the second
  // interface cannot be claimed, as if another program held it.
  if (channel == Interface::B && wanted->vendor == kVendorId && wanted->product == kFt232hProductId) {
    why.cause.option.assign(1, 'B');
    return refuse(Kind::BadName, What::NoSuchInterface);
  }

  FtdiSettings settings;
  settings.vendor = wanted->vendor;
  settings.product = wanted->product;
  settings.index = wanted->index;
  settings.serial = wanted->serial;
  settings.channel = channel.value_or(Interface::A);
  settings.spiHz = spiHz.value_or(kDefaultSckHz);
  FtdiOpened opened = OpenFtdiBus(settings, contexts(), clock);
  if (opened.bus != nullptr) return std::move(opened.bus);

  const OpenFailure& failure = opened.failure;
  why.cause.library = failure.library;
  switch (failure.cause) {
    case OpenCause::NoLibrary:
      return refuse(Kind::NotFound, What::NoDriver);
    case OpenCause::LibraryTooOld:
      why.cause.function = failure.function;
      return refuse(Kind::Other, What::DriverTooOld);
    case OpenCause::None:
    case OpenCause::NoContext:
    case OpenCause::BadInterface:
    case OpenCause::OpenFailed:
    case OpenCause::SetupFailed:
    case OpenCause::NoMpsse:
      return refuse(Kind::Other, What::SetupFailed, failure.libraryCode);
    case OpenCause::NotFound:
      return refuse(Kind::NotFound, What::None, failure.libraryCode);
    case OpenCause::NoPermission:
      return refuse(Kind::AccessDenied, What::None, failure.libraryCode);
    case OpenCause::Busy:
      return refuse(Kind::Busy, What::None, failure.libraryCode);
    case OpenCause::DriverNotDetached:
      return refuse(Kind::Busy, What::KernelDriver, failure.libraryCode);
    case OpenCause::SpeedRefused:
      why.cause.speed = failure.requestedHz;
      why.cause.limit = failure.requestedHz < kSlowestSckHz ? kSlowestSckHz : kFastestSckHz;
      why.cause.slowest = kSlowestSckHz;
      why.cause.fastest = kFastestSckHz;
      return refuse(Kind::BadName, What::SpiClockRefused);
  }
  return refuse(Kind::Other, What::SetupFailed, failure.libraryCode);
}

}  // namespace usb::ftdi
