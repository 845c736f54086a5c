/*
 * Settles the address, port and user of a connection from three sources in falling priority: the
 * command line, the environment, the defaults. ResolveConnection starts from the defaults and
 * overwrites each part that a stronger source names. An address is split first, because the port
 * it may carry takes part in the choice of the port. The password is read apart from these and is
 * not part of the result.
 */
#include "connection.h"

#include <cstdlib>

namespace host {

namespace {

constexpr const char* kAddressVariable = "NVR_ADDRESS";
constexpr const char* kPortVariable = "NVR_PORT";
constexpr const char* kUserVariable = "NVR_USER";
constexpr const char* kPasswordVariable = "NVR_PASSWORD";
constexpr unsigned long kLastPort = 65535;

std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset, so the next source in line applies.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool ParsePort(const std::string& text, uint16_t* port) {
  // Digits alone rule out signs and blanks, and the limit of five keeps std::stoul from throwing
  // on a huge number. "99999" passes here and fails the range check below; `*port` is written on
  // success only.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 5) return false;
  const unsigned long value = std::stoul(text);
  if (value == 0 || value > kLastPort) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// "host", "host:port", "[v6]" or "[v6]:port"; a bare IPv6 address (two colons or more) has no port.
bool SplitAddress(const std::string& text, std::string* host, std::optional<std::string>* port) {
  // "[::1]:8001" gives the host "::1" and the port "8001"; "[::1]" leaves the port unset, and
  // "[::1]8001" is refused.
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return false;
    *host = text.substr(1, close - 1);
    if (close + 1 == text.size()) return true;
    if (text[close + 1] != ':') return false;
    *port = text.substr(close + 2);
    return true;
  }
  const size_t colon = text.find(':');
  if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) {
    *host = text;
    return true;
  }
  *host = text.substr(0, colon);
  *port = text.substr(colon + 1);
  return true;
}

// An address with its port, as given by `source` (an option or a variable).
bool ApplyAddress(const std::string& text, const std::string& source, ConnectionOptions* resolved,
                  std::optional<uint16_t>* portInAddress, std::string* error) {
  std::string host;
  std::optional<std::string> port;
  // ":8000" splits well but has an empty host, so it is refused here. "cam:" passes with an empty
  // port, which ParsePort then refuses.
  if (!SplitAddress(text, &host, &port) || host.empty()) {
    *error = source + ": \"" + text + "\" is not an address, host:port or [IPv6]:port";
    return false;
  }
  resolved->address = host;
  if (!port) return true;
  uint16_t number = 0;
  if (!ParsePort(*port, &number)) {
    *error = source + ": the port of \"" + text + "\" is not a number from 1 to 65535";
    return false;
  }
  *portInAddress = number;
  return true;
}

}  // namespace

const char* const kConnectionHelp =
    "Connection: --address (host or host:port), --port and --user; where one is not given, the\n"
    "environment's NVR_ADDRESS, NVR_PORT and NVR_USER; else 127.0.0.1, 8000 and admin. The\n"
    "password comes from NVR_PASSWORD, or is asked for without echo; never from the command line.";

// On failure `*resolved` may be partly filled, so callers should use it only after true.
bool ResolveConnection(const ConnectionRequest& request, const ConnectionOptions& defaults, ConnectionOptions* resolved,
                       std::string* error) {
  *resolved = defaults;
  std::optional<uint16_t> portInAddress;
  if (request.address) {
    if (!ApplyAddress(*request.address, "--address", resolved, &portInAddress, error)) return false;
  } else if (const auto address = Variable(kAddressVariable)) {
    if (!ApplyAddress(*address, kAddressVariable, resolved, &portInAddress, error)) return false;
  }
  // Only two ports from the command line conflict. With the address from NVR_ADDRESS, --port
  // simply overrides the port found there.
  if (request.port && portInAddress && request.address) {
    *error = "--address names a port and --port another; give it once";
    return false;
  }
  if (request.port) {
    resolved->port = *request.port;
  } else if (portInAddress) {
    // A port written in the address beats NVR_PORT, whichever source gave the address; NVR_PORT
    // applies when the address has none.
    resolved->port = *portInAddress;
  } else if (const auto port = Variable(kPortVariable)) {
    if (!ParsePort(*port, &resolved->port)) {
      *error = std::string(kPortVariable) + ": \"" + *port + "\" is not a port from 1 to 65535";
      return false;
    }
  }
  if (request.user) resolved->user = *request.user;
  else if (const auto user = Variable(kUserVariable)) resolved->user = *user;
  return true;
}

std::optional<std::string> PasswordFromEnvironment() { return Variable(kPasswordVariable); }

}  // namespace host
