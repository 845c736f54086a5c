// Device logs: SDK_StartQueryLog, SDK_QueryNextLog, SDK_StopQueryLog and
// SDK_QueryChannelVideoLostLogs against the simulator's device logs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hcnetsdk_sim_answers.h"
#include "hcnetsdk_sim_live.h"
#include "hcnetsdk_sim_log.h"
#include "host_records.h"
#include "plugin_fixture.h"

namespace {

using nvrtest::CallCount;
using nvrtest::IsUntouched;
using nvrtest::kUntouched;
using nvrtest::MakeHostTime;
using nvrtest::UntouchedEntries;

// Layout of a raw vendor log record as AUserNameFillingItsFieldTakesNoneOfTheBytesAfterIt builds
// it by hand. The other tests go through SimLogRecord and don't depend on these two numbers.
constexpr size_t kVendorLogRecordSize = 12072;
constexpr size_t kVendorUserOffset = 48;
// Minor types that SDK_QueryChannelVideoLostLogs picks out, and only under major type 1. Type 12
// between them, and type 11 under major type 2, have to be passed over.
constexpr uint32_t kVideoLossStarted = 11;
constexpr uint32_t kVideoLossEnded = 13;

// Log type texts as the plug-in hands them over: in code page 936 on a Chinese Windows system,
// in UTF-8 elsewhere.
struct TypeText {
  const char* utf8;
  const char* gbk;
};

// The choice falls at compile time, so a test build checks just the encoding of the platform it
// runs on. Both encodings still have to be kept in step when a text changes.
const char* Expected(const TypeText& text) {
#if defined(_WIN32)
  return text.gbk;
#else
  return text.utf8;
#endif
}

constexpr TypeText kUnknown{"\xe9\x94\x99\xe8\xaf\xaf", "\xb4\xed\xce\xf3"};  // 错误
constexpr TypeText kPowerOn{"\xe5\xbc\x80\xe6\x9c\xba", "\xbf\xaa\xbb\xfa"};  // 开机
constexpr TypeText kVideoSignalLost{"\xe8\xa7\x86\xe9\xa2\x91\xe4\xbf\xa1\xe5\x8f\xb7\xe4\xb8\xa2\xe5\xa4\xb1",
                                    "\xca\xd3\xc6\xb5\xd0\xc5\xba\xc5\xb6\xaa\xca\xa7"};  // 视频信号丢失
constexpr TypeText kMotionStarted{
    "\xe7\xa7\xbb\xe5\x8a\xa8\xe4\xbe\xa6\xe6\xb5\x8b\xe6\x8a\xa5\xe8\xad\xa6\xe5\xbc\x80\xe5\xa7\x8b",
    "\xd2\xc6\xb6\xaf\xd5\xec\xb2\xe2\xb1\xa8\xbe\xaf\xbf\xaa\xca\xbc"};  // 移动侦测报警开始

// A digest runs over the encoded bytes, so the same table gives a different value per encoding and
// needs one constant for each.
struct TableDigest {
  uint64_t utf8;
  uint64_t gbk;
};

uint64_t Expected(const TableDigest& digest) {
#if defined(_WIN32)
  return digest.gbk;
#else
  return digest.utf8;
#endif
}

// The whole table of type texts as the host receives it (see AllRowsOfTheTypeTableReachTheHost).
constexpr TableDigest kTableDigest{0xda2386b140b1dd9cull, 0x3fe2e5a6c99f38b4ull};

// Builds a record whose unset fields are zero. The defaults place it at 08:30:15 on 2026-03-10,
// inside the day that Start() and VideoLossQuery search. Tests pass a different hour to tell
// records apart in the results.
SimLogRecord MakeRecord(uint32_t majorType, uint32_t minorType, const char* info = "", uint32_t channel = 0,
                        uint32_t hour = 8) {
  SimLogRecord record{};
  record.time = SimTime{2026, 3, 10, hour, 30, 15};
  record.majorType = majorType;
  record.minorType = minorType;
  // Copies the five letters without a terminator; the zeroed record supplies it.
  std::memcpy(record.user, "admin", 5);
  record.channel = channel;
  // Keeps the caller's pointer, not a copy, so the text has to stay alive for as long as the
  // record is used.
  record.info = info;
  return record;
}

// Checks the padding after a text. A size of zero counts as all zero, which suits a text that
// leaves no padding.
bool IsZero(const void* bytes, size_t size) {
  const auto* begin = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < size; ++i)
    if (begin[i] != 0) return false;
  return true;
}

// The six calendar fields as the device sent them; the host's first field untouched.
void ExpectTime(const HostTime& time, const SimTime& expected) {
  EXPECT_TRUE(IsUntouched(&time.unused, sizeof time.unused));
  // The host's fields are widened to 64 bits before comparing, so stray bits in the upper half of
  // a field fail the check instead of being cut away.
  const int64_t fields[] = {time.year, time.month, time.day, time.hour, time.minute, time.second};
  const uint32_t sent[] = {expected.year, expected.month,  expected.day,
                           expected.hour, expected.minute, expected.second};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(fields[i], int64_t{sent[i]}) << "field " << i;
}

// Reads a fixed-size field up to its terminator, or all N bytes if it has none. The plug-in leaves
// the last byte of an entry's text field unwritten, so a text filling the rest would pick up that
// fill byte here.
template <size_t N>
std::string Text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

