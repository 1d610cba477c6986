#include "serprog/serprog_open.h"

#include <utility>

#include "serial/platform_port.h"
#include "serprog/tcp_stream.h"
#include "tcp/endpoint.h"

namespace serprog {
namespace {

// The system code of each handshake failure; below any system's codes.
constexpr int kFailureCodeBase = -2300;

}  // namespace

int OpenFailureCode(OpenFailure failure) { return kFailureCodeBase - static_cast<int>(failure); }

bool IsSerprogName(std::string_view name) { return name.substr(0, kLocalPrefix.size()) == kLocalPrefix; }

bool IsTcpName(std::string_view name) { return name.substr(0, kTcpScheme.size()) == kTcpScheme; }

std::unique_ptr<SerprogBus> OpenSerprog(const std::string& name, const OpenSettings& settings, serial::Clock& clock,
                                        serial::OpenError* why, const StreamOpener& opener) {
  using serial::OpenError;
  OpenError local;
  OpenError& error = why != nullptr ? *why : local;
  error = OpenError{OpenError::Kind::None, name, 0, {}};
  std::unique_ptr<serial::Port> stream;
  if (IsTcpName(name)) {
    const std::optional<tcp::Endpoint> endpoint = tcp::ParseEndpoint(std::string_view(name).substr(kTcpScheme.size()));
    if (!endpoint || settings.baud) {
      error.kind = OpenError::Kind::BadName;
      return nullptr;
    }
    stream = ConnectTcpStream(endpoint->host, endpoint->port, &error);
  } else if (IsSerprogName(name) && name.size() > kLocalPrefix.size()) {
    const std::string device = name.substr(kLocalPrefix.size());
    stream = opener ? opener(device, &error)
                    : serial::OpenPlatformPort(device, &error, serial::LineSettings{settings.baud});
  } else {
    error.kind = OpenError::Kind::BadName;
    return nullptr;
  }
  error.device = name;
  if (stream == nullptr) {
    if (error.kind == OpenError::Kind::None) error.kind = OpenError::Kind::Other;
    return nullptr;
  }
  HandshakeResult handshake;
  std::unique_ptr<SerprogBus> bus = OpenSerprogBus(std::move(stream), settings.spiHz, clock, &handshake);
  if (bus != nullptr) return bus;
  error.kind = OpenError::Kind::Other;
  error.message.clear();
  error.systemCode = handshake.failure == OpenFailure::LineFailed ? handshake.systemCode : OpenFailureCode(handshake.failure);
  return nullptr;
}

OpenFailure OpenFailureOf(const serial::OpenError& error) {
  if (error.kind != serial::OpenError::Kind::Other) return OpenFailure::None;
  for (OpenFailure f : {OpenFailure::NoAnswer, OpenFailure::NotSerprog, OpenFailure::Version, OpenFailure::NoSpi,
                        OpenFailure::SpiFreqRefused})
    if (error.systemCode == OpenFailureCode(f)) return f;
  return OpenFailure::None;
}

}  // namespace serprog
