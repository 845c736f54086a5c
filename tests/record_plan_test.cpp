// Weekly recording schedules: SDK_GetRecordPlan and SDK_SetRecordPlan against the simulator's
// recording configuration (commands 1008 and 1009).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "hcnetsdk_sim_status.h"
#include "plugin_fixture.h"

namespace {

// Fill byte for MarkedPlan. The schedules here never hold 0xAB, so a byte that still has this
// value was not written by the plug-in.
constexpr unsigned char kUntouched = 0xAB;
// Seven days of eight 36-byte segments start at byte 456 and end at 456 + 7 * 288 = 2472, which is
// where the post-recording time begins.
constexpr size_t kSegments = 456;
constexpr size_t kDay = 288;
constexpr size_t kSegment = 36;

// Day 2, segment 1 lies at 456 + 576 + 36 = 1068. Nothing is range-checked: day must be 0 to 6 and
// segment 0 to 7, or the offset lands in the settings behind the schedule or past the record.
size_t SegmentOffset(size_t day, size_t segment) { return kSegments + kDay * day + kSegment * segment; }

struct VendorSegment {
  uint8_t startHour, startMinute, stopHour, stopMinute, type;
};

// Writes only the first five of the segment's 36 bytes; the rest keep what the record held, which
// is zero after EmptyVendorRecord.
void PutSegment(std::vector<uint8_t>* record, size_t day, size_t segment, const VendorSegment& value) {
  uint8_t* bytes = record->data() + SegmentOffset(day, segment);
  bytes[0] = value.startHour;
  bytes[1] = value.startMinute;
  bytes[2] = value.stopHour;
  bytes[3] = value.stopMinute;
  bytes[4] = value.type;
}

// Copies in the machine's own byte order, and memcpy keeps the write valid at an offset that is
// not aligned.
void Put32(std::vector<uint8_t>* record, size_t offset, uint32_t value) { std::memcpy(record->data() + offset, &value, 4); }

// The first four bytes of a device record hold its own size, so even an otherwise empty schedule
// is not all zero.
std::vector<uint8_t> EmptyVendorRecord() {
  std::vector<uint8_t> record(SIM_RECORD_CONFIG_SIZE, 0);
  Put32(&record, 0, SIM_RECORD_CONFIG_SIZE);
  return record;
}

// A host record with room behind it, all of it marked, to see what the plug-in writes.
struct MarkedPlan {
  MarkedPlan() { std::memset(bytes, kUntouched, sizeof bytes); }
  RecordPlanRecord* plan() { return reinterpret_cast<RecordPlanRecord*>(bytes); }
  // Starts right behind the host record, so it catches a plug-in that writes more than
  // sizeof(RecordPlanRecord) bytes.
  bool TailUntouched() const {
    for (size_t i = sizeof(RecordPlanRecord); i < sizeof bytes; ++i)
      if (bytes[i] != kUntouched) return false;
    return true;
  }
  bool AllUntouched() const {
    for (unsigned char byte : bytes)
      if (byte != kUntouched) return false;
    return true;
  }
  // The buffer is used through a RecordPlanRecord pointer, so it needs that type's alignment; the
  // 64 extra bytes are the room that TailUntouched examines.
  alignas(8) unsigned char bytes[sizeof(RecordPlanRecord) + 64];
};

class RecordPlanTest : public nvrtest::LoggedInTest {
 protected:
  // Takes the device's channel number, not the host's index: channel 1 here is what the tests read
  // as index 0. A failed ASSERT leaves only this helper, and the calling test goes on.
  void SetDeviceRecord(int32_t channel, const std::vector<uint8_t>& record) {
    const SimDevice device = nvrtest::DefaultDevice();
    ASSERT_EQ(sim_set_record_config(device.address, device.port, channel, record.data(),
                                    static_cast<uint32_t>(record.size())),
              0);
  }

