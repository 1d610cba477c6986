// What one transaction of the link costs through the POSIX backend: DTR on,
// the frame written, as many bytes read back, DTR off, over a
// pseudo-terminal whose far end echoes every byte from a thread of its own.
// The frame of 18 bytes is a READ of 16 (one line of the listing), 2 a status
// poll, 64 the largest frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "ports/ports.h"
#include "serial/serial_port.h"
#include "tests/serial/pty_peer.h"

namespace {

void BM_PosixPtyTransaction(benchmark::State& state) {
  serial::pty_peer::Pty pty;
  if (!pty.ok()) {
    state.SkipWithError("openpty failed");
    return;
  }
  serial::pty_peer::EchoPeer echo(pty.master());
  std::unique_ptr<serial::Port> port = ports::OpenSerialPort(pty.SlavePath());
  if (port == nullptr) {
    state.SkipWithError("the pseudo-terminal did not open");
    return;
  }
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(state.range(0)), 0xFF);
  frame[0] = 0x03;
  for (auto _ : state) {
    port->SetDtr(true);
    const bool written = port->Write(frame.data(), frame.size());
    const serial::ReadResult r = port->Read(frame.data(), frame.size(), std::chrono::seconds(1));
    port->SetDtr(false);
    if (!written || r.status != serial::ReadResult::Status::Ok) {
      state.SkipWithError("no reply");
      break;
    }
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// The time goes to the other thread and the kernel, so wall time is what counts.
BENCHMARK(BM_PosixPtyTransaction)->Arg(2)->Arg(18)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