class LogTest : public nvrtest::PluginTest {
 protected:
  // The order matters: the base fixture comes first, then the logs are emptied, then the login is
  // made. The journal is cleared last so that the login's own vendor calls don't show up in tests
  // that expect an exact count or no call. A failed assertion here keeps the test body from
  // running.
  void SetUp() override {
    nvrtest::PluginTest::SetUp();
    sim_clear_logs();
    loginId_ = LoginDefault();
    ASSERT_GE(loginId_, 0);
    sim_journal_clear();
  }

  // Stores a record on the default device, the one loginId_ is logged in to. A failed assertion
  // leaves just this helper; the calling test goes on.
  void Add(const SimLogRecord& record) {
    const SimDevice device = nvrtest::DefaultDevice();
    ASSERT_EQ(sim_add_log(device.address, device.port, &record), 0);
  }

  int64_t Start(const LogQuery& query) { return SDK_StartQueryLog(loginId_, &query); }
  // Searches the whole of 2026-03-10, the day MakeRecord stamps on its records, so a test that
  // doesn't care about times finds all it added.
  int64_t Start() { return Start(LogQuery{0, MakeHostTime(2026, 3, 10), MakeHostTime(2026, 3, 10, 23, 59, 59)}); }

  struct Page {
    int64_t result;
    int64_t count;
    std::vector<LogEntry> entries;
  };

  // One call of SDK_QueryNextLog on untouched entries; count is -7 when the plug-in did not write it.
  static Page Next(int64_t handle, int64_t capacity) {
    // The capacity becomes the buffer size, so it must not be negative. Tests of capacities below
    // one call SDK_QueryNextLog directly instead.
    Page page{0, -7, UntouchedEntries<LogEntry>(static_cast<size_t>(capacity))};
    LogPage request{capacity, page.entries.data(), -7};
    page.result = SDK_QueryNextLog(handle, &request);
    page.count = request.count;
    return page;
  }

  // Every entry of a search, page by page; fails the test on a page that is not result 0.
  static std::vector<LogEntry> ReadAll(int64_t handle, int64_t capacity) {
    std::vector<LogEntry> all;
    // Stops at an empty page, not at a short one, so reading 3 records in pages of 2 takes three
    // calls: 2, 1 and 0 entries. A count left at -7 also ends the loop, which keeps a page that
    // was never written from looping forever or giving a bad range to insert.
    for (;;) {
      const Page page = Next(handle, capacity);
      EXPECT_EQ(page.result, 0);
      if (page.result != 0 || page.count <= 0) return all;
      all.insert(all.end(), page.entries.begin(), page.entries.begin() + page.count);
    }
  }

  // The type text one record of the pair gets.
  std::string TypeTextOf(uint32_t majorType, uint32_t minorType) {
    // Empties the log first so that the single entry read back can only be the one added here.
    // That also discards whatever the calling test had added.
    sim_clear_logs();
    Add(MakeRecord(majorType, minorType));
    const int64_t handle = Start();
    const Page page = Next(handle, 1);
    SDK_StopQueryLog(handle);
    EXPECT_EQ(page.count, 1);
    // An empty string stands for a missing entry, since the entry would hold nothing but fill
    // bytes. It makes the caller's comparison fail as well.
    return page.count == 1 ? Text(page.entries[0].typeText) : std::string();
  }

  // loginId comes first and has no default, so VideoLossQuery{id} gives a complete query: channel
  // index 0, the day of MakeRecord's records, room for 8.
  struct VideoLossQuery {
    int64_t loginId;
    uint32_t channelIndex = 0;
    HostTime start = MakeHostTime(2026, 3, 10);
    HostTime stop = MakeHostTime(2026, 3, 10, 23, 59, 59);
    int32_t capacity = 8;
  };

  VideoLossQuery VideoLosses() const { return VideoLossQuery{loginId_}; }

  struct VideoLossResult {
    int64_t result;
    int32_t count;
    std::vector<VideoLossLogEntry> entries;
  };

  // query.capacity is what the plug-in is told, while room is the real size of the buffer. Keeping
  // them apart lets a test pass a capacity of 0 or -5 and still inspect entries. A capacity above
  // room would let the plug-in write past the buffer, so raise both together.
  static VideoLossResult Query(const VideoLossQuery& query, int32_t room = 8) {
    VideoLossResult out{0, -7, UntouchedEntries<VideoLossLogEntry>(static_cast<size_t>(room))};
    out.result = SDK_QueryChannelVideoLostLogs(query.loginId, query.channelIndex, &query.start, &query.stop,
                                               out.entries.data(), query.capacity, &out.count);
    return out;
  }

  int64_t loginId_ = -1;
};

// ---- the search ---------------------------------------------------------------------------------

TEST_F(LogTest, StartAsksForEveryTypeByTimeWithTheLow32BitsOfTheTimes) {
  // The year 0x100000000 + 2025 keeps 2025 in its low 32 bits and the second 0x7FFFFFFF00000001
  // keeps 1, which is what the vendor call has to show below.
  const LogQuery query{0x77, MakeHostTime(0x100000000 + 2025, 12, 31, 23, 59, 58),
                       MakeHostTime(2026, 1, 1, 0, 0, 0x7FFFFFFF00000001)};
  const int64_t handle = Start(query);
  ASSERT_GE(handle, 0);
  const auto calls = simclient::Calls("NET_DVR_FindDVRLog_V30");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Int("login"), loginId_);
  // Mode 2 with major and minor type 0 is the unfiltered search by time. The video loss query
  // opens its search with the same three values.
  EXPECT_EQ(calls[0].Arg("mode"), "2");
  EXPECT_EQ(calls[0].Arg("major"), "0");
  EXPECT_EQ(calls[0].Arg("minor"), "0");
  EXPECT_EQ(calls[0].Arg("start"), "2025-12-31T23:59:58");
  EXPECT_EQ(calls[0].Arg("stop"), "2026-01-01T00:00:01");
  EXPECT_EQ(calls[0].Arg("smart"), "0");
  EXPECT_EQ(SDK_StopQueryLog(handle), 0);
  EXPECT_EQ(sim_log_search_open_count(), 0);
}

