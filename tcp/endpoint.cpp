#include "tcp/endpoint.h"

namespace tcp {
namespace {

bool ParsePortNumber(std::string_view digits, std::uint16_t* port) {
  if (digits.empty() || digits.size() > 5 || digits.front() == '0') return false;
  unsigned n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n < 1 || n > 65535) return false;
  *port = static_cast<std::uint16_t>(n);
  return true;
}

}  // namespace

std::optional<Endpoint> ParseEndpoint(std::string_view rest) {
  Endpoint address;
  std::string_view host;
  std::string_view port;
  const bool bracketed = !rest.empty() && rest.front() == '[';
  if (bracketed) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return std::nullopt;
    host = rest.substr(1, close - 1);
    if (host.find(':') == std::string_view::npos) return std::nullopt;  // brackets are for IPv6 only
    port = rest.substr(close + 2);
  } else {
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty() || !ParsePortNumber(port, &address.port)) return std::nullopt;
  // A path, a user name or a second port has no place here, and a name with
  // blanks or control characters is a typing error, not a host.
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7F || c == '/' || c == '@' || c == '[' || c == ']') return std::nullopt;
  }
  if (!bracketed && host.find(':') != std::string_view::npos) return std::nullopt;
  address.host = std::string(host);
  return address;
}

}  // namespace tcp
