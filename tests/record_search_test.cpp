// Record search: SDK_QueryRecordFile and SDK_QueryRecordStatus against the simulator's recordings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "hcnetsdk_sim_search.h"
#include "host_records.h"
#include "other_vendor_user.h"
#include "plugin_fixture.h"

namespace {

using nvrtest::CallCount;
using nvrtest::IsUntouched;
using nvrtest::kUntouched;
using nvrtest::MakeHostTime;

// Stall allowance for the tests that aren't about stalling. It limits how long a search may go
// without progress, not how long it may take in total.
constexpr int64_t kTimeoutMs = 5000;

SimTime MakeSimTime(uint32_t year, uint32_t month, uint32_t day, uint32_t hour = 0, uint32_t minute = 0,
                    uint32_t second = 0) {
  return SimTime{year, month, day, hour, minute, second};
}

// Builds a recording that a default Search finds: its hour from 08:00 to 09:00 lies within the
// searched day. The default 4096 bytes are 4 KiB, which is why expected names elsewhere end in
// "_size_4".
SimRecording MakeRecording(const std::string& name, uint8_t fileType = SIM_FILE_SCHEDULED,
                           uint32_t sizeBytes = 4096) {
  // Zeroing first pads a short name with null bytes and leaves the card number empty.
  SimRecording recording{};
  // Copies at most the width of the field, so a name that fills it is stored with no terminator.
  // NamesAndSizesAreBuiltFromTheVendorRecord needs exactly that.
  std::memcpy(recording.name, name.data(), std::min(name.size(), sizeof recording.name));
  recording.start = MakeSimTime(2026, 3, 10, 8, 0, 0);
  recording.stop = MakeSimTime(2026, 3, 10, 9, 0, 0);
  recording.sizeBytes = sizeBytes;
  recording.fileType = fileType;
  return recording;
}

// Fixes the element type of the shared helper. The entries start with a known pattern, so
// IsUntouched can later tell which bytes the plug-in wrote.
std::vector<RecordFileEntry> UntouchedEntries(size_t count) {
  return nvrtest::UntouchedEntries<RecordFileEntry>(count);
}

// Gives each test a logged-in default recorder that holds no recordings and a call journal that
// starts empty. Tests add recordings by device channel, search by host index through Query, and
// then check both the returned entries and the journal of vendor calls.
class RecordSearchTest : public nvrtest::PluginTest {
 protected:
  void SetUp() override {
    nvrtest::PluginTest::SetUp();
    // The simulator's recorder starts out with recordings of its own, as DefaultSiteTest shows.
    // They have to go before exact counts can be expected.
    sim_clear_recordings();
    loginId_ = LoginDefault();
    ASSERT_GE(loginId_, 0);
    // Cleared after the login, so the calls the login made don't count in tests that expect an
    // empty journal.
    sim_journal_clear();
  }

  // Adds to the default recorder's device channel.
  void Add(int32_t channel, const SimRecording& recording) {
    // The channel here is the device's own number, not the host's index: a recording added to
    // channel 1 is found at index 0, and one added to channel 33 at index 4.
    const SimDevice device = nvrtest::DefaultDevice();
    ASSERT_EQ(sim_add_recording(device.address, device.port, channel, &recording), 0);
  }

  // The arguments of one file search. The defaults ask for every file type on index 0 over the
  // whole of 10 March 2026 with no card, so a test sets just the fields it is about.
  struct Search {
    int64_t channelIndex = 0;
    int64_t streamType = 0;
    int64_t fileType = 0;
    HostTime start = MakeHostTime(2026, 3, 10, 0, 0, 0);
    HostTime stop = MakeHostTime(2026, 3, 10, 23, 59, 59);
    uint64_t maximum = 16;
    int64_t timeoutMs = kTimeoutMs;
    int64_t cardFlag = 0;
    const char* cardNumber = nullptr;
  };

  // Passes search.maximum as the capacity, not the size of the vector. The caller must provide
  // room for as many files as the search can find, up to that maximum, or the plug-in writes past
  // the end.
  int64_t Query(const Search& search, std::vector<RecordFileEntry>* entries, int64_t* count) {
    return SDK_QueryRecordFile(loginId_, search.channelIndex, search.streamType, search.fileType, &search.start,
                               &search.stop, search.maximum, entries->data(), count, search.timeoutMs, 0,
                               search.cardFlag, search.cardNumber);
  }

  // The search condition as it reached the vendor.
  simclient::Call SearchCondition(const Search& search) {
    // Sized from the maximum so that Query has room for whatever it finds. This makes the helper
    // unfit for a huge maximum.
    std::vector<RecordFileEntry> entries = UntouchedEntries(static_cast<size_t>(search.maximum));
    int64_t count = -1;
    // Callers use this in loops, and without the clearing the calls of earlier cases would be
    // counted too.
    sim_journal_clear();
    Query(search, &entries, &count);
    const auto calls = simclient::Calls("NET_DVR_FindFile_V40");
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(calls.size(), 1u);
    // With no call recorded, an empty Call avoids front() on an empty vector. Callers that index
    // the record directly check its size first.
    return calls.empty() ? simclient::Call{} : calls.front();
  }

