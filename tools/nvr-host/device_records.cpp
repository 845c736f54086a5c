/*
 * Turns two raw device values into text: a time zone index through a table and a disk status byte
 * through a switch, each with an answer for values it does not know.
 */
#include "device_records.h"

namespace host {

namespace {

// The host's time zone numbering.
const char* const kTimeZoneOffsets[] = {
    "+0:00", "+1:00", "+2:00", "+3:00", "+3:30", "+4:00",  "+4:30",  "+5:00",  "+5:30",  "+5:45",  "+6:00",
    "+6:30", "+7:00", "+8:00", "+9:00", "+9:30", "+10:00", "+11:00", "+12:00", "+13:00", "-1:00",  "-2:00",
    "-3:00", "-3:30", "-4:00", "-5:00", "-6:00", "-7:00",  "-8:00",  "-9:00",  "-10:00", "-11:00", "-12:00"};
static_assert(sizeof kTimeZoneOffsets / sizeof kTimeZoneOffsets[0] == kLastTimeZone + 1, "one text per index");

}  // namespace

std::string TimeZoneOffset(int64_t index) {
  // Keeps the lookup inside the table: 4 gives "+3:30", 33 gives an empty text.
  if (index < 0 || index > kLastTimeZone) return std::string();
  return kTimeZoneOffsets[index];
}

const char* DiskStateText(uint8_t status) {
  switch (status) {
    case 1: return "no flag raised";
    case 0: return "flag 0x1";
    case 2: return "flag 0x2 or 0x4";
    case 3: return "flag 0x8 or 0x20";
    default: return "other flags";
  }
}

}  // namespace host
