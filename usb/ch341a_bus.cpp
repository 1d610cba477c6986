#include "usb/ch341a_bus.h"

#include <algorithm>

#include "text/decimal.h"
#include "usb/ch341a_stream.h"

namespace usb {

// Kept together so that the transfers the library does not give back can be
// kept alive as a whole.
struct Batch {
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> buffers;
  std::vector<std::unique_ptr<BulkTransfer>> transfers;

  BulkTransfer& Add(unsigned char endpoint, std::vector<std::uint8_t> bytes, int length) {
    buffers.push_back(std::make_unique<std::vector<std::uint8_t>>(std::move(bytes)));
    auto transfer = std::make_unique<BulkTransfer>();
    transfer->endpoint = endpoint;
    transfer->buffer = buffers.back()->data();
    transfer->length = length;
    transfers.push_back(std::move(transfer));
    return *transfers.back();
  }
};

namespace {

using Clock = serial::Clock;

bool Pending(const Batch& batch, std::size_t submitted) {
  for (std::size_t i = 0; i < submitted; ++i)
    if (batch.transfers[i]->status == TransferStatus::Pending) return true;
  return false;
}

// Submits every transfer of the batch in order and waits for them within
// `bound`. Returns how many were submitted (all, or up to the first the
// library refused, whose Status goes to *refused). What is still pending
// after the bound is cancelled and waited for within kCancelBound.
std::size_t RunBatch(Device& device, Batch& batch, Clock& clock, std::chrono::milliseconds bound, Status* refused) {
  *refused = Status::Ok;
  std::size_t submitted = 0;
  for (; submitted < batch.transfers.size(); ++submitted) {
    const Status status = device.Submit(*batch.transfers[submitted]);
    if (status != Status::Ok) {
      *refused = status;
      break;
    }
  }
  const auto wait = [&](std::chrono::milliseconds limit) {
    const Clock::Duration deadline = clock.Now() + limit;
    while (Pending(batch, submitted)) {
      const Clock::Duration now = clock.Now();
      if (now >= deadline) break;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      const Status status = device.HandleEvents(left);
      if (status != Status::Ok && status != Status::Timeout && status != Status::Interrupted) break;
    }
  };
  wait(bound);
  if (Pending(batch, submitted)) {
    for (std::size_t i = 0; i < submitted; ++i)
      if (batch.transfers[i]->status == TransferStatus::Pending) device.Cancel(*batch.transfers[i]);
    wait(kCancelBound);
  }
  return submitted;
}

}  // namespace

std::optional<Ch341aSelector> ParseCh341aSelector(std::string_view selector) {
  if (selector.empty()) return Ch341aSelector{};
  const std::size_t dash = selector.find('-');
  if (dash == std::string_view::npos) {
    const std::optional<unsigned> index = text::ParseDecimal<unsigned>(selector, 0, kCh341aMaxIndex);
    if (!index) return std::nullopt;
    Ch341aSelector wanted;
    wanted.first = false;
    wanted.index = index;
    return wanted;
  }
  const std::optional<int> bus = text::ParseDecimal<int>(selector.substr(0, dash), 1, 255);
  const std::optional<int> address = text::ParseDecimal<int>(selector.substr(dash + 1), 1, 127);
  if (!bus || !address) return std::nullopt;
  return Ch341aSelector{false, *bus, *address, std::nullopt};
}

namespace {

// Sends `packets` as bulk OUT transfers, each its own, all queued at once,
// and waits for them within `bound`: the commands without an answer
// (opening and closing). A batch the library did not give back goes to
// `stranded`.
Status SendPackets(Device& device, const std::vector<ch341a::Packet>& packets, Clock& clock,
                   std::chrono::milliseconds bound, std::vector<std::unique_ptr<Batch>>& stranded) {
  auto batch = std::make_unique<Batch>();
  for (const auto& packet : packets) batch->Add(ch341a::kEndpointOut, packet, static_cast<int>(packet.size()));
  Status refused = Status::Ok;
  const std::size_t submitted = RunBatch(device, *batch, clock, bound, &refused);
  Status result = refused;
  for (std::size_t i = 0; i < submitted && result == Status::Ok; ++i) {
    const BulkTransfer& transfer = *batch->transfers[i];
    if (transfer.status == TransferStatus::NoDevice)
      result = Status::NoDevice;
    else if (transfer.status == TransferStatus::Pending)
      result = Status::Timeout;
    else if (transfer.status != TransferStatus::Completed || transfer.actual != transfer.length)
      result = Status::Io;
  }
  if (Pending(*batch, submitted)) stranded.push_back(std::move(batch));
  return result;
}

}  // namespace

Ch341aBus::Ch341aBus(std::unique_ptr<Device> device, serial::Clock& clock, bool reattach)
    : device_(std::move(device)), clock_(clock), reattach_(reattach) {}

Ch341aBus::~Ch341aBus() {
  if (device_ == nullptr) return;
  // Let go of the clip's lines first; a programmer already gone answers
  // nothing, which is no reason to wait longer than the bound.
  SendPackets(*device_, {ch341a::ClosePacket()}, clock_, kCancelBound, stranded_);
  device_->ReleaseInterface(ch341a::kInterface);
  if (reattach_) device_->AttachKernelDriver(ch341a::kInterface);
  // Transfers the library kept are never freed before the device is closed.
  device_.reset();
}

LinkResult Ch341aBus::Exchange(std::uint8_t* frame, int length, LinkFailure& failure) {
  return Transact(std::span<std::uint8_t>(frame, static_cast<std::size_t>(length)), failure);
}

LinkResult Ch341aBus::Transact(std::span<std::uint8_t> frame, LinkFailure& failure) {
  const std::span<std::uint8_t> frames[] = {frame};
  return TransactAll(frames, failure);
}

LinkResult Ch341aBus::TransactAll(std::span<const std::span<std::uint8_t>> frames, LinkFailure& failure) {
  int length = 0;
  for (const std::span<std::uint8_t> f : frames) {
    if (f.empty() || f.size() > static_cast<std::size_t>(kCh341aMaxTransaction)) {
      failure.expected = static_cast<int>(f.size());
      return device_ == nullptr ? LinkResult::NotOpen : LinkResult::WriteFailed;
    }
    length += static_cast<int>(f.size());
  }
  failure.expected = length;
  if (device_ == nullptr) return LinkResult::NotOpen;
  if (length < 1) return LinkResult::WriteFailed;

  auto owned = std::make_unique<Batch>();
  Batch& batch = *owned;
  std::vector<int> answers;
  for (const std::span<std::uint8_t> f : frames) {
    for (const ch341a::Packet& packet : ch341a::TransactionPackets(f))
      batch.Add(ch341a::kEndpointOut, packet, static_cast<int>(packet.size()));
    const std::vector<int> sizes = ch341a::AnswerSizes(static_cast<int>(f.size()));
    answers.insert(answers.end(), sizes.begin(), sizes.end());
  }
  const std::size_t outs = batch.transfers.size();
  // Where each answer byte goes: the frames one after another.
  const auto at = [&frames](int index) -> std::uint8_t& {
    for (const std::span<std::uint8_t> f : frames) {
      if (index < static_cast<int>(f.size())) return f[static_cast<std::size_t>(index)];
      index -= static_cast<int>(f.size());
    }
    return frames.back().back();  // not reached: every index lies in a frame
  };
  // Room for a whole packet, so that an answer longer than its SPI packet
  // shows as such instead of as an overflow of the library.
  for (std::size_t i = 0; i < answers.size(); ++i)
    batch.Add(ch341a::kEndpointIn, std::vector<std::uint8_t>(ch341a::kPacket), ch341a::kPacket);

  Status refused = Status::Ok;
  const std::size_t submitted = RunBatch(*device_, batch, clock_, kCh341aBound, &refused);

  // The answers, in order, as far as they are whole.
  int received = 0;
  bool shortAnswer = false;
  bool surplus = false;
  bool gone = refused == Status::NoDevice;
  bool inFailed = false;
  bool outFailed = submitted < outs;
  for (std::size_t i = 0; i < submitted; ++i) {
    const BulkTransfer& transfer = *batch.transfers[i];
    if (transfer.status == TransferStatus::NoDevice) gone = true;
    const bool in = i >= outs;
    if (!in) {
      if (transfer.status != TransferStatus::Completed || transfer.actual != transfer.length) outFailed = true;
      continue;
    }
    if (shortAnswer || surplus) continue;
    const int want = answers[i - outs];
    if (transfer.status != TransferStatus::Completed) {
      if (transfer.status != TransferStatus::Cancelled && transfer.status != TransferStatus::TimedOut &&
          transfer.status != TransferStatus::Pending)
        inFailed = true;
      // Whatever part of this answer came is still the chip's.
      const int got = std::min(transfer.actual, want);
      for (int k = 0; k < got; ++k) at(received + k) = ch341a::Reverse(transfer.buffer[k]);
      received += got;
      shortAnswer = true;
      continue;
    }
    const int got = std::min(transfer.actual, want);
    for (int k = 0; k < got; ++k) at(received + k) = ch341a::Reverse(transfer.buffer[k]);
    received += got;
    if (transfer.actual > want) surplus = true;
    if (transfer.actual < want) shortAnswer = true;
  }
  // A transfer still pending here is the library's: keep its memory.
  if (Pending(batch, submitted)) stranded_.push_back(std::move(owned));

  failure.received = received;
  if (gone) {
    failure.fault.what = serial::PortFault::What::DeviceGone;
    return outFailed && received == 0 ? LinkResult::WriteFailed : LinkResult::ReadFailed;
  }
  if (outFailed) return LinkResult::WriteFailed;
  if (inFailed) return LinkResult::ReadFailed;
  if (surplus) return LinkResult::SurplusReply;
  if (received == length && !shortAnswer) return LinkResult::Ok;
  failure.fault.what = serial::PortFault::What::DeviceNoAnswer;
  return received == 0 ? LinkResult::NoReply : LinkResult::ShortReply;
}

std::optional<LinkResult> Ch341aBus::StreamWriteCycles(std::span<const Transaction> writes,
                                                       std::chrono::milliseconds bound, const CycleDone& done,
                                                       std::size_t* sent) {
  if (sent != nullptr) *sent = 0;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const Transaction& w = writes[i];
    if (const std::optional<LinkResult> refused = RefusedBeforeSending(w)) return *refused;
    std::uint8_t wren[] = {0x06};
    const std::span<std::uint8_t> frames[] = {wren, {w.frame, static_cast<std::size_t>(w.length)}};
    LinkFailure failure;
    // Counted as sent from here on: a list that fails may have reached the
    // chip.
    if (sent != nullptr) *sent = i + 1;
    const serial::Clock::Duration began = clock_.Now();
    if (const LinkResult r = TransactAll(frames, failure); r != LinkResult::Ok) return Failed(r, failure);
    // RDSR at once, then at most once a millisecond, until the cycle ends.
    for (;;) {
      const serial::Clock::Duration poll = clock_.Now();
      std::uint8_t rdsr[] = {0x05, 0xFF};
      LinkFailure pollFailure;
      if (const LinkResult r = Transact(rdsr, pollFailure); r != LinkResult::Ok) return Failed(r, pollFailure);
      if ((rdsr[1] & 0x01) == 0) break;
      if (clock_.Now() - began >= bound) return Failed(LinkResult::ChipBusy, LinkFailure{LinkResult::ChipBusy, 0, 0, 0});
      if (const serial::Clock::Duration left = std::chrono::milliseconds(1) - (clock_.Now() - poll);
          left > serial::Clock::Duration::zero())
        clock_.SleepFor(left);
    }
    if (done) done(i);
  }
  return LinkResult::Ok;
}