TEST_F(LogTest, StartAndStopFailuresGiveMinusOne) {
  // Makes just the next search fail; the Start() further down has to succeed again.
  sim_fail("NET_DVR_FindDVRLog_V30", 1, SIM_ERROR_NETWORK);
  EXPECT_EQ(Start(), NVR_FAILED);
  EXPECT_EQ(SDK_StopQueryLog(12345), NVR_FAILED);  // the device knows no such search
  const int64_t handle = Start();
  ASSERT_GE(handle, 0);
  sim_fail("NET_DVR_FindLogClose_V30", 1, SIM_ERROR_NETWORK);
  EXPECT_EQ(SDK_StopQueryLog(handle), NVR_FAILED);
  // The failed close left the search open on the device, so the same handle can be stopped a
  // second time, and then it works.
  EXPECT_EQ(SDK_StopQueryLog(handle), 0);
}

// Cut to 32 bits such a value would name another session or search, so it never reaches the vendor.
TEST_F(LogTest, MissingRecordsAndValuesBeyond32BitsAreRefusedWithoutVendorCall) {
  // A valid query, so that the refusals below can come only from the login ID.
  const LogQuery query{0, MakeHostTime(2026, 3, 10), MakeHostTime(2026, 3, 11)};
  std::vector<LogEntry> entries = UntouchedEntries<LogEntry>(2);
  LogPage page{2, entries.data(), -7};
  LogPage noEntries{2, nullptr, -7};
  // 2^32 has 32 zero low bits: loginId_ + wide would be cut to loginId_ itself and wide alone to
  // 0. Likewise the smallest int64_t would become 0 and the largest -1.
  const int64_t wide = int64_t{1} << 32;
  EXPECT_EQ(SDK_StartQueryLog(loginId_, nullptr), NVR_FAILED);
  EXPECT_EQ(SDK_StartQueryLog(loginId_ + wide, &query), NVR_FAILED);
  EXPECT_EQ(SDK_StartQueryLog(std::numeric_limits<int64_t>::min(), &query), NVR_FAILED);
  // Handle 0 fits in 32 bits, so these two calls are refused for the missing page and the missing
  // entries, not for the handle.
  EXPECT_EQ(SDK_QueryNextLog(0, nullptr), NVR_FAILED);
  EXPECT_EQ(SDK_QueryNextLog(0, &noEntries), NVR_FAILED);
  EXPECT_EQ(SDK_QueryNextLog(wide, &page), NVR_FAILED);
  EXPECT_EQ(SDK_QueryNextLog(std::numeric_limits<int64_t>::max(), &page), NVR_FAILED);
  EXPECT_EQ(SDK_StopQueryLog(wide), NVR_FAILED);
  EXPECT_EQ(SDK_StopQueryLog(std::numeric_limits<int64_t>::min()), NVR_FAILED);
  EXPECT_EQ(page.count, -7);
  EXPECT_EQ(noEntries.count, -7);
  EXPECT_TRUE(IsUntouched(entries.data(), entries.size() * sizeof(LogEntry)));
  EXPECT_TRUE(simclient::Calls().empty());
}

TEST_F(LogTest, CapacityBelowOneGivesMinus9999WithThePageUntouched) {
  const int64_t handle = Start();
  ASSERT_GE(handle, 0);
  sim_journal_clear();
  for (int64_t capacity : {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min()}) {
    // The entries pointer is null on purpose. With a capacity of 2 a null pointer gives
    // NVR_FAILED, so the different answer here shows that the capacity is judged first.
    LogPage page{capacity, nullptr, -7};
    EXPECT_EQ(SDK_QueryNextLog(handle, &page), NVR_ERR_NO_ROOM) << capacity;
    EXPECT_EQ(page.count, -7);
  }
  EXPECT_TRUE(simclient::Calls().empty());
  SDK_StopQueryLog(handle);
}

TEST_F(LogTest, PagesOfTwoReadFiveRecordsWithoutSkippingAny) {
  const char* infos[] = {"first", "second", "third", "fourth", "fifth"};
  for (const char* info : infos) Add(MakeRecord(3, 0x70, info));
  const int64_t handle = Start();
  ASSERT_GE(handle, 0);
  std::vector<std::string> read;
  // The fourth page asks a search that has already reported its end; it has to answer result 0
  // with an empty page, not an error.
  for (int64_t expected : {2, 2, 1, 0}) {
    const Page page = Next(handle, 2);
    EXPECT_EQ(page.result, 0);
    ASSERT_EQ(page.count, expected);
    for (int64_t i = 0; i < page.count; ++i) read.push_back(Text(page.entries[static_cast<size_t>(i)].info));
    // A page with one entry or none must leave the second slot as it was.
    if (page.count < 2) {
      EXPECT_TRUE(IsUntouched(&page.entries[1], sizeof(LogEntry)));
    }
  }
  EXPECT_EQ(read, std::vector<std::string>(std::begin(infos), std::end(infos)));
  // A full page does not ask the device for more: 5 records and the two ends of the last pages.
  EXPECT_EQ(CallCount("NET_DVR_FindNextLog_V30"), 7u);
  EXPECT_EQ(SDK_StopQueryLog(handle), 0);
  EXPECT_EQ(sim_log_search_open_count(), 0);
}

