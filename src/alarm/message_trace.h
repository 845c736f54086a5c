// The trace of vendor alarm messages at level all: each message's command, kind and login, and
// every record it made the plug-in pass to the host.
#pragma once

#include <cstdint>
#include <optional>

#include "core/trace.h"

namespace alarms {

// Made while one vendor message is handled on this thread; written when it is destroyed.
class MessageTrace {
 public:
  MessageTrace(int32_t command, int64_t loginId, const char* buffer, uint32_t length) noexcept;
  ~MessageTrace();
  MessageTrace(const MessageTrace&) = delete;
  MessageTrace& operator=(const MessageTrace&) = delete;

  // Adds a record the host was called with, when a message is being traced on this thread.
  static void NoteDelivery(int32_t messageType, const void* record) noexcept;

 private:
  std::optional<trace::Record> record_;
};

}  // namespace alarms