  int64_t loginId_ = -1;
};

// ---- the search condition -----------------------------------------------------------------------

TEST_F(RecordSearchTest, FileTypesMapFromHostToVendorCodes) {
  // Values outside 0 to 4 fall back to 255, the same code as host type 0. The last case guards the
  // width of the comparison: 0x100000001 cut to 32 bits would be 1 and give 2 instead of 255.
  const struct {
    int64_t host;
    uint32_t vendor;
  } cases[] = {{0, 255}, {1, 2}, {2, 1}, {3, 4}, {4, 0}, {5, 255}, {-1, 255}, {0x100000001, 255}};
  for (const auto& c : cases) {
    Search search;
    search.fileType = c.host;
    EXPECT_EQ(SearchCondition(search).U32At(4), c.vendor) << "host file type " << c.host;
  }
}

TEST_F(RecordSearchTest, StreamTypesMapFromHostToVendorCodes) {
  // Host type 0 becomes 3, and values not in the mapping become 0. The 256 case catches a cut to 8
  // bits, which would turn it into 0 and send 3.
  const struct {
    int64_t host;
    uint8_t vendor;
  } cases[] = {{0, 3}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}, {256, 0}};
  for (const auto& c : cases) {
    Search search;
    search.streamType = c.host;
    const auto call = SearchCondition(search);
    // Stops the test before byte 128 is read from a record that is too short.
    ASSERT_EQ(call.record.size(), 160u);
    EXPECT_EQ(call.record[128], c.vendor) << "host stream type " << c.host;
  }
}

TEST_F(RecordSearchTest, ChannelIndexesAreMappedToDeviceChannels) {
  // The cases sit at both ends of two runs of channels. Indexes 0 and 3 give index + 1, while 4
  // and 11 give index + 29, so the device's numbers jump from 4 to 33 between indexes 3 and 4.
  const struct {
    int64_t index;
    uint32_t channel;
  } cases[] = {{0, 1}, {3, 4}, {4, 33}, {11, 40}};
  for (const auto& c : cases) {
    Search search;
    search.channelIndex = c.index;
    EXPECT_EQ(SearchCondition(search).U32At(0), c.channel) << "channel index " << c.index;
  }
}

TEST_F(RecordSearchTest, TimesPassFieldByFieldUsingTheirLow32Bits) {
  Search search;
  // The year has bit 32 set and must arrive as plain 2025. In the stop time, 0x7FFFFFFF00000001
  // must arrive as second 1.
  search.start = MakeHostTime(0x100000000 + 2025, 12, 31, 23, 59, 58);
  search.stop = MakeHostTime(2026, 1, 1, 0, 0, 0x7FFFFFFF00000001);
  const auto call = SearchCondition(search);
  const uint32_t start[] = {2025, 12, 31, 23, 59, 58};
  const uint32_t stop[] = {2026, 1, 1, 0, 0, 1};
  // Each time is six 32-bit fields in a row: the start at bytes 48 to 71, the stop directly after
  // it at 72 to 95.
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(call.U32At(48 + 4 * i), start[i]) << "start field " << i;
    EXPECT_EQ(call.U32At(72 + 4 * i), stop[i]) << "stop field " << i;
  }
}

TEST_F(RecordSearchTest, CardNumberIsSentOnlyWithFlagAndPointer) {
  char card[32];
  // Fills all 32 bytes with A to Z and then A to F, so a copy that stops early or expects a
  // terminator shows up in the comparison.
  for (size_t i = 0; i < sizeof card; ++i) card[i] = static_cast<char>('A' + i % 26);  // no terminator
  // A nonzero flag counts as set, even -7, and reaches the vendor as 1. A flag without a pointer,
  // or a pointer without a flag, sends 0.
  const struct {
    int64_t flag;
    const char* number;
    uint32_t used;
  } cases[] = {{1, card, 1}, {-7, card, 1}, {1, nullptr, 0}, {0, card, 0}, {0, nullptr, 0}};
  for (const auto& c : cases) {
    Search search;
    search.cardFlag = c.flag;
    search.cardNumber = c.number;
    const auto call = SearchCondition(search);
    ASSERT_EQ(call.record.size(), 160u);
    EXPECT_EQ(call.U32At(12), c.used) << "flag " << c.flag;
    const std::vector<uint8_t> sent(call.record.begin() + 16, call.record.begin() + 48);
    // An unused card field must be 32 zero bytes, so a number passed without the flag doesn't leak
    // into the condition.
    const std::vector<uint8_t> expected = c.used != 0 ? std::vector<uint8_t>(card, card + 32) : std::vector<uint8_t>(32);
    EXPECT_EQ(sent, expected) << "flag " << c.flag;
  }
}

