// Vendor declarations of the weekly recording schedule (configuration commands 1008 / 1009).
#pragma once

#include "vendor/vendor_sdk.h"

namespace vendor {

// Lays out the weekly schedule record that is read with command 1008 and written back with 1009.
// Both commands share one RecordConfig, so a change of one segment can keep the device's other
// bytes by reading first.
constexpr DWORD kGetRecordConfig = 1008;
constexpr DWORD kSetRecordConfig = 1009;

constexpr int kRecordDays = 7;
constexpr int kRecordSegmentsPerDay = 8;

struct RecordSegment {
  BYTE startHour;
  BYTE startMinute;
  BYTE stopHour;
  BYTE stopMinute;
  BYTE recordType;
  BYTE reserved[31];
};
// Five named bytes and 31 reserved ones give 36, the step between segments.
static_assert(sizeof(RecordSegment) == 36);
static_assert(offsetof(RecordSegment, recordType) == 4);

struct RecordConfig {
  DWORD size;  // 2620
  DWORD recordEnabled;
  BYTE reserved0[448];
  RecordSegment segments[kRecordDays][kRecordSegmentsPerDay];
  DWORD postRecordTime;
  DWORD preRecordTime;
  BYTE reserved1[4];
  BYTE redundant;
  BYTE reserved2[1];
  BYTE streamType;
  BYTE reserved3[133];
};
static_assert(sizeof(RecordConfig) == 2620);
static_assert(offsetof(RecordConfig, recordEnabled) == 4);
static_assert(offsetof(RecordConfig, segments) == 456);
// One day takes 8 * 36 = 288 bytes, so the seven days end at 456 + 2016 = 2472, where
// postRecordTime starts.
static_assert(offsetof(RecordConfig, segments[1][0]) == 456 + 288);
static_assert(offsetof(RecordConfig, segments[0][1]) == 456 + 36);
static_assert(offsetof(RecordConfig, postRecordTime) == 2472);
static_assert(offsetof(RecordConfig, preRecordTime) == 2476);
static_assert(offsetof(RecordConfig, redundant) == 2484);
static_assert(offsetof(RecordConfig, streamType) == 2486);

}  // namespace vendor