TEST_F(LogTest, BusyAnswersAreAskedAgainWithoutLosingRecords) {
  for (const char* info : {"a", "b", "c"}) Add(MakeRecord(3, 0x70, info));
  // Three busy answers come before the first record. If the plug-in took one for the end, the
  // first page would be empty and ReadAll would return nothing.
  sim_log_search_busy(3);
  const int64_t handle = Start();
  ASSERT_GE(handle, 0);
  const std::vector<LogEntry> all = ReadAll(handle, 2);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(Text(all[0].info), "a");
  EXPECT_EQ(Text(all[2].info), "c");
  SDK_StopQueryLog(handle);
}

TEST_F(LogTest, AnEndOfNothingFoundOrFailedAfterTheFirstAnswerGivesMinusOne) {
  // Each row scripts a search: some busy answers, some records, then a final status. FAILED and
  // NONE_FOUND give -1 once any answer came before them, even a busy one, and the count stays
  // unwritten although records were read. As the very first answer they mean an empty page.
  // NO_MORE and unknown statuses such as 7777 end the page normally with what was read.
  const struct {
    int32_t busyAnswers;
    int32_t recordsBefore;
    int32_t status;
    int64_t result;
    int64_t count;  // -7: not written
  } cases[] = {
      {0, 1, SIM_LOG_FAILED, -1, -7},
      {0, 2, SIM_LOG_NONE_FOUND, -1, -7},
      {2, 0, SIM_LOG_FAILED, -1, -7},
      {0, 0, SIM_LOG_FAILED, 0, 0},
      {0, 0, SIM_LOG_NONE_FOUND, 0, 0},
      {0, 0, SIM_LOG_NO_MORE, 0, 0},
      {0, 2, SIM_LOG_NO_MORE, 0, 2},
      {0, 1, 7777, 0, 1},
      {0, 1, -1, 0, 1},
  };
  for (const char* info : {"a", "b", "c", "d"}) Add(MakeRecord(3, 0x70, info));
  for (const auto& c : cases) {
    sim_log_search_busy(c.busyAnswers);
    sim_log_search_fail_after(c.recordsBefore, c.status);
    const int64_t handle = Start();
    ASSERT_GE(handle, 0);
    // Four records are stored and four are asked for, so the page can't fill up before the
    // scripted status arrives.
    const Page page = Next(handle, 4);
    EXPECT_EQ(page.result, c.result) << c.recordsBefore << " records, then " << c.status;
    EXPECT_EQ(page.count, c.count) << c.recordsBefore << " records, then " << c.status;
    EXPECT_EQ(SDK_StopQueryLog(handle), 0);
    // Removes the script so that the next row's search meets only its own busy answers and status.
    sim_log_script_clear();
  }
}

TEST_F(LogTest, FailedVendorCallsEndThePageWithWhatWasRead) {
  for (const char* info : {"a", "b", "c"}) Add(MakeRecord(3, 0x70, info));
  const int64_t handle = Start();
  ASSERT_GE(handle, 0);
  // Here the vendor call itself fails, unlike the scripted statuses above, which are answers of a
  // call that worked. The page simply ends, and the next one still finds all three records, so the
  // failure used none up.
  sim_fail("NET_DVR_FindNextLog_V30", 1, SIM_ERROR_NETWORK);
  EXPECT_EQ(Next(handle, 4).count, 0);
  const Page page = Next(handle, 4);
  EXPECT_EQ(page.result, 0);
  EXPECT_EQ(page.count, 3);
  SDK_StopQueryLog(handle);
}

// ---- the entries --------------------------------------------------------------------------------

TEST_F(LogTest, EntryCarriesTimeUserTypeTextAndInformationWithTheirLastBytesUntouched) {
  SimLogRecord record = MakeRecord(1, 0x3, "motion on channel 1");
  record.time = SimTime{2026, 3, 10, 23, 59, 58};
  std::memcpy(record.user, "sixteen-byte-usr", 16);  // fills the field: no terminator
  Add(record);
  const int64_t handle = Start();
  const Page page = Next(handle, 1);
  // The search is closed before the first fatal assertion, so a failing test doesn't leave it
  // open.
  SDK_StopQueryLog(handle);
  ASSERT_EQ(page.count, 1);
  const LogEntry& entry = page.entries[0];
  ExpectTime(entry.time, record.time);
  EXPECT_EQ(Text(entry.user), "sixteen-byte-usr");
  // The host's user field has 32 bytes: 16 of name, 15 zeros, and a last byte the plug-in doesn't
  // write. The type text and information fields below follow the same pattern, with last bytes at
  // 127 and 1023.
  EXPECT_TRUE(IsZero(entry.user + 16, 15));
  EXPECT_EQ(static_cast<unsigned char>(entry.user[31]), kUntouched);
  EXPECT_EQ(Text(entry.typeText), Expected(kMotionStarted));
  const size_t typeLength = std::strlen(Expected(kMotionStarted));
  EXPECT_TRUE(IsZero(entry.typeText + typeLength, 127 - typeLength));
  EXPECT_EQ(static_cast<unsigned char>(entry.typeText[127]), kUntouched);
  EXPECT_EQ(Text(entry.info), "motion on channel 1");
  EXPECT_TRUE(IsZero(entry.info + 19, 1023 - 19));
  EXPECT_EQ(static_cast<unsigned char>(entry.info[1023]), kUntouched);
  // The two reserved areas are treated differently: the first is left alone, the second is filled
  // with zeros. A change that clears or skips the whole entry at once would break one of these
  // checks.
  EXPECT_TRUE(IsUntouched(entry.reserved0, sizeof entry.reserved0));
  EXPECT_TRUE(IsZero(entry.reserved1, sizeof entry.reserved1));
}

