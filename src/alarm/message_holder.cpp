/*
 * Ends subscriptions and takes back their listen flags. An update registers a changed copy, so
 * replaced copies that still deliver travel in the successor's earlier list, and closing the
 * successor waits for them too.
 */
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

namespace {

bool SetBy(const ZEMA_MESSDATACB& subscription, const std::shared_ptr<const OV_DeviceInfo>& session) {
  // Compares ownership, not pointers, so it still works once the session object is gone.
  return !subscription.listenedSession.owner_before(session) && !session.owner_before(subscription.listenedSession);
}

}  // namespace

void WithdrawListen(core::PluginContext& context, int64_t key, const std::shared_ptr<const OV_DeviceInfo>& ended) {
  const auto present = context.messages.CopyLookup(key);
  if (!present || !SetBy(*present, ended)) return;
  ChangeSubscription(context, key, [&](ZEMA_MESSDATACB& holder) {
    // Another change may have replaced the subscription since the lookup, so the copy is checked
    // again.
    if (!SetBy(holder, ended)) return;
    holder.ivaEnabled = 0;
    holder.pictureEnabled = 0;
    holder.listenedSession.reset();
  });
}

}  // namespace alarms
