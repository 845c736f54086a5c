// Demo step, the closing one: the check that `nvr-host check --write` runs, on the demo's login.
#include <cstdio>
#include <cstring>

#include "check.h"
#include "demo.h"
#include "steps.h"

namespace host {

namespace {

constexpr double kDemoSeconds = 2;

ConnectionOptions DefaultDeviceConnection(const Library& vendor) {
  ConnectionOptions connection;
  const auto defaultDevice = SimFunction<decltype(&sim_default_device)>(vendor, "sim_default_device");
  if (defaultDevice == nullptr) return connection;
  SimDevice device{};
  defaultDevice(&device);
  WipeBytes(device.password, sizeof device.password);
  connection.address.assign(device.address, strnlen(device.address, sizeof device.address));
  connection.port = device.port;
  connection.user.assign(device.user, strnlen(device.user, sizeof device.user));
  return connection;
}

}  // namespace

bool DemoCheck(DemoSession& demo) {
  PrintHeading("Check: every feature once, as nvr-host check --write does");
  std::fflush(stdout);
  Console console(stdout, false, demo.terminal);
  const ConnectionOptions connection = DefaultDeviceConnection(demo.vendor);
  Session session{demo.api, demo.vendor, console, connection, demo.loginId, demo.device};
  CheckOptions options;
  options.write = true;
  options.seconds = kDemoSeconds;
  RunCheck(session, options);  // a step that did not pass ends it with an exception
  return true;
}

}  // namespace host
