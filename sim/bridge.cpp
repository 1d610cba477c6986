#include "sim/bridge.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <system_error>

#include "chips/chip_table.h"
#include "chips/part_table.h"
#include "image/file_access.h"
#include "image/replacement_file.h"

namespace sim {
namespace {

namespace fs = std::filesystem;
using serial::OpenError;

OpenError::Kind KindOf(std::error_code ec) {
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return OpenError::Kind::NotFound;
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
      ec == std::errc::read_only_file_system)
    return OpenError::Kind::AccessDenied;
  return OpenError::Kind::Other;
}

// Replaces `file` as a whole (image/replacement_file.h), so that a reader (or
// a run that is killed half-way) sees either the old chip or the new one,
// never a mixture. When `lock` is given, it moves to the new file with the
// rename. With Placing::Create, `file` is made only when it is not there yet
// (std::errc::file_exists when another program made it first, which is left
// alone). The new file gets the old one's permission bits (a chip file the
// user made group-writable stays so). It is not flushed to the disk: the
// chip is saved after every write cycle, and a flush each time would make a
// whole-chip write wait for hundreds of them. The error is the system's own,
// so that a full disk says so rather than just "input/output error".
enum class Placing { Replace, Create };
std::error_code WriteWhole(const fs::path& file, std::span<const std::uint8_t> bytes, ChipFileLock* lock,
                           Placing placing = Placing::Replace) {
  image_file::ReplacementFile replacement;
  image_file::OutputFile& out = replacement.File();
  if (replacement.Create(file) != image_file::OutputFile::CreateResult::Created)
    return image_file::ErrorCodeOf(out.Error());
  if (image_file::KindOf(file) == image_file::Kind::Regular) out.TakeAttributesOf(file);
  if (!out.Write(reinterpret_cast<const char*>(bytes.data()), bytes.size()) || !out.Close())
    return image_file::ErrorCodeOf(out.Error());
  if (lock != nullptr) {
    int lockCode = 0;
    if (!lock->LockReplacement(replacement.Path(), &lockCode))
      return std::error_code(lockCode != 0 ? lockCode : EIO, std::system_category());
  }
  image_file::FileError error;
  image_file::RenameResult placed = image_file::RenameResult::Renamed;
  if (placing == Placing::Create)
    placed = replacement.PlaceNew(&error);
  else if (!replacement.Replace(&error))
    placed = image_file::RenameResult::Failed;
  if (placed != image_file::RenameResult::Renamed) {
    if (lock != nullptr) lock->ReplacementFailed();
    if (placed == image_file::RenameResult::Exists) return std::make_error_code(std::errc::file_exists);
    return image_file::ErrorCodeOf(error);
  }
  if (lock != nullptr) lock->ReplacementInPlace();
  return {};
}

}  // namespace

// The port through which the link reaches a bridge.
class BridgePort final : public serial::Port {
 public:
  BridgePort(Bridge& bridge, const AdapterSettings& adapter) : bridge_(bridge), adapter_(adapter) {
    // What came while no port was open is discarded, as every backend's open does.
    bridge_.line_.clear();
    bridge_.open_ = true;
    bridge_.selected_ = false;
    bridge_.chipSelected_ = false;
    bridge_.entryOpen_ = false;
    bridge_.persistFailed_ = false;
  }

  ~BridgePort() override {
    SetDtr(false);
    bridge_.open_ = false;
    bridge_.lock_.Release();
  }

  bool SetDtr(bool on) override {
    const Faults& faults = bridge_.faults_;
    if (faults.noReply || on == bridge_.selected_) return true;
    bridge_.selected_ = on;
    if (on) {
      bridge_.log_.push_back(Selection{true, {}, {}});
      if (bridge_.log_.size() > Bridge::kLogLimit) bridge_.log_.pop_front();
      bridge_.entryOpen_ = true;
    } else {
      bridge_.entryOpen_ = false;
    }
    if (on) {
      bool present = !faults.noChip && InSocket();
      // Put in since the last look: the chip of the file now.
      if (present && !inserted_ && !bridge_.file_.empty()) present = bridge_.Reinsert();
      if (!adapter_.socket.empty()) inserted_ = present;
      bridge_.chipSelected_ = present;
      if (bridge_.chipSelected_) bridge_.chip_.Select();
    } else if (bridge_.chipSelected_) {
      bridge_.chipSelected_ = false;
      bridge_.chip_.Deselect();
    }
    return true;
  }

