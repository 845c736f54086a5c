#include "alarm/vendor_messages.h"

namespace alarm {

// Alarm messages are accepted and not yet translated for the host.
vendor::BOOL OnVendorMessage(vendor::LONG /*command*/, void* /*alarmer*/, char* /*buffer*/, vendor::DWORD /*length*/,
                             void* /*user*/) {
  return 1;
}

}  // namespace alarm
