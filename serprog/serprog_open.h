// The port names of serprog programmers, and the open that turns one into
// an SPI bus (serprog/serprog_bus.h) after the handshake:
//
//   serprog:DEVICE        a programmer on a local serial port, DEVICE as
//                         the system names it (/dev/ttyACM0, COM5, \\.\COM12)
//   serprog://HOST:PORT   a programmer reached over plain TCP (tcp/endpoint.h)
//
// The options after the name (?baud=N, ?spi=HZ) are split off in ports/,
// which hands them over as OpenSettings.
//
// A failed open says why in serial::OpenError, with backend Serprog: the
// stream's own failure as its backend gives it (no such device, connection
// refused, ...), or a failed handshake as Kind::Other with its
// serial::OpenCause (ProgrammerSilent, NotSerprog, ProtocolVersion, NoSpi,
// SpiClockRefused).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "serial/clock.h"
#include "serial/serial_port.h"
#include "serprog/programmer.h"
#include "serprog/serprog_bus.h"

namespace serprog {

inline constexpr std::string_view kLocalPrefix = "serprog:";
inline constexpr std::string_view kTcpScheme = "serprog://";

// Whether `name` (without options) is a serprog name, and of which form.
bool IsSerprogName(std::string_view name);
bool IsTcpName(std::string_view name);

struct OpenSettings {
  std::optional<std::uint32_t> baud;   // serprog:DEVICE only: the line speed
  std::optional<std::uint32_t> spiHz;  // S_CMD_S_SPI_FREQ at open
  std::function<bool()> stop;          // asked while the handshake waits (Programmer::Handshake)
};

// What opens the DEVICE of serprog:DEVICE: serial::OpenPlatformPort with the
// speed when null; tests hand in their own.
using StreamOpener = std::function<std::unique_ptr<serial::Port>(const std::string& device, serial::OpenError* why)>;

// Opens the programmer `name` (without options) names and makes the
// handshake; the bus waits on `clock`. Null on failure, with the reason in
// *why when given (device: `name`).
std::unique_ptr<SerprogBus> OpenSerprog(const std::string& name, const OpenSettings& settings, serial::Clock& clock,
                                        serial::OpenError* why, const StreamOpener& opener = {});

// The cause that stands for a handshake's failure (What::None for None and
// LineFailed, which the port's kind and code tell).
serial::OpenCause CauseOf(const HandshakeResult& handshake, std::optional<std::uint32_t> spiHz);

}  // namespace serprog