  // The record of the one NET_DVR_SetDVRConfig call made since the journal was cleared.
  static simclient::Call SentRecord() {
    const auto calls = simclient::Calls("NET_DVR_SetDVRConfig");
    // ASSERT_EQ needs a function returning void, so a wrong count is recorded here and an empty
    // Call returned if there is none. Tests therefore check the record's size before indexing into
    // it.
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? simclient::Call{} : calls[0];
  }

};

// Device type 4 reaches the host as 3, while 0, 2 and 9 come through unchanged.
TEST_F(RecordPlanTest, ReportsTheDeviceScheduleWithItsTypeNumbers) {
  std::vector<uint8_t> record = EmptyVendorRecord();
  PutSegment(&record, 2, 1, {8, 0, 17, 30, 4});
  PutSegment(&record, 0, 0, {0, 0, 24, 0, 0});
  PutSegment(&record, 6, 5, {22, 15, 23, 45, 2});
  PutSegment(&record, 3, 2, {1, 2, 3, 4, 9});
  PutSegment(&record, 0, 6, {5, 5, 6, 6, 1});  // segments 6 and 7 are not the host's
  PutSegment(&record, 0, 7, {7, 7, 8, 8, 1});
  // The two times differ so that recordTime, expected to be 30, shows which of them was read.
  Put32(&record, 2472, 30);  // post-recording time
  Put32(&record, 2476, 7);   // pre-recording time
  record[2484] = 1;
  record[2486] = 2;
  SetDeviceRecord(1, record);

  MarkedPlan marked;
  ASSERT_EQ(SDK_GetRecordPlan(loginId_, 0, marked.plan()), 0);
  const RecordPlanRecord& plan = *marked.plan();
  const RecordPlanSegment& day2 = plan.segments[2][1];
  EXPECT_EQ(day2.recordType, 3);
  EXPECT_EQ(day2.startHour, 8);
  EXPECT_EQ(day2.startMinute, 0);
  EXPECT_EQ(day2.startSecond, 0);
  EXPECT_EQ(day2.stopHour, 17);
  EXPECT_EQ(day2.stopMinute, 30);
  EXPECT_EQ(day2.stopSecond, 0);
  EXPECT_EQ(plan.segments[0][0].stopHour, 24);
  EXPECT_EQ(plan.segments[6][5].recordType, 2);
  EXPECT_EQ(plan.segments[6][5].startMinute, 15);
  EXPECT_EQ(plan.segments[6][5].stopMinute, 45);
  EXPECT_EQ(plan.segments[3][2].recordType, 9);
  // This segment was never set on the device. Its zeros must have been written by the plug-in,
  // since the buffer began as 0xAB.
  EXPECT_EQ(plan.segments[1][0].recordType, 0);
  EXPECT_EQ(plan.segments[1][0].stopHour, 0);
  EXPECT_EQ(plan.recordTime, 30);
  EXPECT_EQ(plan.redundant, 1);
  EXPECT_EQ(plan.streamType, 2);
  EXPECT_TRUE(marked.TailUntouched());

  const auto reads = simclient::Calls("NET_DVR_GetDVRConfig");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].Int("command"), 1008);
  EXPECT_EQ(reads[0].Int("channel"), 1);
  EXPECT_EQ(reads[0].Int("size"), 2620);
}

// No single offset fits both ranges: index 3 goes out as channel 4, but index 5 as channel 34.
TEST_F(RecordPlanTest, MapsTheHostChannelIndex) {
  RecordPlanRecord plan{};
  ASSERT_EQ(SDK_GetRecordPlan(loginId_, 5, &plan), 0);  // IP channel 1 of the recorder
  ASSERT_EQ(SDK_SetRecordPlan(loginId_, 3, &plan), 0);
  const auto reads = simclient::Calls("NET_DVR_GetDVRConfig");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].Int("channel"), 34);
  EXPECT_EQ(SentRecord().Int("channel"), 4);
}