// Cut to 32 bits such an ID would search another device, so it is refused before any vendor call.
TEST_F(RecordSearchTest, LoginIdsAndChannelIndexesBeyond32BitsAreRefused) {
  // Gives a wrongly shortened index something to find: 1 << 32 cut to 32 bits is index 0, which is
  // channel 1.
  Add(1, MakeRecording("low"));
  const Search search;
  // The first login ID has the same low 32 bits as the real one, so a shortened ID would pass as
  // logged in.
  const struct {
    int64_t loginId;
    int64_t channelIndex;
  } cases[] = {{loginId_ + (int64_t{5} << 32), 0}, {loginId_, -1}, {loginId_, int64_t{1} << 32}};
  for (const auto& c : cases) {
    std::vector<RecordFileEntry> entries = UntouchedEntries(4);
    int64_t count = -1;
    sim_journal_clear();
    EXPECT_EQ(SDK_QueryRecordFile(c.loginId, c.channelIndex, 0, 0, &search.start, &search.stop, 4, entries.data(),
                                  &count, kTimeoutMs, 0, 0, nullptr),
              NVR_ERR_SEARCH);
    // The count is cleared even when the search is refused, so the host never reads its old value
    // as a result.
    EXPECT_EQ(count, 0);
    uint8_t days[32] = {};
    EXPECT_EQ(SDK_QueryRecordStatus(c.loginId, c.channelIndex, 0, &search.start, 0, days), NVR_FAILED);
    // The journal was cleared before both queries, so this covers the file search and the month
    // query together.
    EXPECT_TRUE(simclient::Calls().empty()) << c.loginId << " " << c.channelIndex;
  }
}

// ---- the entries --------------------------------------------------------------------------------

TEST_F(RecordSearchTest, EntriesCarryTheRecordingsInVendorOrder) {
  // 11263 bytes are one short of 11 KiB and must be reported as 10, since sizes round down. This
  // recording starts later but is added first, so sorting by time would show.
  SimRecording later = MakeRecording("ch01_later", SIM_FILE_MOTION, 10 * 1024 + 1023);
  later.start = MakeSimTime(2026, 3, 10, 23, 59, 58);
  later.stop = MakeSimTime(2026, 3, 11, 0, 0, 2);
  // Starts the day before the searched day and ends within it, so overlapping the range is enough
  // to be found. Its 1048576 bytes become 1024 KiB.
  SimRecording earlier = MakeRecording("ch01_earlier", SIM_FILE_ALARM, 1u << 20);
  earlier.start = MakeSimTime(2026, 3, 9, 12, 30, 15);
  earlier.stop = MakeSimTime(2026, 3, 10, 1, 2, 3);
  Add(33, later);
  Add(33, earlier);

  Search search;
  search.channelIndex = 4;
  std::vector<RecordFileEntry> entries = UntouchedEntries(4);
  int64_t count = -1;
  ASSERT_EQ(Query(search, &entries, &count), 0);
  ASSERT_EQ(count, 2);

  const RecordFileEntry& first = entries[0];
  EXPECT_EQ(first.entrySize, 520u);
  EXPECT_EQ(first.channelIndex, 4);
  EXPECT_EQ(first.fileType, 2);
  EXPECT_STREQ(first.name, "ch01_later_size_10");
  EXPECT_EQ(first.sizeKiB, 10u);
  const int64_t start[] = {2026, 3, 10, 23, 59, 58};
  const int64_t stop[] = {2026, 3, 11, 0, 0, 2};
  // Walks the time as an array from its year, which relies on year to second being six adjacent
  // 64-bit fields in that order.
  const int64_t* startFields = &first.startTime.year;
  const int64_t* stopFields = &first.stopTime.year;
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(startFields[i], start[i]) << "start field " << i;
    EXPECT_EQ(stopFields[i], stop[i]) << "stop field " << i;
  }
  EXPECT_STREQ(entries[1].name, "ch01_earlier_size_1024");
  EXPECT_EQ(entries[1].fileType, 1);
  EXPECT_EQ(entries[1].startTime.hour, 12);
  EXPECT_EQ(entries[1].stopTime.second, 3);

  // The plug-in leaves the reserved and unused fields as the host had them, so a host can't count
  // on their being zero.
  for (const RecordFileEntry& entry : {entries[0], entries[1]}) {
    EXPECT_TRUE(IsUntouched(entry.reserved0, sizeof entry.reserved0));
    EXPECT_TRUE(IsUntouched(entry.reserved1, sizeof entry.reserved1));
    EXPECT_TRUE(IsUntouched(entry.reserved2, sizeof entry.reserved2));
    EXPECT_TRUE(IsUntouched(&entry.startTime.unused, sizeof entry.startTime.unused));
    EXPECT_TRUE(IsUntouched(&entry.stopTime.unused, sizeof entry.stopTime.unused));
  }
  EXPECT_TRUE(IsUntouched(&entries[2], 2 * sizeof(RecordFileEntry)));
}