namespace {

using Kind = serial::OpenError::Kind;
using What = serial::OpenCause::What;

std::unique_ptr<Ch341aBus> Refuse(serial::OpenError& why, Kind kind, What what = What::None) {
  why.kind = kind;
  why.cause.what = what;
  return nullptr;
}

// The kind of a library call's refusal; `otherwise` for the ones that have
// no kind of their own.
std::unique_ptr<Ch341aBus> RefuseFor(serial::OpenError& why, Status status, What otherwise) {
  switch (status) {
    case Status::Access:
      return Refuse(why, Kind::AccessDenied);
    case Status::NoDevice:
    case Status::NotFound:
      return Refuse(why, Kind::NotFound);
    case Status::Busy:
      return Refuse(why, Kind::Busy);
    default:
      return Refuse(why, otherwise == What::KernelDriver ? Kind::Busy : Kind::Other, otherwise);
  }
}

}  // namespace

std::unique_ptr<Ch341aBus> OpenCh341aBus(std::string_view selector, std::optional<std::uint32_t> spiHz,
                                         Library* library, serial::Clock& clock, serial::OpenError* error) {
  serial::OpenError local;
  serial::OpenError& why = error != nullptr ? *error : local;
  why.kind = Kind::None;
  why.backend = serial::Backend::Ch341a;
  why.cause = serial::OpenCause{};
  why.cause.item = std::string(selector);
  if (library == nullptr) return Refuse(why, Kind::BadName, What::NotAvailable);
  const std::optional<Ch341aSelector> wanted = ParseCh341aSelector(selector);
  if (!wanted) return Refuse(why, Kind::BadName, What::ProgrammerName);
  if (spiHz && *spiHz < kCh341aSpiHz) {
    why.cause.speed = *spiHz;
    why.cause.limit = kCh341aSpiHz;
    return Refuse(why, Kind::BadName, What::SpiClockRefused);
  }

  std::vector<DeviceInfo> devices;
  if (const Status listed = library->List(&devices); listed != Status::Ok)
    return RefuseFor(why, listed, What::SetupFailed);
  unsigned seen = 0;
  const auto match = std::find_if(devices.begin(), devices.end(), [&](const DeviceInfo& info) {
    if (info.vendor != ch341a::kVendorId || info.product != ch341a::kProductId) return false;
    if (wanted->index) return seen++ == *wanted->index;
    return wanted->first || (info.bus == wanted->bus && info.address == wanted->address);
  });
  if (match == devices.end()) return Refuse(why, Kind::NotFound);

  std::unique_ptr<Device> device;
  if (const Status opened = library->Open(match->bus, match->address, &device);
      opened != Status::Ok || device == nullptr) {
    // libusb lists every device but opens only those bound to a driver it
    // can use (on Windows: WinUSB); the others it calls not supported.
    if (opened == Status::NotSupported) return Refuse(why, Kind::Other, What::WrongDriver);
    return RefuseFor(why, opened == Status::Ok ? Status::Other : opened, What::SetupFailed);
  }

  bool reattach = false;
  bool active = false;
  if (device->KernelDriverActive(ch341a::kInterface, &active) == Status::Ok && active) {
    if (const Status detached = device->DetachKernelDriver(ch341a::kInterface); detached != Status::Ok)
      return RefuseFor(why, detached == Status::Busy ? Status::Other : detached, What::KernelDriver);
    reattach = true;
  }
  if (const Status claimed = device->ClaimInterface(ch341a::kInterface); claimed != Status::Ok) {
    if (reattach) device->AttachKernelDriver(ch341a::kInterface);
    return RefuseFor(why, claimed, What::SetupFailed);
  }
  std::vector<std::unique_ptr<Batch>> stranded;
  if (const Status prepared = SendPackets(*device, ch341a::OpenPackets(), clock, kCh341aBound, stranded);
      prepared != Status::Ok) {
    device->ReleaseInterface(ch341a::kInterface);
    if (reattach) device->AttachKernelDriver(ch341a::kInterface);
    // The library may still write into a batch it did not give back, even
    // after the device is closed: its few bytes are left to the program.
    for (auto& batch : stranded) batch.release();  // NOLINT: deliberately never freed
    return RefuseFor(why, prepared == Status::NoDevice ? Status::NoDevice : Status::Other, What::SetupFailed);
  }
  auto bus = std::make_unique<Ch341aBus>(std::move(device), clock, reattach);
  return bus;
}

}  // namespace usb
