#include "alarm/message_holder.h"

namespace alarms {

void EndSubscription(ZEMA_MESSDATACB& subscription) {
  subscription.calls.Close();
  for (const auto& copy : subscription.earlier) copy->calls.Close();
}

std::vector<std::shared_ptr<ZEMA_MESSDATACB>> Undrained(const std::shared_ptr<ZEMA_MESSDATACB>& present) {
  std::vector<std::shared_ptr<ZEMA_MESSDATACB>> undrained{present};
  for (const auto& copy : present->earlier) {
    if (!copy->calls.Drained()) undrained.push_back(copy);
  }
  return undrained;
}

}  // namespace alarms