// The cases fit one rule: bit 0x1 alone gives 1, 0x10 alone gives 2, both give 4, and 0x100 forces
// 0. Other bits are ignored, so 0x13 still gives 4, and -1 gives 0 because it includes 0x100.
TEST_F(RecordPlanTest, SendsTheHostTypeMasksAsDeviceTypes) {
  struct Case {
    int64_t hostType;
    uint8_t vendorType;
  };
  const Case cases[] = {
      {0x11, 4},  {0x111, 0}, {0x10, 2}, {0x2, 0}, {0x1, 1}, {0x100, 0}, {0, 0}, {0x13, 4},
      {0x110, 0}, {-1, 0},    {int64_t{1} << 32 | 0x11, 4}, {int64_t{1} << 40, 0},
  };
  RecordPlanRecord plan{};
  // Six cases fill a day, as the host has six segments per day. Case 7 goes to day 1, segment 1,
  // whose type byte is at 456 + 288 + 36 + 4 = 784 in the device record.
  for (size_t i = 0; i < std::size(cases); ++i) plan.segments[i / 6][i % 6].recordType = cases[i].hostType;
  ASSERT_EQ(SDK_SetRecordPlan(loginId_, 0, &plan), 0);
  const simclient::Call sent = SentRecord();
  ASSERT_EQ(sent.record.size(), 2620u);
  EXPECT_EQ(sent.Int("command"), 1009);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(sent.record[SegmentOffset(i / 6, i % 6) + 4], cases[i].vendorType) << "host type " << cases[i].hostType;
}

TEST_F(RecordPlanTest, SendsTimesSettingsAndAFreshRecord) {
  RecordPlanRecord plan{};
  // The fields are type, start hour, minute, second, then stop hour, minute, second. The 59s must
  // not show up anywhere in the sent record.
  plan.segments[0][0] = RecordPlanSegment{0x1, 8, 0, 59, -1, -1, 59};
  // Only the low byte of a time is sent: 0x10A becomes 0x0A, or 10, and 0x11E becomes 0x1E, or 30.
  plan.segments[4][3] = RecordPlanSegment{0x10, 0x10A, 0x11E, 0, 17, 30, 0};
  plan.recordTime = 10;
  plan.redundant = 0x101;
  plan.streamType = 2;
  ASSERT_EQ(SDK_SetRecordPlan(loginId_, 0, &plan), 0);
  const simclient::Call sent = SentRecord();
  ASSERT_EQ(sent.record.size(), 2620u);
  EXPECT_EQ(sent.U32At(0), 2620u);
  EXPECT_EQ(sent.U32At(4), 1u);      // recording enabled
  EXPECT_EQ(sent.U32At(2476), 10u);  // the host's time goes out as the pre-recording time
  EXPECT_EQ(sent.U32At(2472), 0u);
  EXPECT_EQ(sent.record[2484], 1);
  EXPECT_EQ(sent.record[2486], 2);
  const uint8_t* first = sent.record.data() + SegmentOffset(0, 0);
  EXPECT_EQ(first[0], 8);
  EXPECT_EQ(first[2], 24);  // stop -1:-1 is midnight at the end of the day
  EXPECT_EQ(first[3], 0);
  const uint8_t* other = sent.record.data() + SegmentOffset(4, 3);
  EXPECT_EQ(other[0], 0x0A);
  EXPECT_EQ(other[1], 0x1E);
  EXPECT_EQ(other[2], 17);
  EXPECT_EQ(other[3], 30);
  EXPECT_EQ(other[4], 2);
  // Nothing but the fields above: segments 6 and 7 of every day and every other byte are zero.
  std::vector<uint8_t> expected(2620, 0);
  // Offsets that may be nonzero are copied from the sent record, so the comparison below tests all
  // the others for zero. Offset 1 is listed because the size 2620 is 0x0A3C and fills two bytes.
  // The first segment's start minute is left out, so its zero is tested there.
  for (size_t offset : {size_t{0}, size_t{4}, size_t{2476}, size_t{2484}, size_t{2486}, SegmentOffset(0, 0),
                        SegmentOffset(0, 0) + 2, SegmentOffset(4, 3), SegmentOffset(4, 3) + 1,
                        SegmentOffset(4, 3) + 2, SegmentOffset(4, 3) + 3, SegmentOffset(4, 3) + 4,
                        SegmentOffset(0, 0) + 4, size_t{1}})
    expected[offset] = sent.record[offset];
  EXPECT_EQ(sent.record, expected);
  EXPECT_TRUE(simclient::Calls("NET_DVR_GetDVRConfig").empty());  // the device's plan is not read first
}

