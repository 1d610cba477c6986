// What a transaction costs on a port on another machine, here on loopback:
// ser2net (started by the benchmark, with the README's settings) exports a
// pseudo-terminal whose far end echoes from a thread of its own, and the
// RFC 2217 backend talks to it. The same transaction through the POSIX
// backend on a pseudo-terminal alone is the figure to compare with (goal:
// at most twice that). And a whole 256-byte read of the device layer
// (16 READ transactions of 18 bytes) over the same path.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "device/chip_ops.h"
#include "device/dtr_bridge.h"
#include "ports/ports.h"
#include "serial/serial_port.h"
#include "tests/rfc2217/ser2net.h"
#include "tests/serial/pty_peer.h"

namespace {

using rfc2217::testing::Ser2net;
using serial::pty_peer::EchoPeer;
using serial::pty_peer::Pty;

// One transaction as the link makes it, on `port`, for every iteration.
void Transactions(benchmark::State& state, serial::Port& port) {
  std::vector<std::uint8_t> frame(18, 0xFF);
  frame[0] = 0x03;
  for (auto _ : state) {
    port.SetDtr(true);
    const bool written = port.Write(frame.data(), frame.size());
    const serial::ReadResult r = port.Read(frame.data(), frame.size(), std::chrono::seconds(1));
    port.SetDtr(false);
    if (!written || r.status != serial::ReadResult::Status::Ok) {
      state.SkipWithError("no reply");
      break;
    }
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LocalPtyTransaction18(benchmark::State& state) {
  Pty pty;
  EchoPeer echo(pty.master());
  std::unique_ptr<serial::Port> port = ports::OpenSerialPort(pty.SlavePath());
  if (port == nullptr) {
    state.SkipWithError("the pseudo-terminal did not open");
    return;
  }
  Transactions(state, *port);
}
BENCHMARK(BM_LocalPtyTransaction18)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ser2net exporting a pseudo-terminal whose far end echoes: a bridge
// reached over the network, with the bridge itself taking no time.
struct EchoBehindSer2net {
  Pty pty;
  EchoPeer echo{pty.master()};
  Ser2net server{pty.SlavePath()};
};

void BM_Rfc2217Transaction18(benchmark::State& state) {
  EchoBehindSer2net remote;
  const Ser2net& server = remote.server;
  if (!server.ok()) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  std::unique_ptr<serial::Port> port = ports::OpenSerialPort(server.Name());
  if (port == nullptr) {
    state.SkipWithError("ser2net did not take the connection");
    return;
  }
  Transactions(state, *port);
}
BENCHMARK(BM_Rfc2217Transaction18)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Rfc2217ReadChip(benchmark::State& state) {
  EchoBehindSer2net remote;
  const Ser2net& server = remote.server;
  if (!server.ok()) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  DtrBridge bus(ports::OpenSerialPort(server.Name()));
  if (bus.Port() == nullptr) {
    state.SkipWithError("ser2net did not take the connection");
    return;
  }
  std::array<std::uint8_t, ChipSize> chip{};
  for (auto _ : state) {
    if (ReadChip(bus, chip) != LinkResult::Ok) {
      state.SkipWithError("the read failed");
      break;
    }
    benchmark::DoNotOptimize(chip.data());
  }
  state.SetBytesProcessed(state.iterations() * ChipSize);
}
BENCHMARK(BM_Rfc2217ReadChip)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
