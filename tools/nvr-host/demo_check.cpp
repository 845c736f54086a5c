// Demo step, the closing one: the check that `nvr-host check --write` runs, on the demo's login.
#include "check.h"
#include "demo.h"
#include "steps.h"

namespace host {

namespace {

constexpr double kDemoSeconds = 2;

}  // namespace

bool DemoCheck(DemoSession& demo) {
  PrintHeading("Check: every feature once, as nvr-host check --write does");
  Console console(DemoStream(), false, demo.terminal);
  const ConnectionOptions unshown;  // only a report names the address, and the demo writes none
  Session session{demo.api, demo.vendor, console, unshown, demo.loginId, demo.device};
  CheckOptions options;
  options.write = true;
  options.seconds = kDemoSeconds;
  RunCheck(session, options);  // a step that did not pass ends it with an exception
  return true;
}

}  // namespace host
