// The host's alarm codes that the dispatch treats apart, as AlarmStateRecord and EventAlarmRecord
// carry them. Events of other kinds take their codes from the translation tables.
#pragma once

#include <cstdint>

namespace alarms {

constexpr int32_t kCodeNone = 0;
constexpr int32_t kCodeVideoLoss = 1;
constexpr int32_t kCodeAlarmInput = 2;
constexpr int32_t kCodeMotion = 3;
constexpr int32_t kCodeTamper = 4;
constexpr int32_t kCodeDiskFull = 5;
constexpr int32_t kCodeDiskError = 6;
constexpr int32_t kCodeIllegalAccess = 11;
constexpr int32_t kCodePictureEvent = 13;

}  // namespace alarms