// Reading does not return the value written: type 0x11 is sent as 4 and comes back as 3.
TEST_F(RecordPlanTest, APlanWrittenIsReadBackInTheDeviceNumbering) {
  RecordPlanRecord plan{};
  plan.segments[1][2] = RecordPlanSegment{0x11, 6, 30, 0, 20, 0, 0};
  plan.recordTime = 12;
  ASSERT_EQ(SDK_SetRecordPlan(loginId_, 2, &plan), 0);
  RecordPlanRecord read{};
  ASSERT_EQ(SDK_GetRecordPlan(loginId_, 2, &read), 0);
  EXPECT_EQ(read.segments[1][2].recordType, 3);
  EXPECT_EQ(read.segments[1][2].startHour, 6);
  EXPECT_EQ(read.segments[1][2].startMinute, 30);
  EXPECT_EQ(read.segments[1][2].stopHour, 20);
  EXPECT_EQ(read.recordTime, 0);  // sent as the pre-recording time, read from the post-recording time
}

TEST_F(RecordPlanTest, FailuresAndRejectedArguments) {
  sim_fail("NET_DVR_GetDVRConfig:1008", 1, SIM_ERROR_NETWORK);
  MarkedPlan marked;
  EXPECT_EQ(SDK_GetRecordPlan(loginId_, 0, marked.plan()), NVR_FAILED);
  EXPECT_TRUE(marked.AllUntouched());
  RecordPlanRecord plan{};
  sim_fail("NET_DVR_SetDVRConfig:1009", 1, SIM_ERROR_NETWORK);
  // Drops the earlier calls, so the list of names below holds only what the write itself caused.
  sim_journal_clear();
  EXPECT_EQ(SDK_SetRecordPlan(loginId_, 0, &plan), NVR_FAILED);
  // The device's error is fetched after a refused write, and not reported.
  EXPECT_EQ(simclient::Names(), (std::vector<std::string>{"NET_DVR_SetDVRConfig", "NET_DVR_GetLastError"}));
  EXPECT_EQ(SDK_GetRecordPlan(loginId_, 40, &plan), NVR_FAILED);  // no such channel on the device

  // Channel 40 was the last request allowed to reach the device. From here on every call must be
  // rejected before anything is journaled, as the final size check shows.
  sim_journal_clear();
  // The last id equals loginId_ in its low 32 bits, so it would pass as a valid login if the
  // plug-in narrowed it before checking.
  const int64_t loginIds[] = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                              (int64_t{1} << 32) + loginId_};
  for (int64_t loginId : loginIds) {
    EXPECT_EQ(SDK_GetRecordPlan(loginId, 0, &plan), NVR_FAILED);
    EXPECT_EQ(SDK_SetRecordPlan(loginId, 0, &plan), NVR_FAILED);
  }
  EXPECT_EQ(SDK_GetRecordPlan(loginId_, 0, nullptr), NVR_FAILED);
  EXPECT_EQ(SDK_SetRecordPlan(loginId_, 0, nullptr), NVR_FAILED);
  // The index is also checked for sign; adding one to -1, as for index 0, would otherwise ask the
  // device for channel 0.
  EXPECT_EQ(SDK_GetRecordPlan(loginId_, -1, &plan), NVR_FAILED);
  EXPECT_EQ(SDK_SetRecordPlan(loginId_, std::numeric_limits<int32_t>::min(), &plan), NVR_FAILED);
  EXPECT_EQ(sim_journal_size(), 0);
}

}  // namespace