  bool Write(const std::uint8_t* data, std::size_t n) override {
    const Faults& faults = bridge_.faults_;
    failedFile_.clear();
    if (faults.writeFails) {
      last_ = EIO;
      return false;
    }
    if (TakePersistFailure()) return false;
    if (faults.noReply) return true;

    std::vector<std::uint8_t> reply(n);
    Selection& entry = bridge_.Current();
    for (std::size_t i = 0; i < n; ++i) {
      if (faults.noChip)
        reply[i] = *faults.noChip;
      else
        reply[i] = bridge_.chipSelected_ ? bridge_.chip_.Shift(data[i]) : Eeprom::kUndriven;
    }
    entry.in.insert(entry.in.end(), data, data + n);
    entry.out.insert(entry.out.end(), reply.begin(), reply.end());
    // A write cycle that ended while these bytes went through has just been
    // saved; if that failed, this frame must not look like a success.
    if (TakePersistFailure()) return false;

    if (faults.flipOneIn != 0) {
      for (std::uint8_t& b : reply)
        if (bridge_.flips_() % faults.flipOneIn == 0) b ^= static_cast<std::uint8_t>(1u << (bridge_.flips_() % 8));
    }
    reply.resize(n - std::min(n, faults.lostReplyBytes));
    reply.insert(reply.end(), faults.extraReplyBytes, Eeprom::kUndriven);
    const serial::Clock::Duration now = bridge_.Clock().Now() + adapter_.latency;
    const std::size_t piece = faults.pieceSize == 0 ? reply.size() : faults.pieceSize;
    for (std::size_t start = 0, k = 0; start < reply.size(); start += piece, ++k) {
      const std::size_t end = std::min(reply.size(), start + piece);
      line_.push_back(Bridge::Piece{now + faults.pieceGap * static_cast<long>(k),
                                    std::vector<std::uint8_t>(reply.begin() + static_cast<long>(start),
                                                              reply.begin() + static_cast<long>(end))});
    }
    return true;
  }

  serial::ReadResult Read(std::uint8_t* data, std::size_t n, std::chrono::milliseconds bound) override {
    serial::Clock& clock = bridge_.Clock();
    const serial::Clock::Duration deadline = clock.Now() + bound;
    std::size_t got = 0;
    while (got < n) {
      if (line_.empty() || line_.front().arrival > deadline) {
        // Nothing more comes in time: the wait lasts the whole bound, as on
        // a real port, but on a fake clock it costs no real time.
        const serial::Clock::Duration now = clock.Now();
        if (now < deadline) clock.SleepFor(deadline - now);
        return serial::ReadResult{serial::ReadResult::Status::Timeout, got, 0};
      }
      Bridge::Piece& front = line_.front();
      const serial::Clock::Duration now = clock.Now();
      if (front.arrival > now) clock.SleepFor(front.arrival - now);
      const std::size_t take = std::min(n - got, front.bytes.size() - front.taken);
      std::copy_n(front.bytes.begin() + static_cast<long>(front.taken), take, data + got);
      got += take;
      front.taken += take;
      if (front.taken == front.bytes.size()) line_.pop_front();
    }
    return serial::ReadResult{serial::ReadResult::Status::Ok, got, 0};
  }

  // The simulated line holds only the replies to what was written and what a
  // test sent unasked, never more than that: a drain of it is bounded.
  bool DiscardInput() override {
    const serial::Clock::Duration now = bridge_.Clock().Now();
    while (!line_.empty() && line_.front().arrival <= now) line_.pop_front();
    return true;
  }

  std::size_t PendingInput() override {
    const serial::Clock::Duration now = bridge_.Clock().Now();
    std::size_t waiting = 0;
    for (const Bridge::Piece& piece : line_) {
      if (piece.arrival > now) break;
      waiting += piece.bytes.size() - piece.taken;
    }
    return waiting;
  }