// The vendor's fields are unsigned: a value with its top bit set comes back positive.
TEST_F(RecordSearchTest, VendorTimeFieldsAreZeroExtended) {
  SimRecording recording = MakeRecording("wide");
  // Sign extension would turn 0x80000000 into -2147483648 and 0xFFFFFFFF into -1. The expected
  // values are 2147483648 and 4294967295.
  recording.stop = MakeSimTime(2026, 3, 10, 0x80000000u, 0xFFFFFFFFu, 0x80000001u);
  Add(1, recording);
  std::vector<RecordFileEntry> entries = UntouchedEntries(2);
  int64_t count = -1;
  ASSERT_EQ(Query(Search{}, &entries, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(entries[0].stopTime.hour, int64_t{0x80000000});
  EXPECT_EQ(entries[0].stopTime.minute, int64_t{0xFFFFFFFF});
  EXPECT_EQ(entries[0].stopTime.second, int64_t{0x80000001});
  EXPECT_EQ(entries[0].startTime.hour, 8);
}

TEST_F(RecordSearchTest, VendorFileTypesMapToHostCodes) {
  // Codes 3 and 4 both come back as host type 3, and codes the mapping doesn't know come back as
  // 4, the same as code 0. The mapping therefore can't be reversed from the host's value.
  const struct {
    uint8_t vendor;
    int64_t host;
  } cases[] = {{0, 4}, {1, 2}, {2, 1}, {3, 3}, {4, 3}, {5, 4}, {200, 4}, {255, 4}};
  // Recordings come back in the order they were added, which lets the loop below match entry i
  // with case i.
  for (const auto& c : cases) Add(1, MakeRecording("type" + std::to_string(c.vendor), c.vendor));
  std::vector<RecordFileEntry> entries = UntouchedEntries(16);
  int64_t count = -1;
  ASSERT_EQ(Query(Search{}, &entries, &count), 0);
  ASSERT_EQ(count, static_cast<int64_t>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(entries[i].fileType, cases[i].host) << "vendor file type " << int{cases[i].vendor};
}

TEST_F(RecordSearchTest, HostTypeThreeFindsOnlyAlarmAndMotionRecordings) {
  // Both recordings would be reported as host type 3, but a search for type 3 sends vendor code 4,
  // which leaves this one out.
  Add(1, MakeRecording("either", SIM_FILE_ALARM_OR_MOTION));
  Add(1, MakeRecording("both", SIM_FILE_ALARM_AND_MOTION));
  Search search;
  search.fileType = 3;
  std::vector<RecordFileEntry> entries = UntouchedEntries(4);
  int64_t count = -1;
  ASSERT_EQ(Query(search, &entries, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(entries[0].name, "both_size_4");
  EXPECT_EQ(entries[0].fileType, 3);
}

TEST_F(RecordSearchTest, NamesAndSizesAreBuiltFromTheVendorRecord) {
  const std::string fullWidth(100, 'n');  // fills the vendor's field without a terminator
  // The name is the vendor's name, "_size_" and the size in whole KiB: 1023 bytes give 0, and
  // 0xFFFFFFFF gives 4194303. A full-width name must stop at 100 characters before the suffix, and
  // an empty name still gets one.
  const struct {
    std::string name;
    uint32_t bytes;
    std::string expected;
    uint64_t kib;
  } cases[] = {
      {"short", 1023, "short_size_0", 0},
      {"kib", 1024, "kib_size_1", 1},
      {"largest", 0xFFFFFFFFu, "largest_size_4194303", 4194303},
      {fullWidth, 2048, fullWidth + "_size_2", 2},
      {"", 0, "_size_0", 0},
  };
  for (const auto& c : cases) Add(1, MakeRecording(c.name, SIM_FILE_SCHEDULED, c.bytes));
  std::vector<RecordFileEntry> entries = UntouchedEntries(8);
  int64_t count = -1;
  ASSERT_EQ(Query(Search{}, &entries, &count), 0);
  ASSERT_EQ(count, static_cast<int64_t>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const RecordFileEntry& entry = entries[i];
    // Looks for the terminator first, because building a std::string from an unterminated field
    // would read past it.
    ASSERT_NE(std::memchr(entry.name, '\0', sizeof entry.name), nullptr) << cases[i].expected;
    EXPECT_EQ(std::string(entry.name), cases[i].expected);
    EXPECT_EQ(entry.sizeKiB, cases[i].kib) << cases[i].expected;
  }
}

TEST_F(RecordSearchTest, CardSearchFindsOnlyThatCard) {
  char card[32] = "CARD-0042";
  SimRecording carded = MakeRecording("carded");
  std::memcpy(carded.cardNumber, card, sizeof card);
  Add(1, carded);
  Add(1, MakeRecording("plain"));
  // Only the flag together with a pointer narrows the search. With either one missing, both
  // recordings are found.
  const struct {
    int64_t flag;
    const char* number;
    int64_t found;
  } cases[] = {{1, card, 1}, {1, nullptr, 2}, {0, card, 2}};
  for (const auto& c : cases) {
    Search search;
    search.cardFlag = c.flag;
    search.cardNumber = c.number;
    std::vector<RecordFileEntry> entries = UntouchedEntries(4);
    int64_t count = -1;
    ASSERT_EQ(Query(search, &entries, &count), 0);
    EXPECT_EQ(count, c.found) << "flag " << c.flag << (c.number ? " with card" : " without card");
  }
}

// ---- how searches end ---------------------------------------------------------------------------

TEST_F(RecordSearchTest, EverySearchEndIsClosedExactlyOnce) {
  // Three files are on the device in every case. A failure that comes after one or two of them
  // still gives count 0, so a search returns its whole result or none of it.
  const struct {
    const char* what;
    std::function<void()> script;
    int64_t result;
    int64_t count;
    // Cases that leave this out get the normal allowance; the stall case sets 0 to end quickly.
    int64_t timeoutMs = kTimeoutMs;
  } cases[] = {
      {"files then no more files", [] {}, 0, 3},
      {"files with the device busy in between", [] { sim_search_busy(25); }, 0, 3},
      {"search failure at the start", [] { sim_search_fail_after(0, SIM_FIND_EXCEPTION); }, NVR_ERR_SEARCH, 0},
      {"search failure after files", [] { sim_search_fail_after(2, SIM_FIND_EXCEPTION); }, NVR_ERR_SEARCH, 0},
      {"failed call", [] { sim_fail("NET_DVR_FindNextFile_V30", 1, SIM_ERROR_NETWORK); }, NVR_ERR_SEARCH, 0},
      {"failed call after files", [] { sim_search_fail_after(1, -1); }, NVR_ERR_SEARCH, 0},
      {"unknown status", [] { sim_search_fail_after(0, 1005); }, NVR_ERR_SEARCH, 0},
      {"unknown status after files", [] { sim_search_fail_after(2, 7); }, NVR_ERR_SEARCH, 0},
      {"stall", [] { sim_search_busy(-1); }, NVR_ERR_SEARCH_STALLED, 0, 0},  // ends as soon as the second changes
  };
  for (int32_t i = 0; i < 3; ++i) Add(1, MakeRecording("file" + std::to_string(i)));
  for (const auto& c : cases) {
    // Scripts and faults are separate simulator state. Both are cleared so that one case's ending
    // can't carry over into the next.
    sim_search_script_clear();
    sim_clear_faults();
    c.script();
    sim_journal_clear();
    Search search;
    search.timeoutMs = c.timeoutMs;
    std::vector<RecordFileEntry> entries = UntouchedEntries(8);
    int64_t count = -1;
    EXPECT_EQ(Query(search, &entries, &count), c.result) << c.what;
    EXPECT_EQ(count, c.count) << c.what;
    EXPECT_EQ(CallCount("NET_DVR_FindClose_V30"), 1u) << c.what;
    // Complements the count of close calls: one close of the wrong handle would satisfy that count
    // but leave a search open here.
    EXPECT_EQ(sim_search_open_count(), 0) << c.what;
    // Files read before a failure must not show up in the host's buffer, so the plug-in can't
    // write entries there while the search may still fail.
    if (c.result != 0) {
      EXPECT_TRUE(IsUntouched(entries.data(), entries.size() * sizeof(RecordFileEntry))) << c.what;
    }
  }
}

TEST_F(RecordSearchTest, NothingFoundIsSuccessWithCountZero) {
  Add(1, MakeRecording("another day"));
  Search search;
  search.start = MakeHostTime(2026, 3, 11);
  search.stop = MakeHostTime(2026, 3, 11, 23, 59, 59);
  std::vector<RecordFileEntry> entries = UntouchedEntries(4);
  int64_t count = -1;
  EXPECT_EQ(Query(search, &entries, &count), 0);
  EXPECT_EQ(count, 0);
  // One call is enough to learn that nothing matches, and the search was opened, so it still has
  // to be closed.
  EXPECT_EQ(CallCount("NET_DVR_FindNextFile_V30"), 1u);
  EXPECT_EQ(CallCount("NET_DVR_FindClose_V30"), 1u);
  EXPECT_TRUE(IsUntouched(entries.data(), entries.size() * sizeof(RecordFileEntry)));
}

TEST_F(RecordSearchTest, RefusedSearchIsNeverClosed) {
  // Index 12 is one past the last mapped channel, 11. Unlike a negative or over-wide index it is
  // not refused up front: the vendor is asked once and turns it down. No search was opened, so
  // there is nothing to read or close.
  const struct {
    const char* what;
    std::function<void()> cause;
    int64_t channelIndex;
  } cases[] = {
      {"device refuses", [] { sim_fail("NET_DVR_FindFile_V40", 1, SIM_ERROR_NETWORK); }, 0},
      {"index names no channel", [] {}, 12},
  };
  for (const auto& c : cases) {
    sim_clear_faults();
    c.cause();
    sim_journal_clear();
    Search search;
    search.channelIndex = c.channelIndex;
    std::vector<RecordFileEntry> entries = UntouchedEntries(4);
    int64_t count = -1;
    EXPECT_EQ(Query(search, &entries, &count), NVR_ERR_SEARCH) << c.what;
    EXPECT_EQ(count, 0) << c.what;
    EXPECT_EQ(CallCount("NET_DVR_FindFile_V40"), 1u) << c.what;
    EXPECT_EQ(CallCount("NET_DVR_FindNextFile_V30"), 0u) << c.what;
    EXPECT_EQ(CallCount("NET_DVR_FindClose_V30"), 0u) << c.what;
  }
}

TEST_F(RecordSearchTest, StallBeyondTheTimeOutEndsTheSearch) {
  sim_search_busy(-1);
  // The time-out counts in whole seconds, so 999 ms allows none and acts like 0. Negative values
  // must also end the search rather than mean waiting forever.
  for (int64_t timeoutMs : {int64_t{0}, int64_t{999}, int64_t{-1}, int64_t{-5000}}) {
    sim_journal_clear();
    Search search;
    search.timeoutMs = timeoutMs;
    std::vector<RecordFileEntry> entries = UntouchedEntries(4);
    int64_t count = -1;
    EXPECT_EQ(Query(search, &entries, &count), NVR_ERR_SEARCH_STALLED) << "time-out " << timeoutMs;
    EXPECT_EQ(count, 0);
    // The number of polls before the time-out depends on timing, so only a lower bound can be
    // checked.
    EXPECT_GE(CallCount("NET_DVR_FindNextFile_V30"), 1u);
    EXPECT_EQ(CallCount("NET_DVR_FindClose_V30"), 1u);
  }
}

TEST_F(RecordSearchTest, SearchThatKeepsFindingFilesNeverTimesOut) {
  // Each file comes after 300 ms of "still running"; all of them together take longer than the
  // one whole second of stall that 1999 ms allows, so only a stall clock restarted at every file
  // lets the search finish.
  constexpr int kFiles = 8;
  for (int i = 0; i < kFiles; ++i) Add(1, MakeRecording("slow" + std::to_string(i)));
  // Eight waits of 300 ms add up to 2400 ms, while no single wait comes near the allowance.
  sim_search_busy_for(300);
  Search search;
  search.timeoutMs = 1999;
  std::vector<RecordFileEntry> entries = UntouchedEntries(kFiles);
  int64_t count = -1;
  EXPECT_EQ(Query(search, &entries, &count), 0);
  EXPECT_EQ(count, kFiles);
  EXPECT_EQ(CallCount("NET_DVR_FindClose_V30"), 1u);
}

TEST_F(RecordSearchTest, SearchStopsAtTheMaximumWithoutReadingFurther) {
  for (int i = 0; i < 5; ++i) Add(1, MakeRecording("max" + std::to_string(i)));
  // With a maximum of 5 all files are read, and still no sixth call is made to learn that there
  // are no more.
  for (uint64_t maximum : {uint64_t{1}, uint64_t{3}, uint64_t{5}}) {
    sim_journal_clear();
    Search search;
    search.maximum = maximum;
    // The extra entry lies just past the maximum and shows any write beyond it.
    std::vector<RecordFileEntry> entries = UntouchedEntries(static_cast<size_t>(maximum) + 1);
    int64_t count = -1;
    ASSERT_EQ(Query(search, &entries, &count), 0);
    EXPECT_EQ(count, static_cast<int64_t>(maximum));
    EXPECT_EQ(CallCount("NET_DVR_FindNextFile_V30"), maximum);
    EXPECT_EQ(CallCount("NET_DVR_FindClose_V30"), 1u);
    EXPECT_STREQ(entries[static_cast<size_t>(maximum) - 1].name,
                 ("max" + std::to_string(maximum - 1) + "_size_4").c_str());
    EXPECT_TRUE(IsUntouched(&entries[static_cast<size_t>(maximum)], sizeof(RecordFileEntry)));
  }
}

TEST_F(RecordSearchTest, HugeMaximumIsOnlyAnUpperBound) {
  for (int i = 0; i < 3; ++i) Add(1, MakeRecording("few" + std::to_string(i)));
  Search search;
  // The largest 64-bit value would overflow if multiplied by the entry size and would be -1 as a
  // signed number. Reserving that many entries up front would fail as well.
  search.maximum = std::numeric_limits<uint64_t>::max();
  // Room for four is enough despite the maximum, because just three recordings exist.
  std::vector<RecordFileEntry> entries = UntouchedEntries(4);
  int64_t count = -1;
  EXPECT_EQ(Query(search, &entries, &count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(IsUntouched(&entries[3], sizeof(RecordFileEntry)));
}

TEST_F(RecordSearchTest, MaximumOfZeroWritesNothingAndSearchesNothing) {
  Add(1, MakeRecording("unseen"));
  Search search;
  // Asking for nothing succeeds rather than fails: the count goes from 77 to 0 and the vendor
  // isn't called.
  search.maximum = 0;
  std::vector<RecordFileEntry> entries = UntouchedEntries(1);
  int64_t count = 77;
  EXPECT_EQ(Query(search, &entries, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(simclient::Calls().empty());
  EXPECT_TRUE(IsUntouched(entries.data(), sizeof(RecordFileEntry)));
}

TEST_F(RecordSearchTest, MissingPointersAreRejectedBeforeTheVendorIsCalled) {
  const HostTime time = MakeHostTime(2026, 3, 10);
  RecordFileEntry entry{};
  int64_t count = 77;
  // Each row leaves out one pointer, so each check is tested alone. The last row has no count to
  // clear; the clearing checked below comes from the first three.
  const struct {
    const HostTime* start;
    const HostTime* stop;
    RecordFileEntry* entries;
    int64_t* count;
  } cases[] = {{nullptr, &time, &entry, &count},
               {&time, nullptr, &entry, &count},
               {&time, &time, nullptr, &count},
               {&time, &time, &entry, nullptr}};
  for (const auto& c : cases) {
    EXPECT_EQ(SDK_QueryRecordFile(loginId_, 0, 0, 0, c.start, c.stop, 1, c.entries, c.count, kTimeoutMs, 0, 0,
                                  nullptr),
              NVR_ERR_SEARCH);
  }
  EXPECT_TRUE(simclient::Calls().empty());
  EXPECT_EQ(count, 0) << "the count is cleared on entry";
}

using DefaultSiteTest = nvrtest::PluginTest;

// Uses the plain fixture, which keeps the recordings the simulator starts with; RecordSearchTest
// would have removed them.
TEST_F(DefaultSiteTest, RecorderHasRecordingsToday) {
  const std::time_t now = std::time(nullptr);
  // Copied at once because localtime returns a pointer to storage that later calls may overwrite.
  const std::tm today = *std::localtime(&now);
  const int64_t loginId = LoginDefault();
  ASSERT_GE(loginId, 0);
  // std::tm counts years from 1900 and months from 0, while the host's time takes the calendar
  // values.
  const HostTime start = MakeHostTime(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday);
  const HostTime stop = MakeHostTime(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday, 23, 59, 59);
  std::vector<RecordFileEntry> entries(64);
  int64_t count = -1;
  ASSERT_EQ(SDK_QueryRecordFile(loginId, 0, 0, 0, &start, &stop, entries.size(), entries.data(), &count, kTimeoutMs,
                                0, 0, nullptr),
            0);
  ASSERT_GE(count, 1);
  EXPECT_EQ(entries[0].startTime.day, today.tm_mday);
  uint8_t days[32] = {};
  ASSERT_EQ(SDK_QueryRecordStatus(loginId, 0, 0, &start, 0, days), 0);
  // The days array starts at 0 for the first of the month.
  EXPECT_NE(days[today.tm_mday - 1], 0);
}

// ---- the month's days ---------------------------------------------------------------------------

TEST_F(RecordSearchTest, MonthQueryRecordReachesTheVendor) {
  // The year is cut to 16 bits and the month to 8, so these arrive as 2026 and 2. The 99s must not
  // arrive at all, as the query concerns a whole month.
  const HostTime month = MakeHostTime(0x10000 + 2026, 0x100 + 2, 99, 99, 99, 99);
  uint8_t days[32];
  ASSERT_EQ(SDK_QueryRecordStatus(loginId_, 4, 0, &month, 0, days), 0);
  const auto calls = simclient::Calls("NET_DVR_GetDeviceConfig");
  ASSERT_EQ(calls.size(), 1u);
  const simclient::Call& call = calls.front();
  EXPECT_EQ(call.Int("login"), loginId_);
  EXPECT_EQ(call.Int("command"), 6164);
  EXPECT_EQ(call.Int("count"), 1);
  EXPECT_EQ(call.Int("inputSize"), 112);
  EXPECT_EQ(call.Int("outputSize"), 68);
  EXPECT_EQ(call.Arg("status"), "given");
  ASSERT_EQ(call.record.size(), 112u);
  // Starts from zeros so the comparison also proves that every byte not set below is zero,
  // including those after the month.
  std::vector<uint8_t> expected(112, 0);
  expected[0] = 112;
  expected[4] = 72;
  // Channel 33 is what index 4 maps to, the same mapping as in the file search.
  expected[40] = 33;
  // The year is stored low byte first: 2026 is 0x07EA, so 0xEA comes before 0x07.
  expected[76] = 2026 & 0xFF;
  expected[77] = 2026 >> 8;
  expected[78] = 2;
  EXPECT_EQ(call.record, expected);
}

TEST_F(RecordSearchTest, MonthQueryReturnsTheDaysWithRecordings) {
  // A recording marks each day it touches within the month. The second crosses midnight and marks
  // 14 and 15; the third runs into March and marks just 27 and 28; the January one marks nothing.
  const struct {
    SimTime start;
    SimTime stop;
  } recordings[] = {
      {MakeSimTime(2026, 2, 1, 0, 0, 0), MakeSimTime(2026, 2, 1, 0, 10, 0)},
      {MakeSimTime(2026, 2, 14, 23, 0, 0), MakeSimTime(2026, 2, 15, 1, 0, 0)},
      {MakeSimTime(2026, 2, 27, 12, 0, 0), MakeSimTime(2026, 3, 2, 12, 0, 0)},
      {MakeSimTime(2026, 1, 31, 8, 0, 0), MakeSimTime(2026, 1, 31, 9, 0, 0)},
  };
  for (const auto& r : recordings) {
    SimRecording recording = MakeRecording("day");
    recording.start = r.start;
    recording.stop = r.stop;
    // Channel 2 is the device's number for index 1, which the query below uses.
    Add(2, recording);
  }
  const HostTime month = MakeHostTime(2026, 2, 1);
  uint8_t days[32];
  std::memset(days, kUntouched, sizeof days);
  ASSERT_EQ(SDK_QueryRecordStatus(loginId_, 1, 0, &month, 0, days), 0);
  // Checks all 32 bytes, including those for days 29 to 32, which February 2026 doesn't have and
  // which must be zero.
  for (int day = 1; day <= 32; ++day) {
    const bool recorded = day == 1 || day == 14 || day == 15 || day == 27 || day == 28;
    EXPECT_EQ(days[day - 1] != 0, recorded) << "day " << day;
  }
}

// On failure the days keep what the host had in them, unlike the file search's count, which is set
// to 0. The host must look at the result before reading them.
TEST_F(RecordSearchTest, RefusedMonthQueryLeavesTheDaysUntouched) {
  const HostTime month = MakeHostTime(2026, 2, 1);
  const struct {
    const char* what;
    std::function<void()> cause;
    int64_t channelIndex;
  } cases[] = {
      {"device refuses", [] { sim_fail("NET_DVR_GetDeviceConfig", 1, SIM_ERROR_NETWORK); }, 0},
      {"index names no channel", [] {}, 12},
  };
  for (const auto& c : cases) {
    c.cause();
    uint8_t days[32];
    std::memset(days, kUntouched, sizeof days);
    EXPECT_EQ(SDK_QueryRecordStatus(loginId_, c.channelIndex, 0, &month, 0, days), NVR_FAILED) << c.what;
    EXPECT_TRUE(IsUntouched(days, sizeof days)) << c.what;
  }
}

// Cleaned up, the plug-in reaches no device through a session another user of the vendor library
// holds.
TEST_F(RecordSearchTest, WhileNotRunningNoSearchReachesAnotherUsersSession) {
  const nvrtest::OtherVendorUser otherUser;
  const int32_t other = otherUser.LoginId();
  const HostTime month = MakeHostTime(2026, 3, 1);
  uint8_t days[32];
  std::memset(days, kUntouched, sizeof days);
  // The vendor library knows this login ID, so the refusal has to come from the plug-in itself.
  // The empty journal at the end confirms that neither query got through.
  EXPECT_EQ(SDK_QueryRecordStatus(other, 0, 0, &month, 0, days), NVR_FAILED);
  EXPECT_TRUE(IsUntouched(days, sizeof days));
  Search search;
  std::vector<RecordFileEntry> entries = UntouchedEntries(1);
  int64_t count = -1;
  EXPECT_EQ(SDK_QueryRecordFile(other, 0, 0, 0, &search.start, &search.stop, 1, entries.data(), &count, kTimeoutMs, 0,
                                0, nullptr),
            NVR_ERR_SEARCH);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(simclient::Calls().empty());
}

// A missing month or a missing result array is refused before the vendor is called. Month queries
// report this as NVR_FAILED, where file searches use NVR_ERR_SEARCH.
TEST_F(RecordSearchTest, MonthQueryWithoutPointersIsRejected) {
  const HostTime month = MakeHostTime(2026, 2, 1);
  uint8_t days[32];
  EXPECT_EQ(SDK_QueryRecordStatus(loginId_, 0, 0, nullptr, 0, days), NVR_FAILED);
  EXPECT_EQ(SDK_QueryRecordStatus(loginId_, 0, 0, &month, 0, nullptr), NVR_FAILED);
  EXPECT_TRUE(simclient::Calls().empty());
}

}  // namespace