// The bytes after a user name that fills the device's 16-byte field belong to other fields.
TEST_F(LogTest, AUserNameFillingItsFieldTakesNoneOfTheBytesAfterIt) {
  // Fills the record with a visible letter, so a copy that runs past the user name brings a Z into
  // the host's field instead of a harmless zero.
  std::vector<unsigned char> record(kVendorLogRecordSize, 'Z');
  // Eight 32-bit values fill the first 32 bytes. The bytes between them and the user name at 48
  // stay Z.
  const uint32_t head[] = {2026, 3, 10, 8, 30, 15, 3, 0x41};  // time, major and minor type
  std::memcpy(record.data(), head, sizeof head);
  std::memcpy(record.data() + kVendorUserOffset, "sixteen-byte-usr", 16);
  // These answers replace the simulator's log, so no record is added. The page asks for two
  // entries and therefore reaches the second answer, which ends it after one.
  sim_answer_next("NET_DVR_FindNextLog_V30", SIM_LOG_FOUND, record.data(), static_cast<uint32_t>(record.size()));
  sim_answer_next("NET_DVR_FindNextLog_V30", SIM_LOG_NO_MORE, nullptr, 0);
  const int64_t handle = Start();
  const Page page = Next(handle, 2);
  SDK_StopQueryLog(handle);
  ASSERT_EQ(page.count, 1);
  EXPECT_EQ(Text(page.entries[0].user), "sixteen-byte-usr");
  EXPECT_TRUE(IsZero(page.entries[0].user + 16, 15));
  EXPECT_EQ(static_cast<unsigned char>(page.entries[0].user[31]), kUntouched);
  EXPECT_EQ(Text(page.entries[0].typeText), Expected(kPowerOn));
}

TEST_F(LogTest, LongInformationIsCutTo1023Bytes) {
  const std::string longest(SIM_LOG_INFO_LEN, 'x');  // fills the vendor's field: no terminator
  const std::string longer(2000, 'y');
  for (const std::string* info : {&longest, &longer}) {
    sim_clear_logs();
    Add(MakeRecord(3, 0x70, info->c_str()));
    const int64_t handle = Start();
    const Page page = Next(handle, 1);
    SDK_StopQueryLog(handle);
    ASSERT_EQ(page.count, 1);
    // Takes the text by an explicit length. Text() would run on into the last byte, which still
    // holds the fill value instead of a terminator.
    EXPECT_EQ(std::string(page.entries[0].info, 1023), info->substr(0, 1023));
    EXPECT_EQ(static_cast<unsigned char>(page.entries[0].info[1023]), kUntouched);
    EXPECT_TRUE(IsUntouched(page.entries[0].reserved0, sizeof page.entries[0].reserved0));
  }
}

