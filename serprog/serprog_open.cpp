#include "serprog/serprog_open.h"

#include <utility>

#include "serial/platform_port.h"
#include "serprog/tcp_stream.h"
#include "tcp/connection.h"
#include "tcp/endpoint.h"

namespace serprog {
namespace {

using What = serial::OpenCause::What;

// What the connection's failure was, for messages: the host and port that
// were not reached, and how.
void NoteConnectFailure(serial::OpenError& error, const tcp::Endpoint& endpoint) {
  error.cause.host = endpoint.host;
  error.cause.port = endpoint.port;
  error.cause.bound = kConnectBound;
  if (error.kind == serial::OpenError::Kind::NotFound && error.systemCode == 0)
    error.cause.what = What::HostNotFound;
  else if (tcp::IsRefusedCode(error.systemCode))
    error.cause.what = What::ConnectionRefused;
  else if (tcp::IsTimedOutCode(error.systemCode))
    error.cause.what = What::NoAnswer;
}

}  // namespace

serial::OpenCause CauseOf(const HandshakeResult& handshake, std::optional<std::uint32_t> spiHz) {
  serial::OpenCause cause;
  switch (handshake.failure) {
    case OpenFailure::None:
    case OpenFailure::LineFailed:
      break;
    case OpenFailure::NoAnswer:
      cause.what = What::ProgrammerSilent;
      cause.bound = kSyncWait * kSyncAttempts;
      break;
    case OpenFailure::NotSerprog:
      cause.what = What::NotSerprog;
      break;
    case OpenFailure::Version:
      cause.what = What::ProtocolVersion;
      cause.have = handshake.version;
      break;
    case OpenFailure::NoSpi:
      cause.what = What::NoSpi;
      break;
    case OpenFailure::SpiFreqRefused:
      cause.what = What::SpiClockRefused;
      cause.speed = spiHz.value_or(0);
      break;
    case OpenFailure::Stopped:
      cause.what = What::Stopped;
      break;
    case OpenFailure::Slow:
      cause.what = What::ProgrammerSlow;
      cause.have = handshake.command;
      cause.bound = kAnswerBound;
      break;
  }
  return cause;
}

bool IsSerprogName(std::string_view name) { return name.substr(0, kLocalPrefix.size()) == kLocalPrefix; }

bool IsTcpName(std::string_view name) { return name.substr(0, kTcpScheme.size()) == kTcpScheme; }

std::unique_ptr<SerprogBus> OpenSerprog(const std::string& name, const OpenSettings& settings, serial::Clock& clock,
                                        serial::OpenError* why, const StreamOpener& opener) {
  using serial::OpenError;
  OpenError local;
  OpenError& error = why != nullptr ? *why : local;
  error = OpenError{OpenError::Kind::None, name, 0, {}};
  error.backend = serial::Backend::Serprog;
  std::unique_ptr<serial::Port> stream;
  // Where a programmer over TCP is, for the words of a failed handshake.
  std::string host;
  int tcpPort = 0;
  if (IsTcpName(name)) {
    const std::optional<tcp::Endpoint> endpoint = tcp::ParseEndpoint(std::string_view(name).substr(kTcpScheme.size()));
    if (!endpoint) {
      error.kind = OpenError::Kind::BadName;
      error.cause.what = What::BadAddress;
      return nullptr;
    }
    if (settings.baud) {
      error.kind = OpenError::Kind::BadName;
      error.cause.what = What::OptionNotSupported;
      error.cause.option = "baud";
      return nullptr;
    }
    host = endpoint->host;
    tcpPort = endpoint->port;
    stream = ConnectTcpStream(endpoint->host, endpoint->port, &error);
    if (stream == nullptr) NoteConnectFailure(error, *endpoint);
  } else if (IsSerprogName(name) && name.size() > kLocalPrefix.size()) {
    const std::string device = name.substr(kLocalPrefix.size());
    stream = opener ? opener(device, &error)
                    : serial::OpenPlatformPort(device, &error, serial::LineSettings{settings.baud});
  } else {
    error.kind = OpenError::Kind::BadName;
    return nullptr;
  }
  error.device = name;
  error.backend = serial::Backend::Serprog;
  if (stream == nullptr) {
    if (error.kind == OpenError::Kind::None) error.kind = OpenError::Kind::Other;
    return nullptr;
  }
  HandshakeResult handshake;
  std::unique_ptr<SerprogBus> bus = OpenSerprogBus(std::move(stream), settings.spiHz, clock, &handshake, settings.stop);
  if (bus != nullptr) return bus;
  error.kind = OpenError::Kind::Other;
  error.message.clear();
  error.systemCode = handshake.failure == OpenFailure::LineFailed ? handshake.systemCode : 0;
  error.cause = CauseOf(handshake, settings.spiHz);
  error.cause.host = host;
  error.cause.port = tcpPort;
  return nullptr;
}

}  // namespace serprog