  int LastSystemCode() const override { return last_; }

  serial::PortFault LastFault() const override {
    if (failedFile_.empty()) return {};
    return serial::PortFault{serial::PortFault::What::FileNotSaved, failedFile_};
  }

 private:
  // Whether the chip is in its socket now: always without a socket file.
  bool InSocket() const {
    if (adapter_.socket.empty()) return true;
    std::error_code ec;
    return std::filesystem::exists(adapter_.socket, ec);
  }

  bool TakePersistFailure() {
    if (!bridge_.persistFailed_) return false;
    bridge_.persistFailed_ = false;
    last_ = bridge_.persistCode_;
    const std::u8string spelled = bridge_.file_.u8string();
    failedFile_.assign(spelled.begin(), spelled.end());
    return true;
  }

  Bridge& bridge_;
  std::deque<Bridge::Piece>& line_ = bridge_.line_;
  const AdapterSettings adapter_;
  // Whether the chip was in its socket at the last look; at the open it was
  // read from its file.
  bool inserted_ = true;
  int last_ = 0;
  std::string failedFile_;
};

Bridge::Bridge() = default;

Bridge::Bridge(std::filesystem::path file) : Bridge(WindowChipModel(), std::move(file)) {}

Bridge::Bridge(const ChipModel& model, std::filesystem::path file) : chip_(model), file_(std::move(file)) {
  if (!file_.empty()) chip_.SetOnProgrammed([this] { Persist(); });
}

void Bridge::SetFaults(const Faults& faults) {
  faults_ = faults;
  flips_.seed();
  chip_.SetStuckBusy(faults.stuckBusy);
}

void Bridge::SendUnasked(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return;
  line_.push_back(Piece{Clock().Now(), bytes});
}

void Bridge::Reset() {
  chip_.Reset();
  chip_.SetClock(serial::SystemClock());
  faults_ = Faults{};
  flips_.seed();
  log_.clear();
  line_.clear();
  selected_ = false;
  chipSelected_ = false;
  entryOpen_ = false;
  persistFailed_ = false;
}

Selection& Bridge::Current() {
  if (!entryOpen_ || log_.empty()) {
    log_.push_back(Selection{selected_, {}, {}});
    if (log_.size() > kLogLimit) log_.pop_front();
    entryOpen_ = true;
  }
  return log_.back();
}