TEST_F(LogTest, TypeTextsAreInTheSystemCodePage) {
  // Besides three known pairs, these rows probe the edges of the lookup: major types just outside
  // 1 to 5, minor types without a row, and the largest 32-bit value on either side. All of those
  // must fall back to the text for an unknown type.
  const struct {
    uint32_t majorType;
    uint32_t minorType;
    TypeText text;
  } cases[] = {
      {1, 0x3, kMotionStarted},
      {2, 0x21, kVideoSignalLost},
      {3, 0x41, kPowerOn},
      {0, 1, kUnknown},
      {6, 1, kUnknown},
      {1, 0, kUnknown},
      {4, 0xa0, kUnknown},
      {4, 0xcd, kUnknown},
      {1, 0x14, kUnknown},  // a gap of major type 1
      {0xFFFFFFFF, 0x3, kUnknown},
      {3, 0xFFFFFFFF, kUnknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TypeTextOf(c.majorType, c.minorType), Expected(c.text)) << c.majorType << "/" << c.minorType;
}

// Every pair of every run of minor types and beyond, through the exports: the table's shape.
TEST_F(LogTest, AllRowsOfTheTypeTableReachTheHost) {
  const struct {
    uint32_t majorType;
    uint32_t lastMinor;  // scanned from 0 to here
    int rows;
  } majors[] = {{0, 0x40, 0},  {1, 0x440, 118}, {2, 0x4020, 74}, {3, 0x2620, 343},
                {4, 0xe0, 36}, {5, 0x40, 36},   {6, 0x40, 0}};
  const SimDevice device = nvrtest::DefaultDevice();
  // All texts are built before the first record points at one. Growing the vector while records
  // are added would move the strings and leave earlier info pointers dangling.
  std::vector<std::string> infos;
  for (const auto& major : majors)
    for (uint32_t minor = 0; minor <= major.lastMinor; ++minor)
      infos.push_back(std::to_string(major.majorType) + " " + std::to_string(minor));
  size_t next = 0;
  for (const auto& major : majors)
    for (uint32_t minor = 0; minor <= major.lastMinor; ++minor) {
      // next walks infos in the same nested order in which the texts were pushed, so a record
      // carries its own pair as text.
      const SimLogRecord record = MakeRecord(major.majorType, minor, infos[next++].c_str());
      ASSERT_EQ(sim_add_log(device.address, device.port, &record), 0);
    }
  sim_journal_clear();
  const int64_t handle = Start();
  ASSERT_GE(handle, 0);
  // The scan adds 27687 records, hence the large pages: 27 full ones, one of 687 and the empty one
  // that ends the reading.
  const std::vector<LogEntry> all = ReadAll(handle, 1000);
  SDK_StopQueryLog(handle);
  ASSERT_EQ(all.size(), infos.size());

  // A row is recognised by its text differing from the unknown one. Adding, removing or rewording
  // a row in the plug-in changes the numbers checked below, and the digest for both encodings.
  std::map<uint32_t, int> rowsPerMajor;
  std::set<std::string> texts;
  // The map sorts by pair, which fixes the order of the digest regardless of the order in which
  // the entries arrive.
  std::map<std::pair<unsigned, unsigned>, std::string> rowTexts;
  for (const LogEntry& entry : all) {
    const std::string text = Text(entry.typeText);
    if (text == Expected(kUnknown)) continue;
    unsigned majorType = 0;
    unsigned minorType = 0;
    // The pair is read back from the information text, where it was written as decimal numbers,
    // for example "3 65" for major 3, minor 0x41.
    ASSERT_EQ(std::sscanf(entry.info, "%u %u", &majorType, &minorType), 2);
    ++rowsPerMajor[majorType];
    texts.insert(text);
    rowTexts[{majorType, minorType}] = text;
  }
  // Every text byte for byte: FNV-1a 64 of "major minor text\n" for each row, in pair order.
  uint64_t digest = SIM_FNV_OFFSET;
  for (const auto& [pair, text] : rowTexts) {
    const std::string line = std::to_string(pair.first) + " " + std::to_string(pair.second) + " " + text + "\n";
    digest = sim_fnv1a64(digest, line.data(), line.size());
  }
  EXPECT_EQ(digest, Expected(kTableDigest));
  int rows = 0;
  for (const auto& major : majors) {
    // Indexing the map creates a zero for a major type that had no row, so types 0 and 6 compare 0
    // with 0.
    EXPECT_EQ(rowsPerMajor[major.majorType], major.rows) << "major type " << major.majorType;
    rows += rowsPerMajor[major.majorType];
  }
  EXPECT_EQ(rows, 607);
  // Fewer than the 607 rows, because some rows share a text.
  EXPECT_EQ(texts.size(), 602u);
}

// ---- video losses -------------------------------------------------------------------------------

TEST_F(LogTest, VideoLossesOfTheChannelOnlyWithTheirStartFlags) {
  // The hours 1 to 7 identify the records. Channel index 0 is device channel 1, so hours 2 and 6
  // are the ones to find.
  Add(MakeRecord(1, kVideoLossStarted, "", 2, 1));  // another channel
  Add(MakeRecord(1, kVideoLossStarted, "", 1, 2));
  Add(MakeRecord(1, 12, "", 1, 3));                 // another minor type
  Add(MakeRecord(2, kVideoLossStarted, "", 1, 4));  // another major type
  // This pair's text reads as a lost video signal, yet it doesn't count: the query goes by the
  // type numbers, not by the text.
  Add(MakeRecord(2, 0x21, "", 1, 5));
  Add(MakeRecord(1, kVideoLossEnded, "", 1, 6));
  Add(MakeRecord(1, kVideoLossEnded, "", 33, 7));
  VideoLossQuery query = VideoLosses();
  VideoLossResult found = Query(query);
  EXPECT_EQ(found.result, 0);
  ASSERT_EQ(found.count, 2);
  ExpectTime(found.entries[0].time, MakeRecord(1, kVideoLossStarted, "", 1, 2).time);
  EXPECT_EQ(found.entries[0].started, 1);
  ExpectTime(found.entries[1].time, MakeRecord(1, kVideoLossEnded, "", 1, 6).time);
  EXPECT_EQ(found.entries[1].started, 0);
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(IsUntouched(found.entries[static_cast<size_t>(i)].reserved, sizeof found.entries[0].reserved));
  EXPECT_TRUE(IsUntouched(&found.entries[2], sizeof(VideoLossLogEntry)));
  EXPECT_EQ(sim_log_search_open_count(), 0);

  query.channelIndex = 4;  // the first IP channel, device channel 33
  found = Query(query);
  ASSERT_EQ(found.count, 1);
  EXPECT_EQ(found.entries[0].time.hour, 7);
  const auto searches = simclient::Calls("NET_DVR_FindDVRLog_V30");
  // One search per query, and both cover all types. The device isn't asked to filter, so the
  // plug-in sorts out channel and type itself.
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[1].Arg("mode"), "2");
  EXPECT_EQ(searches[1].Arg("major"), "0");
  EXPECT_EQ(searches[1].Arg("minor"), "0");
  EXPECT_EQ(searches[1].Arg("start"), "2026-03-10T00:00:00");
  EXPECT_EQ(searches[1].Arg("stop"), "2026-03-10T23:59:59");
}

