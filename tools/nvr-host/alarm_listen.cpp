/*
 * Holds an alarm channel open around the caller's callbacks, with simulated alarms on only
 * meanwhile.
 */
#include "alarm_listen.h"

#include "simulated_device.h"

namespace host {

bool ListenToAlarms(Session& session, double seconds, const std::function<void(int64_t handle)>& listening,
                    const std::function<void()>& tick) {
  const auto listen = Need(session.api.StartIvaListen, "SDK_StartIvaListen");
  const auto stopListen = Need(session.api.StopListen, "SDK_StopListen");
  const IvaListenParams params{0, 1};
  const int64_t handle = Check("SDK_StartIvaListen", listen(session.loginId, &params));
  int64_t stopped = 0;
  bool whole = false;
  {
    // Runs on a throw too, silencing the simulation before closing. The close code is only stored
    // here, since an exception leaving a destructor ends the program.
    Finally stop([&] {
      SimulateAlarms(session.vendor, false);
      stopped = stopListen(0, handle);
    });
    listening(handle);
    SimulateAlarms(session.vendor, true);
    whole = Follow(seconds, tick);
  }
  if (stopped != 0) Refused("SDK_StopListen", stopped);
  return whole;
}

}  // namespace host