bool Bridge::Load(serial::OpenError& why) {
  const std::string shown = file_.string();
  auto fail = [&](OpenError::Kind kind, int code, std::string message) {
    why.kind = kind;
    why.systemCode = code;
    why.message = std::move(message);
    return false;
  };

  std::error_code ec;
  fs::file_status status = fs::status(file_, ec);
  const std::size_t chipSize = chip_.Size();
  const auto busy = [&] { return fail(OpenError::Kind::Busy, 0, shown + ": in use by another program"); };
  const auto take = [&]() -> bool {
    int lockCode = 0;
    switch (lock_.Take(file_, &lockCode)) {
      case ChipFileLock::Result::Held:
        return true;
      case ChipFileLock::Result::Busy:
        return busy();
      case ChipFileLock::Result::Failed:
        break;
    }
    const OpenError::Kind kind = KindOf(std::error_code(lockCode, std::system_category()));
    return fail(kind, lockCode, shown + ": cannot be opened for reading and writing");
  };
  bool created = false;
  if (status.type() == fs::file_type::not_found) {
    if (ChipFileLock::TakenBeforeTheFileExists() && !take()) return false;
    // A new chip, as the factory makes it: a part's ID is in the file from
    // now on.
    const std::vector<std::uint8_t> fresh = NewChipBytes(chip_.Model());
    const std::error_code written = WriteWhole(file_, fresh, &lock_, Placing::Create);
    if (written && written != std::errc::file_exists)
      return fail(KindOf(written), written.value(), shown + ": cannot create the chip file: " + written.message());
    created = !written;
    // Another program that created it at the same moment has it.
    if (created && !lock_.LocksFileAt(file_)) return busy();
    // Made by another program a moment ago: opened as any existing file,
    // whose lock that program most likely holds still.
    if (!created) status = fs::status(file_, ec);
  }
  if (!created) {
    if (ec) return fail(KindOf(ec), ec.value(), shown + ": " + ec.message());
    if (!fs::is_regular_file(status)) return fail(OpenError::Kind::BadName, 0, shown + ": not a regular file");
    const std::uintmax_t size = fs::file_size(file_, ec);
    if (ec) return fail(KindOf(ec), ec.value(), shown + ": " + ec.message());
    if (size != chipSize) {
      const std::string_view model = chip_.Model().name;
      const std::string chip = model == WindowChipModel().name ? std::string("a chip file") : "a " + std::string(model) + " chip file";
      why.cause.what = serial::OpenCause::What::ChipFileSize;
      why.cause.have = static_cast<long long>(size);
      why.cause.want = static_cast<long long>(chipSize);
      return fail(OpenError::Kind::BadName, 0,
                  shown + ": holds " + std::to_string(size) + " bytes, but " + chip + " holds exactly " +
                      std::to_string(chipSize) + "; left as it is");
    }
    if (!lock_.Held() && !take()) return false;
  }
  // A cycle that ended while no port was open is finished (and saved, now
  // under the lock) before the file is read again.
  chip_.Bytes();

  // Opened for writing too, so that a file the user made read-only is
  // refused now rather than failing at the first write cycle.
  errno = 0;
  std::fstream in(file_, std::ios::binary | std::ios::in | std::ios::out);
  if (!in) {
    const int code = errno;
    const OpenError::Kind kind =
        code == EACCES || code == EPERM || code == EROFS ? OpenError::Kind::AccessDenied : OpenError::Kind::Other;
    return fail(kind, code, shown + ": cannot be opened for reading and writing");
  }
  std::vector<std::uint8_t> bytes(chipSize);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.gcount() != static_cast<std::streamsize>(bytes.size()))
    return fail(OpenError::Kind::Other, EIO, shown + ": could not be read whole");
  chip_.SetBytes(bytes);
  return true;
}

bool Bridge::Reinsert() {
  // A write cycle of the chip taken out has ended long since.
  chip_.Bytes();
  std::error_code ec;
  if (fs::status(file_, ec).type() == fs::file_type::not_found) {
    const std::vector<std::uint8_t> fresh = NewChipBytes(chip_.Model());
    if (WriteWhole(file_, fresh, lock_.Held() ? &lock_ : nullptr)) return false;
    chip_.SetBytes(fresh);
    return true;
  }
  // Another program's file now: its lock is taken as at an open.
  if (!lock_.LocksFileAt(file_)) {
    lock_.Release();
    int code = 0;
    if (lock_.Take(file_, &code) != ChipFileLock::Result::Held) return false;
  }
  if (fs::file_size(file_, ec) != chip_.Size() || ec) return false;
  std::ifstream in(file_, std::ios::binary);
  std::vector<std::uint8_t> bytes(chip_.Size());
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return false;
  return chip_.SetBytes(bytes);
}

void Bridge::Persist() {
  if (file_.empty()) return;
  // The lock moves with the file while a port holds it.
  if (const std::error_code ec = WriteWhole(file_, chip_.Bytes(), lock_.Held() ? &lock_ : nullptr)) {
    persistFailed_ = true;
    // As an errno value whatever the platform (a failed rename on Windows
    // carries the system's own code).
    const int code = ec.default_error_condition().value();
    persistCode_ = code != 0 ? code : EIO;
  }
}

std::unique_ptr<serial::Port> OpenBridgePort(Bridge& bridge, serial::OpenError* error) {
  return OpenBridgePort(bridge, AdapterSettings{}, error);
}

std::unique_ptr<serial::Port> OpenBridgePort(Bridge& bridge, const AdapterSettings& adapter, serial::OpenError* error) {
  OpenError local;
  OpenError& why = error != nullptr ? *error : local;
  why = OpenError{};
  std::string device = "sim";
  if (const std::string_view model = bridge.chip_.Model().name; model != WindowChipModel().name)
    device.append(":").append(model);
  if (!bridge.file_.empty()) device.append(":").append(bridge.file_.string());
  why.device = device;
  if (bridge.open_) {
    why.kind = OpenError::Kind::Busy;
    why.message = why.device + ": already open";
    return nullptr;
  }
  if (bridge.file_.empty()) {
    // A cycle that ended while no port was open is finished first.
    bridge.chip_.Bytes();
  } else if (!bridge.Load(why)) {
    bridge.lock_.Release();
    return nullptr;
  }
  return std::make_unique<BridgePort>(bridge, adapter);
}