TEST_F(LogTest, VideoLossCapacityCountsOnlyMatchingRecords) {
  // Four records of another type come first, so a plug-in that counted them against the capacity
  // would find too little.
  for (uint32_t hour = 1; hour <= 4; ++hour) Add(MakeRecord(3, 0x70, "", 1, hour));
  Add(MakeRecord(1, kVideoLossStarted, "", 1, 5));
  Add(MakeRecord(1, kVideoLossEnded, "", 1, 6));
  Add(MakeRecord(1, kVideoLossStarted, "", 1, 7));
  VideoLossQuery query = VideoLosses();
  const struct {
    int32_t capacity;
    int32_t count;
    size_t vendorReads;
  } cases[] = {{1, 1, 5}, {2, 2, 6}, {3, 3, 7}, {8, 3, 8}, {0, 0, 0}, {-5, 0, 0}};
  for (const auto& c : cases) {
    sim_journal_clear();
    query.capacity = c.capacity;
    const VideoLossResult found = Query(query);
    EXPECT_EQ(found.result, 0);
    EXPECT_EQ(found.count, c.count) << "capacity " << c.capacity;
    EXPECT_TRUE(IsUntouched(&found.entries[static_cast<size_t>(c.count)], sizeof(VideoLossLogEntry)));
    EXPECT_EQ(CallCount("NET_DVR_FindNextLog_V30"), c.vendorReads) << "capacity " << c.capacity;
    EXPECT_EQ(CallCount("NET_DVR_FindLogClose_V30"), 1u);
    EXPECT_EQ(sim_log_search_open_count(), 0);
  }
}

TEST_F(LogTest, VideoLossSearchFailuresAreNotReported) {
  Add(MakeRecord(1, kVideoLossStarted, "", 1, 1));
  Add(MakeRecord(1, kVideoLossEnded, "", 1, 2));
  Add(MakeRecord(1, kVideoLossStarted, "", 1, 3));
  sim_fail("NET_DVR_FindDVRLog_V30", 1, SIM_ERROR_NETWORK);
  VideoLossResult found = Query(VideoLosses());
  EXPECT_EQ(found.result, 0);
  // The result is 0 just as for a search that worked, so a host can tell the two apart only by
  // presetting the count.
  EXPECT_EQ(found.count, -7);  // untouched

  for (int32_t status : {SIM_LOG_FAILED, SIM_LOG_NONE_FOUND, -1}) {
    sim_log_search_busy(2);
    // The script breaks off before the third record. Unlike SDK_QueryNextLog, which gives -1 for
    // FAILED and NONE_FOUND here, this export keeps the two entries already read.
    sim_log_search_fail_after(2, status);
    found = Query(VideoLosses());
    EXPECT_EQ(found.result, 0);
    EXPECT_EQ(found.count, 2) << status;
    EXPECT_EQ(sim_log_search_open_count(), 0);
    sim_log_script_clear();
  }
}

TEST_F(LogTest, VideoLossArgumentsAreCheckedBeforeAnyVendorCall) {
  const HostTime start = MakeHostTime(2026, 3, 10);
  VideoLossLogEntry entries[2];
  // Shared by all calls below and checked once at the end, so none of them may write it.
  int32_t count = -7;
  EXPECT_EQ(SDK_QueryChannelVideoLostLogs(loginId_, 0, &start, &start, nullptr, 2, &count), NVR_ERR_NO_ROOM);
  EXPECT_EQ(SDK_QueryChannelVideoLostLogs(loginId_, 0, &start, &start, nullptr, 2, nullptr), NVR_ERR_NO_ROOM);
  EXPECT_EQ(SDK_QueryChannelVideoLostLogs(loginId_, 0, nullptr, &start, entries, 2, &count), NVR_ERR_NO_ROOM);
  EXPECT_EQ(SDK_QueryChannelVideoLostLogs(loginId_, 0, &start, nullptr, entries, 2, &count), NVR_ERR_NO_ROOM);
  EXPECT_EQ(SDK_QueryChannelVideoLostLogs(loginId_, 0, &start, &start, entries, 2, nullptr), NVR_ERR_NO_ROOM);
  // Login IDs wider than 32 bits name no session: answered as a search the device refuses.
  EXPECT_EQ(SDK_QueryChannelVideoLostLogs(loginId_ + (int64_t{1} << 32), 0, &start, &start, entries, 2, &count), 0);
  EXPECT_EQ(SDK_QueryChannelVideoLostLogs(std::numeric_limits<int64_t>::min(), 0, &start, &start, entries, 2, &count),
            0);
  // Also covers the two calls with wide login IDs, which answer 0 without writing a count, like
  // the refused search in VideoLossSearchFailuresAreNotReported.
  EXPECT_EQ(count, -7);
  EXPECT_TRUE(simclient::Calls().empty());
}

