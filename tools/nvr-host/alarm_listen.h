// The alarm channel of a login held open for a while, the simulated device raising alarms meanwhile.
#pragma once

#include <cstdint>
#include <functional>

#include "session.h"

namespace host {

// Opens the login's alarm channel with pictures and keeps it open for `seconds`; `listening` is
// called once it is open, `tick` about every 50 ms. Exit 1 without the exports, exit 4 when the
// device refuses to open or close it. Returns false when interrupted before the end.
bool ListenToAlarms(Session& session, double seconds, const std::function<void(int64_t handle)>& listening,
                    const std::function<void()>& tick);

}  // namespace host
