// HOST:PORT as the network backends' port names carry it (after their
// scheme): a host name, an IPv4 address or an IPv6 address in brackets
// ([::1]), then the TCP port, 1 to 65535, decimal without leading zeros.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tcp {

struct Endpoint {
  std::string host;  // without the brackets of an IPv6 address
  std::uint16_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// The host and port of `text`, or nothing when it is not of that form (a
// path, a user name, a second port, blanks or control characters in it).
std::optional<Endpoint> ParseEndpoint(std::string_view text);

}  // namespace tcp