// Indexes past 31 bits (negative as signed 32-bit values) and past the recorder's channels name no
// channel, so they find nothing, not even the records of device channel 0, which names none.
TEST_F(LogTest, VideoLossChannelIndexesNamingNoChannelFindNothing) {
  Add(MakeRecord(1, kVideoLossStarted, "", 1, 2));
  Add(MakeRecord(1, kVideoLossStarted, "", 0, 3));
  Add(MakeRecord(1, kVideoLossEnded, "", 0, 4));
  // Proves that a valid index does find its record, so the zeros below aren't due to an empty log.
  ASSERT_EQ(Query(VideoLosses()).count, 1);
  sim_journal_clear();
  const SimDevice device = nvrtest::DefaultDevice();
  // Indexes start at 0, so the number of analog and IP channels together is the first index past
  // the end.
  const uint32_t pastTheLast = uint32_t{device.analogChannelCount} + device.ipChannelCount;
  // With the first device channel at 1, index 0xFFFFFFFF plus 1 wraps to 0 in 32 bits and would
  // hit the two records stored for channel 0.
  for (const uint32_t channelIndex : {0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu, pastTheLast, 0x7FFFFFFFu}) {
    SCOPED_TRACE(channelIndex);
    VideoLossQuery query = VideoLosses();
    query.channelIndex = channelIndex;
    const VideoLossResult found = Query(query);
    EXPECT_EQ(found.result, 0);
    EXPECT_EQ(found.count, 0);
  }
  // One close for each of the five indexes: an index that names no channel still opens a search
  // and has to close it.
  EXPECT_EQ(simclient::Calls("NET_DVR_FindLogClose_V30").size(), 5u);
}

// A device may number its first channel 0: that channel's records are its own.
TEST_F(LogTest, VideoLossesOfADeviceWhoseFirstChannelIsZero) {
  SimDevice device = nvrtest::DefaultDevice();
  // The next port sets this device apart from the default one at the same address, so both can
  // exist side by side.
  device.port = static_cast<uint16_t>(device.port + 1);
  device.analogChannelCount = 2;
  device.startChannel = 0;
  device.ipChannelCount = 0;
  ASSERT_GE(sim_add_device(&device), 0);
  const LoginRecord login = nvrtest::MakeLogin(device);
  const int64_t loginId = SDK_Login(2, &login, nullptr);
  ASSERT_GE(loginId, 0);
  for (uint32_t channel : {0u, 1u}) {
    // Channel 0 gets hour 2 and channel 1 hour 3, so the hour of the entry found tells which
    // channel an index was mapped to.
    const SimLogRecord record = MakeRecord(1, kVideoLossStarted, "", channel, 2 + channel);
    ASSERT_EQ(sim_add_log(device.address, device.port, &record), 0);
  }
  VideoLossQuery query{loginId};
  const int64_t expectedHours[] = {2, 3, -1};  // -1: past the device's channels, nothing found
  for (uint32_t index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    query.channelIndex = index;
    const VideoLossResult found = Query(query);
    EXPECT_EQ(found.result, 0);
    ASSERT_EQ(found.count, expectedHours[index] < 0 ? 0 : 1);
    if (found.count == 1) {
      EXPECT_EQ(found.entries[0].time.hour, expectedHours[index]);
    }
  }
  // This session is separate from the fixture's loginId_, so the test ends it itself.
  EXPECT_EQ(SDK_Logout(loginId), 0);
}

// ---- the default site ---------------------------------------------------------------------------

TEST_F(LogTest, DefaultRecorderLogHasManyTypesAndVideoLossesOnTwoChannels) {
  // Replaces the setup made by the fixture: the simulator gets its default site, the plug-in is
  // restarted, and a new login takes the place of the one from SetUp.
  sim_reset();
  sim_load_default_site();
  // Keeps whatever the restart prints out of the test's output.
  testing::internal::CaptureStdout();
  SDK_CleanUp();
  ASSERT_EQ(SDK_Init(nullptr, nullptr), 0);
  testing::internal::GetCapturedStdout();
  loginId_ = LoginDefault();
  ASSERT_GE(loginId_, 0);
  // A window of a hundred years, so the test doesn't depend on the dates in the default site's
  // log.
  const LogQuery week{0, MakeHostTime(2000, 1, 1), MakeHostTime(2100, 1, 1)};

  // Several hosts reading the log at once each get all of it.
  std::vector<std::future<std::vector<LogEntry>>> readers;
  for (int i = 0; i < 3; ++i)
    readers.push_back(std::async(std::launch::async, [this, &week] {
      const int64_t handle = Start(week);
      std::vector<LogEntry> all = ReadAll(handle, 10);
      SDK_StopQueryLog(handle);
      return all;
    }));
  std::vector<size_t> sizes;
  std::set<std::string> texts;
  for (auto& reader : readers) {
    const std::vector<LogEntry> all = reader.get();
    sizes.push_back(all.size());
    for (const LogEntry& entry : all) texts.insert(Text(entry.typeText));
  }
  // The first reader sets the measure for the other two: a record lost or taken by another search
  // would make the sizes differ.
  EXPECT_GE(sizes[0], 200u);
  EXPECT_EQ(sizes[1], sizes[0]);
  EXPECT_EQ(sizes[2], sizes[0]);
  EXPECT_GE(texts.size(), 25u);

  VideoLossQuery query = VideoLosses();
  query.start = week.startTime;
  query.stop = week.stopTime;
  // Matches the room of 64 passed to Query below; the default room of 8 would be too small for
  // this capacity.
  query.capacity = 64;
  for (uint32_t index : {0u, 1u}) {
    query.channelIndex = index;
    EXPECT_GE(Query(query, 64).count, 2) << "channel index " << index;
  }
  query.channelIndex = 2;
  EXPECT_EQ(Query(query, 64).count, 0);
}

}  // namespace
