#include "tcp/endpoint.h"

#include "text/decimal.h"

namespace tcp {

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
  const std::optional<std::uint16_t> number = text::ParseDecimal<std::uint16_t>(port, 1, 65535);
  if (host.empty() || !number) return std::nullopt;
  address.port = *number;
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