namespace {

// The registry of bridges is shared by every thread of a process (a
// station drives several ports at once, each bridge by one of them).
std::mutex& BridgesMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::map<std::string, Bridge*>& FileBridges() {
  // Never destroyed: a port left open in a static at exit still points here.
  static auto* bridges = new std::map<std::string, Bridge*>;
  return *bridges;
}

std::map<std::string_view, Bridge*>& ChipBridges() {
  static auto* bridges = new std::map<std::string_view, Bridge*>;
  return *bridges;
}

}  // namespace

Bridge& InMemoryBridge() {
  static auto* bridge = new Bridge;
  return *bridge;
}

SimulatorName ReadSimulatorName(std::string_view name) {
  SimulatorName read;
  if (name == "sim") return read;
  if (name.substr(0, 4) != "sim:" || name.size() == 4) {
    read.problem = SimulatorName::Problem::NotASimulator;
    return read;
  }
  const std::string_view rest = name.substr(4);
  const std::size_t colon = rest.find(':');
  const std::string_view first = rest.substr(0, colon);
  if (const ChipModel* named = FindChipModel(first)) {
    read.model = named;
    if (colon != std::string_view::npos) {
      read.file = std::string(rest.substr(colon + 1));
      if (read.file.empty()) read.problem = SimulatorName::Problem::NotASimulator;
    }
    return read;
  }
  // "sim:25x64:chip.bin" would otherwise make a file "25x64:chip.bin", and
  // "sim:25x999" or "sim:25LC64" (one edit from a maker's number) a file of
  // that name: a mistyped chip, not a file's name. A file of such a name is
  // still reached as a path ("sim:./25x64").
  if (LooksLikeChipName(first) ||
      (first.find_first_of("./\\") == std::string_view::npos && !NearestPartName(first).empty())) {
    read.problem = SimulatorName::Problem::UnknownChip;
    read.chipField = std::string(first);
    return read;
  }
  read.file = std::string(rest);
  return read;
}

Bridge* BridgeNamed(const std::string& name) {
  const SimulatorName read = ReadSimulatorName(name);
  if (read.problem != SimulatorName::Problem::None) return nullptr;
  if (read.file.empty() && read.model == nullptr) return &InMemoryBridge();
  const std::lock_guard<std::mutex> guard(BridgesMutex());
  if (read.file.empty()) {
    Bridge*& bridge = ChipBridges()[read.model->name];
    if (bridge == nullptr) bridge = new Bridge(*read.model);
    return bridge;
  }
  const ChipModel* model = read.model != nullptr ? read.model : &WindowChipModel();
  // Port names are UTF-8 text, whatever the platform's narrow encoding.
  const fs::path given(std::u8string(read.file.begin(), read.file.end()));
  std::error_code ec;
  fs::path key = fs::weakly_canonical(given, ec);
  if (ec) key = fs::absolute(given, ec);
  if (ec) key = given;
  key = key.lexically_normal();
  const std::u8string spelled = key.u8string();
  Bridge*& bridge = FileBridges()[std::string(spelled.begin(), spelled.end())];
  if (bridge == nullptr) bridge = new Bridge(*model, key);
  // One file, one socket: the chip the name gives is the one plugged in.
  if (bridge->Chip().Model().name != model->name && !bridge->IsOpen()) bridge->Chip().SetModel(*model);
  return bridge;
}

void ResetSimulators() {
  InMemoryBridge().Reset();
  const std::lock_guard<std::mutex> guard(BridgesMutex());
  for (auto& [name, bridge] : ChipBridges()) bridge->Reset();
  for (auto& [name, bridge] : FileBridges()) bridge->Reset();
}

}  // namespace sim
