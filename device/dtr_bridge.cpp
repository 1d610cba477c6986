#include "device/dtr_bridge.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// What the first byte of every reply reads: the chip does not drive MISO
// while it takes in an instruction, and the bridge pulls it up.
constexpr std::uint8_t kUndrivenReply = 0xFF;

}  // namespace

DtrBridge::DtrBridge(std::unique_ptr<serial::Port> port, serial::Clock& clock, std::chrono::milliseconds replyBound)
    : port_(std::move(port)), clock_(clock), replyBound_(replyBound) {}

void DtrBridge::SetChipSelect(bool on) {
  if (port_ == nullptr) return;
  port_->SetDtr(on);
}

LinkResult DtrBridge::Exchange(std::uint8_t* frame, int length, LinkFailure& failure) {
  if (port_ == nullptr) return LinkResult::NotOpen;
  const auto n = static_cast<std::size_t>(length);
  // Whatever arrived since the last reply (noise, a late tail) belongs to no
  // frame. A port that cannot discard has lost its device, which the write
  // or the read below reports in its own words.
  port_->DiscardInput();
  SetChipSelect(true);
  if (!port_->Write(frame, n)) {
    failure.systemCode = port_->LastSystemCode();
    failure.fault = port_->LastFault();
    SetChipSelect(false);
    // Whatever the port knew of why (a lost connection, a file of the far
    // end's that it could not save) travels in the fault, for messages/.
    return LinkResult::WriteFailed;
  }
  const serial::ReadResult reply = port_->Read(frame, n, replyBound_);
  // Chip select drops only now: the bridge shifts the last byte back while
  // the chip is still selected, and a write cycle starts at this edge.
  SetChipSelect(false);
  if (reply.status == serial::ReadResult::Status::Ok && reply.got == n) {
    // Looked at without waiting: a byte already there is one the bridge
    // should not have sent, and it tells that the reply may be shifted too.
    const std::size_t surplus = port_->PendingInput();
    if (surplus == 0) return LinkResult::Ok;
    failure.received = static_cast<int>(n + std::min<std::size_t>(surplus, 4096));
    failure.notEcho = frame[0] != kUndrivenReply;
    if (failure.notEcho) {
      // What waits is read without waiting, for the message it may be.
      std::vector<std::uint8_t>& kept = failure.reply;
      kept.assign(frame, frame + std::min(n, kKeptReply));
      const std::size_t more = std::min(surplus, kKeptReply - kept.size());
      kept.resize(kept.size() + more);
      const serial::ReadResult rest = port_->Read(kept.data() + kept.size() - more, more, std::chrono::milliseconds(0));
      kept.resize(kept.size() - more + rest.got);
    }
    return LinkResult::SurplusReply;
  }

  failure.received = static_cast<int>(reply.got);
  failure.systemCode = reply.systemCode;
  if (reply.status == serial::ReadResult::Status::Failed) failure.fault = port_->LastFault();
  failure.notEcho = reply.got > 0 && frame[0] != kUndrivenReply;
  if (failure.notEcho) failure.reply.assign(frame, frame + std::min(reply.got, kKeptReply));
  if (reply.status == serial::ReadResult::Status::Failed) return LinkResult::ReadFailed;
  return reply.got == 0 ? LinkResult::NoReply : LinkResult::ShortReply;
}
