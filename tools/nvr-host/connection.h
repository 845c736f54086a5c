// Where a command connects: each of the address, port and user from its option, else from the
// environment (NVR_ADDRESS, NVR_PORT, NVR_USER), else the default. An address may carry its port
// as host:port ([address]:port for IPv6).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace host {

struct ConnectionOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 8000;
  std::string user = "admin";
};

// What the command line gave; unset where an option was not given.
struct ConnectionRequest {
  std::optional<std::string> address;
  std::optional<uint16_t> port;
  std::optional<std::string> user;
};

// The connection: request over environment over `defaults`. False with the reason when a value
// cannot be used (a bad port, a port given twice).
bool ResolveConnection(const ConnectionRequest& request, const ConnectionOptions& defaults, ConnectionOptions* resolved,
                       std::string* error);

// NVR_PASSWORD when set and not empty.
std::optional<std::string> PasswordFromEnvironment();

// The order, for --help.
extern const char* const kConnectionHelp;

}  // namespace host
