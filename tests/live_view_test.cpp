// Live view: SDK_StartRealPlay and SDK_StopRealPlay against streaming simulated devices.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hcnetsdk_sim_live.h"
#include "media_support.h"
#include "other_vendor_user.h"
#include "plugin_fixture.h"
#include "stop_waits.h"

// The vendor library as another user of it in the host's process calls it.
extern "C" int32_t NET_DVR_RealPlay_V40(int32_t loginId, void* preview, void* callback, void* user);
// Calls through these two declarations go straight to the vendor library and bypass the plug-in,
// so a stream opened this way is one the plug-in has never registered.
extern "C" int NET_DVR_StopRealPlay(int32_t liveHandle);

namespace {

using nvrtest::WaitUntil;

using Clock = std::chrono::steady_clock;


// One received block. The payload to compare is in bytes, a copy made during the callback;
// record.data keeps the pointer the callback was given and is not followed afterwards.
struct Block {
  int32_t kind;
  LiveDataRecord record;
  std::vector<uint8_t> bytes;
};

// What the host received on one stream; the callback copies every block as a host must.
class Sink {
 public:
  // The user pointer must be a Sink that lives as long as a call can still arrive; Start passes
  // the sink itself as user for this reason.
  static int64_t Callback(int32_t kind, void* record, void* user) {
    static_cast<Sink*>(user)->Add(kind, *static_cast<const LiveDataRecord*>(record));
    return 0;
  }

  // Hands out a copy made under the lock, so a test can walk the blocks while device threads go on
  // appending.
  std::vector<Block> Blocks() const {
    std::lock_guard<std::mutex> guard(lock_);
    return blocks_;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return blocks_.size();
  }
  // Counts calls that began after MarkStopped, so it stays 0 until a test has called that.
  int LateBlocks() const { return late_.load(); }
  // Call this only after SDK_StopRealPlay has returned. Set earlier, it would count blocks that
  // were still allowed to arrive.
  void MarkStopped() { stopped_.store(true); }

 private:
  void Add(int32_t kind, const LiveDataRecord& record) {
    // The flag is read on entry, before the copy and the lock. A call that was already past this
    // line when the stream was marked is therefore not counted as late.
    if (stopped_.load()) ++late_;
    Block block{kind, record, {}};
    // Null data leaves bytes empty whatever length says; the block is still recorded, so block
    // counts stay right.
    if (record.data != nullptr) block.bytes.assign(record.data, record.data + record.length);
    std::lock_guard<std::mutex> guard(lock_);
    blocks_.push_back(std::move(block));
  }

  mutable std::mutex lock_;
  std::vector<Block> blocks_;
  std::atomic<bool> stopped_{false};
  std::atomic<int> late_{0};
};

// Reads four bytes in the machine's own byte order. The copy makes an unaligned offset harmless,
// but nothing checks the size: the caller must have at least offset + 4 bytes.
uint32_t U32(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// A failed query is a non-fatal test failure, and the caller goes on with the struct that started
// zeroed. Some tests call this after the stop, which works as long as the handle has not gone to a
// newer stream.
SimLiveStats Stats(int64_t handle) {
  SimLiveStats stats{};
  EXPECT_EQ(sim_live_stats(static_cast<int32_t>(handle), &stats), 0);
  return stats;
}

class LiveViewTest : public nvrtest::PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    loginId_ = LoginDefault();
    // A fatal failure during set-up keeps the test body from running, so the tests can rely on a
    // valid login.
    ASSERT_GE(loginId_, 0);
  }

  // The sink doubles as the user pointer, and a null sink also means a null callback. The tag
  // comes back in each delivered record, which is how tests tell streams apart.
  int64_t Start(Sink* sink, int64_t channelIndex = 0, int64_t tag = 77) {
    return SDK_StartRealPlay(loginId_, tag, channelIndex, 0, sink, nullptr, sink ? &Sink::Callback : nullptr);
  }

  int64_t loginId_ = -1;
};

// ---- start -------------------------------------------------------------------------------------

TEST_F(LiveViewTest, StartOpensThePreviewThenSetsTheDataCallbackThenAsksForAKeyFrame) {
  struct Case {
    int64_t channelIndex;
    int32_t deviceChannel;
  };
  // The expected mapping has two ranges: indices 0 to 3 become channels 1 to 4, and from index 4
  // on the channel is 33 + (index - 4), so index 11 gives 33 + 7 = 40. The cases sit at both ends
  // of each range.
  for (const Case c : {Case{0, 1}, Case{3, 4}, Case{4, 33}, Case{11, 40}}) {
    SCOPED_TRACE(c.channelIndex);
    sim_journal_clear();
    // Both values need more than 32 bits, so a cut anywhere on the way shows up in the checks
    // below. Neither points to real memory, which is fine only because this test delivers no block
    // and the callback never runs.
    void* window = reinterpret_cast<void*>(uintptr_t{0x1234567890});
    void* user = reinterpret_cast<void*>(uintptr_t{0xAB00000005});
    const int64_t handle = SDK_StartRealPlay(loginId_, 9, c.channelIndex, 1, user, window, &Sink::Callback);
    ASSERT_GE(handle, 0);

    std::vector<std::string> live;
    // Error queries are left out, so the order check holds whether or not the plug-in asks for the
    // last error on the way.
    for (const auto& name : simclient::Names()) {
      if (name != "NET_DVR_GetLastError") live.push_back(name);
    }
    EXPECT_EQ(live, (std::vector<std::string>{"NET_DVR_RealPlay_V40", "NET_DVR_SetRealDataCallBack",
                                               "NET_DVR_MakeKeyFrame"}));
    const auto open = simclient::Calls("NET_DVR_RealPlay_V40").at(0);
    EXPECT_EQ(open.Int("login"), loginId_);
    // The preview is opened without a callback; data is routed only by the separate call checked
    // further down.
    EXPECT_EQ(open.Arg("callback"), "null");
    EXPECT_EQ(open.Int("user"), 0xAB00000005);

    // The record starts as zeros and is compared whole, so a stray write to a field not set here
    // fails the test as well as a wrong value in one that is.
    std::vector<uint8_t> expected(288, 0);
    const auto put32 = [&](size_t offset, uint32_t value) { std::memcpy(&expected[offset], &value, 4); };
    put32(0, static_cast<uint32_t>(c.deviceChannel));
    put32(4, 1);
    const uint64_t windowValue = 0x1234567890;
    // The window takes all eight bytes at offset 16: the upper half, 0x12, must arrive along with
    // the lower half, 0x34567890.
    std::memcpy(&expected[16], &windowValue, 8);
    put32(24, 1);
    put32(68, 15);
    EXPECT_EQ(open.record, expected);

    const auto callback = simclient::Calls("NET_DVR_SetRealDataCallBack").at(0);
    EXPECT_EQ(callback.Int("handle"), handle);
    EXPECT_EQ(callback.Arg("callback"), "set");
    EXPECT_EQ(callback.Int("user"), 5);  // the user value's low 32 bits
    const auto keyFrame = simclient::Calls("NET_DVR_MakeKeyFrame").at(0);
    EXPECT_EQ(keyFrame.Int("login"), loginId_);
    // The key frame is asked for by login and device channel, not by stream handle, so the mapped
    // number is needed again here: 33 for index 4.
    EXPECT_EQ(keyFrame.Int("channel"), c.deviceChannel);
    EXPECT_EQ(SDK_StopRealPlay(handle), 0);
  }
}

TEST_F(LiveViewTest, RefusedStartsReturnTheirCodeAndRegisterNothing) {
  struct Case {
    const char* what;
    // An offset added to loginId_, not a login in itself: 0 means the valid login and 5 one that
    // was never handed out.
    int64_t loginId;
    int64_t channelIndex;
    const char* fault;
  };
  const Case cases[] = {
      {"vendor refuses", 0, 0, "NET_DVR_RealPlay_V40"},
      {"index past the device's channels", 0, 12, nullptr},
      {"login unknown to the vendor", 5, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fault covers one call and is used up by this case's start. The other two cases are
    // refused by the simulated vendor on their own merits.
    if (c.fault != nullptr) sim_fail(c.fault, 1, SIM_ERROR_NETWORK);
    sim_journal_clear();
    Sink sink;
    EXPECT_EQ(SDK_StartRealPlay(loginId_ + c.loginId, 1, c.channelIndex, 0, &sink, nullptr, &Sink::Callback),
              NVR_ERR_START_REAL_PLAY);
    // In all three cases the vendor is asked once and its error read once; the plug-in does not
    // filter these arguments itself. After the refusal it must neither set a callback nor ask for
    // a key frame.
    EXPECT_EQ(simclient::Calls("NET_DVR_RealPlay_V40").size(), 1u);
    EXPECT_EQ(simclient::Calls("NET_DVR_GetLastError").size(), 1u);
    EXPECT_TRUE(simclient::Calls("NET_DVR_SetRealDataCallBack").empty());
    EXPECT_TRUE(simclient::Calls("NET_DVR_MakeKeyFrame").empty());
    // With no buffer the call just returns the number of open streams.
    EXPECT_EQ(sim_live_handles(nullptr, 0), 0);
  }
}

TEST_F(LiveViewTest, ArgumentsThatDoNotFitTheVendorsNumbersAreRejectedBeforeTheVendorIsCalled) {
  struct Case {
    int64_t loginId;
    int64_t channelIndex;
  };
  const int64_t beyond = int64_t{1} << 32;  // would truncate to login 0 / channel index 0
  // Cut to 32 bits, three of these would pass as good requests: 2^32 + loginId_ becomes loginId_,
  // while 2^32 and the smallest 64-bit value both become index 0. Only a range check before the
  // narrowing can tell them apart.
  for (const Case c : {Case{beyond + loginId_, 0}, Case{loginId_, beyond}, Case{loginId_, -1},
                       Case{loginId_, std::numeric_limits<int64_t>::min()}}) {
    SCOPED_TRACE(std::to_string(c.loginId) + "/" + std::to_string(c.channelIndex));
    sim_journal_clear();
    Sink sink;
    EXPECT_EQ(SDK_StartRealPlay(c.loginId, 1, c.channelIndex, 0, &sink, nullptr, &Sink::Callback), NVR_ERR_START_REAL_PLAY);
    EXPECT_TRUE(simclient::Calls("NET_DVR_RealPlay_V40").empty());
  }
  sim_journal_clear();
  // The same trap for handles: plus and minus 2^32 both cut down to 0, which could be the handle
  // of a real stream, and the largest value cuts down to -1.
  for (const int64_t handle : {beyond, -beyond, std::numeric_limits<int64_t>::max()}) {
    EXPECT_EQ(SDK_StopRealPlay(handle), NVR_ERR_STOP_REAL_PLAY);
  }
  EXPECT_TRUE(simclient::Calls("NET_DVR_StopRealPlay").empty());
}

TEST_F(LiveViewTest, StartWithoutARunningPluginFails) {
  // Output printed during clean-up and initialisation is captured and thrown away. Each capture
  // has to be ended before the next begins, as the framework allows one at a time.
  testing::internal::CaptureStdout();
  SDK_CleanUp();
  testing::internal::GetCapturedStdout();
  Sink sink;
  EXPECT_EQ(Start(&sink), NVR_ERR_START_REAL_PLAY);
  testing::internal::CaptureStdout();
  // The plug-in is initialised again so that the test does not leave it shut down.
  ASSERT_EQ(SDK_Init(nullptr, nullptr), 0);
  testing::internal::GetCapturedStdout();
}

// ---- data --------------------------------------------------------------------------------------

TEST_F(LiveViewTest, VendorTypesMapToHostTypesAndAudioIsDropped) {
  struct Case {
    uint32_t vendorType;
    uint32_t hostType;  // 0: dropped
  };
  // Type 1 stays 1 and type 3 is dropped; everything else becomes 2, including 0 and the largest
  // 32-bit value, so an unknown type is passed on rather than lost.
  const Case cases[] = {{1, 1}, {2, 2}, {3, 0}, {0, 2}, {4, 2}, {100, 2}, {0xFFFFFFFFu, 2}};
  Sink sink;
  // A negative tag shows that the sign survives the trip.
  const int64_t handle = Start(&sink, 0, -42);
  ASSERT_GE(handle, 0);
  std::vector<const Case*> forwarded;
  for (const Case& c : cases) {
    // The first byte carries the low eight bits of the vendor type (100 gives 0x64, 0xFFFFFFFF
    // gives 0xFF), so each block can be traced back to its case by content as well as by position.
    const uint8_t bytes[] = {static_cast<uint8_t>(c.vendorType), 0xEE, 0x00, 0x7F};
    // The result is 1 even for audio: it says that the plug-in's callback was called, not that the
    // host received anything.
    ASSERT_EQ(sim_live_deliver(static_cast<int32_t>(handle), c.vendorType, bytes, sizeof bytes), 1);
    // Keeps the cases that should reach the host, in sending order, so that entry i belongs to
    // block i. This works because a delivery is finished when the call returns.
    if (c.hostType != 0) forwarded.push_back(&c);
  }
  const auto blocks = sink.Blocks();
  ASSERT_EQ(blocks.size(), forwarded.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(forwarded[i]->vendorType);
    const Block& block = blocks[i];
    EXPECT_EQ(block.kind, NVR_MEDIA_LIVE_DATA);
    EXPECT_EQ(block.record.recordSize, 48u);
    EXPECT_EQ(block.record.tag, -42);
    EXPECT_EQ(block.record.dataType, forwarded[i]->hostType);
    EXPECT_EQ(block.record.reserved0, 0u);
    EXPECT_EQ(block.record.reserved1, 0u);
    EXPECT_EQ(block.bytes, (std::vector<uint8_t>{static_cast<uint8_t>(forwarded[i]->vendorType), 0xEE, 0x00, 0x7F}));
  }
  EXPECT_EQ(SDK_StopRealPlay(handle), 0);
}

TEST_F(LiveViewTest, BlocksOfAnySizeArriveWhole) {
  Sink sink;
  const int64_t handle = Start(&sink);
  ASSERT_GE(handle, 0);
  // Covers the empty block, which must still arrive as a block of length 0, up to one of 1,048,576
  // bytes that must not be split.
  const uint32_t sizes[] = {0, 1, 4096, 1u << 20};
  for (const uint32_t size : sizes) {
    std::vector<uint8_t> bytes(size);
    // The pattern starts 3, 10, 17 and repeats only after 256 bytes, so content shifted by less
    // than that is noticed.
    for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(sim_live_deliver(static_cast<int32_t>(handle), 2, bytes.data(), size), 1);
  }
  const auto blocks = sink.Blocks();
  ASSERT_EQ(blocks.size(), std::size(sizes));
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].record.length, sizes[i]);
    for (uint32_t j = 0; j < sizes[i]; ++j) {
      // Stops at the first difference; a damaged large block would otherwise report up to a
      // million failures.
      if (blocks[i].bytes[j] != static_cast<uint8_t>(j * 7 + 3)) {
        ADD_FAILURE() << "block " << i << " differs at " << j;
        break;
      }
    }
  }
  EXPECT_EQ(SDK_StopRealPlay(handle), 0);
}

TEST_F(LiveViewTest, AStreamWithoutCallbackDropsItsData) {
  const int64_t handle = SDK_StartRealPlay(loginId_, 1, 0, 0, nullptr, nullptr, nullptr);
  ASSERT_GE(handle, 0);
  const uint8_t bytes[16] = {};
  // The plug-in's data callback is set and called; it has nowhere to send the block.
  EXPECT_EQ(sim_live_deliver(static_cast<int32_t>(handle), 2, bytes, sizeof bytes), 1);
  // Type 1 is tried as well as type 2, since both are types that would be forwarded if there were
  // a callback.
  EXPECT_EQ(sim_live_deliver(static_cast<int32_t>(handle), 1, bytes, sizeof bytes), 1);
  EXPECT_EQ(SDK_StopRealPlay(handle), 0);
}

TEST_F(LiveViewTest, StreamsWithDifferentTagsAreToldApart) {
  Sink first;
  Sink second;
  const int64_t a = Start(&first, 0, 1001);
  const int64_t b = Start(&second, 5, 2002);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_NE(a, b);
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The sends alternate, so a plug-in that remembered just the latest stream would put blocks in
  // the wrong sink or give them the wrong tag.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(sim_live_deliver(static_cast<int32_t>(a), 2, bytes, sizeof bytes), 1);
    ASSERT_EQ(sim_live_deliver(static_cast<int32_t>(b), 2, bytes, 4), 1);
  }
  for (const Block& block : first.Blocks()) EXPECT_EQ(block.record.tag, 1001);
  for (const Block& block : second.Blocks()) EXPECT_EQ(block.record.tag, 2002);
  EXPECT_EQ(first.Count(), 3u);
  EXPECT_EQ(second.Count(), 3u);
  EXPECT_EQ(SDK_StopRealPlay(a), 0);
  EXPECT_EQ(SDK_StopRealPlay(b), 0);
}

TEST_F(LiveViewTest, TheSampleStreamArrivesByteForByteWithoutItsAudio) {
  Sink sink;
  const int64_t handle = Start(&sink);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(sim_live_stream_sample(static_cast<int32_t>(handle), 2, 0), 0);
  // The stop has to wait until the device has sent everything; a stop in the middle would cut the
  // stream short and the comparison with the sample would fail.
  ASSERT_EQ(sim_live_wait_idle(static_cast<int32_t>(handle), 10000), 1);
  ASSERT_EQ(SDK_StopRealPlay(handle), 0);

  const auto blocks = sink.Blocks();
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.front().record.dataType, 1u);
  EXPECT_EQ(blocks.front().bytes.size(), size_t{SIM_LIVE_HEADER_SIZE});
  std::vector<uint8_t> video;
  uint64_t checksum = SIM_FNV_OFFSET;
  // Starts at 1 because block 0 is the stream header, which is checked above and is not part of
  // the sample's bytes.
  for (size_t i = 1; i < blocks.size(); ++i) {
    ASSERT_EQ(blocks[i].record.dataType, 2u) << "block " << i;
    video.insert(video.end(), blocks[i].bytes.begin(), blocks[i].bytes.end());
  }
  // Runs over the header and the video in order of arrival, so a swapped pair of blocks changes
  // the result even if no byte is missing.
  for (const Block& block : blocks) checksum = sim_fnv1a64(checksum, block.bytes.data(), block.bytes.size());

  uint32_t sampleSize = 0;
  const uint8_t* sample = sim_live_sample(&sampleSize);
  // The device was told to send the sample two times over, so the expected video is two copies end
  // to end.
  std::vector<uint8_t> twice(sample, sample + sampleSize);
  twice.insert(twice.end(), sample, sample + sampleSize);
  EXPECT_TRUE(video == twice) << "received " << video.size() << " bytes, sent " << twice.size();

  const SimLiveStats stats = Stats(handle);
  EXPECT_EQ(stats.headerBlocks + stats.dataBlocks, blocks.size());
  // Proves that the device did send audio; without it, a stream with nothing to drop would pass
  // the other checks too.
  EXPECT_GT(stats.audioBlocks, 0u);
  EXPECT_EQ(stats.checksum, checksum);
  EXPECT_EQ(stats.dataBytes, video.size());
}

// ---- stop --------------------------------------------------------------------------------------

TEST_F(LiveViewTest, StopClosesThePreviewAndLaterDataNeverArrives) {
  Sink sink;
  const int64_t handle = Start(&sink);
  ASSERT_GE(handle, 0);
  // Cleared after the start, so the journal holds the calls of the stop alone.
  sim_journal_clear();
  EXPECT_EQ(SDK_StopRealPlay(handle), 0);
  const auto stops = simclient::Calls("NET_DVR_StopRealPlay");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].Int("handle"), handle);
  EXPECT_EQ(sim_live_handles(nullptr, 0), 0);
  const uint8_t bytes[4] = {};
  // -1 means that the handle is closed at the device. Where a stop was refused, the same call
  // returns 1, because that stream is still open.
  EXPECT_EQ(sim_live_deliver(static_cast<int32_t>(handle), 2, bytes, sizeof bytes), -1);
  EXPECT_EQ(sink.Count(), 0u);
}

// Cleaned up, the plug-in has no stream left: the stream another user of the vendor library opened
// under the handle is not the plug-in's to stop.
TEST_F(LiveViewTest, WhileNotRunningAStopLeavesAnotherUsersStreamAlone) {
  const nvrtest::OtherVendorUser other;
  // The other bytes are zero, so on a little-endian machine the 32-bit value at offset 0 reads as
  // 1; the start test expects the channel in the same place.
  uint8_t preview[288] = {1};  // channel 1
  const int32_t otherStream = NET_DVR_RealPlay_V40(other.LoginId(), preview, nullptr, nullptr);
  ASSERT_GE(otherStream, 0);
  sim_journal_clear();
  EXPECT_EQ(SDK_StopRealPlay(otherStream), NVR_ERR_STOP_REAL_PLAY);
  // The error code alone would not be enough: the handle is open, so a stop passed on to the
  // vendor would close the other user's stream. The empty journal shows that no vendor call was
  // made.
  EXPECT_EQ(simclient::Names(), std::vector<std::string>{});
  EXPECT_EQ(sim_live_handles(nullptr, 0), 1);
  // Closed through the vendor directly, as the plug-in refuses to touch it.
  NET_DVR_StopRealPlay(otherStream);
}

TEST_F(LiveViewTest, StoppingAHandleNeverStartedAsksTheVendorAndReportsItsRefusal) {
  Sink sink;
  const int64_t other = Start(&sink);
  ASSERT_GE(other, 0);
  sim_journal_clear();
  // A running plug-in does pass a handle it does not know to the vendor, unlike one that has been
  // cleaned up. With one stream open, seven above its handle is certain to be unused.
  EXPECT_EQ(SDK_StopRealPlay(other + 7), NVR_ERR_STOP_REAL_PLAY);
  EXPECT_EQ(simclient::Calls("NET_DVR_StopRealPlay").size(), 1u);
  // The open stream is untouched.
  const uint8_t bytes[4] = {};
  EXPECT_EQ(sim_live_deliver(static_cast<int32_t>(other), 2, bytes, sizeof bytes), 1);
  EXPECT_EQ(sink.Count(), 1u);
  EXPECT_EQ(SDK_StopRealPlay(other), 0);
}

TEST_F(LiveViewTest, AStopTheVendorRefusesForgetsTheStreamAllTheSame) {
  Sink sink;
  const int64_t handle = Start(&sink);
  ASSERT_GE(handle, 0);
  sim_fail("NET_DVR_StopRealPlay", 1, SIM_ERROR_NETWORK);
  EXPECT_EQ(SDK_StopRealPlay(handle), NVR_ERR_STOP_REAL_PLAY);
  // The device still sends; the plug-in drops it.
  const uint8_t bytes[4] = {};
  // The result 1 shows that the stream is still open at the device, so the empty sink is the
  // plug-in's doing. A host may therefore give up its user object even after a failed stop.
  EXPECT_EQ(sim_live_deliver(static_cast<int32_t>(handle), 2, bytes, sizeof bytes), 1);
  EXPECT_EQ(sink.Count(), 0u);
}

// A logout leaves the login's streams open: they deliver until their own stop, which fences them.
TEST_F(LiveViewTest, AStreamOutlivesItsLoginUntilItsOwnStop) {
  Sink sink;
  const int64_t handle = Start(&sink);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(SDK_Logout(loginId_), 0);
  const uint8_t bytes[4] = {9, 8, 7, 6};
  EXPECT_EQ(sim_live_deliver(static_cast<int32_t>(handle), 2, bytes, sizeof bytes), 1);
  EXPECT_EQ(sink.Count(), 1u);
  sim_journal_clear();
  EXPECT_EQ(SDK_StopRealPlay(handle), 0);
  EXPECT_EQ(simclient::Calls("NET_DVR_StopRealPlay").size(), 1u);
  EXPECT_EQ(sim_live_handles(nullptr, 0), 0);
  // The vendor has already closed this handle, so a repeated stop is refused and reported as a
  // failure.
  EXPECT_EQ(SDK_StopRealPlay(handle), NVR_ERR_STOP_REAL_PLAY);
  EXPECT_EQ(sink.Count(), 1u);
}

TEST_F(LiveViewTest, AReusedHandleDeliversToItsNewStreamOnly) {
  Sink first;
  Sink second;
  // The two streams differ in tag and channel, so a block routed through leftovers of the first
  // would show tag 1 or land in the first sink.
  const int64_t handle = Start(&first, 0, 1);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(SDK_StopRealPlay(handle), 0);
  ASSERT_EQ(Start(&second, 1, 2), handle);  // the simulator hands out the lowest free handle
  const uint8_t bytes[4] = {};
  ASSERT_EQ(sim_live_deliver(static_cast<int32_t>(handle), 2, bytes, sizeof bytes), 1);
  EXPECT_EQ(first.Count(), 0u);
  ASSERT_EQ(second.Count(), 1u);
  EXPECT_EQ(second.Blocks()[0].record.tag, 2);
  EXPECT_EQ(SDK_StopRealPlay(handle), 0);
}

// A host may stop its stream from inside its own callback: the plug-in holds no lock then.
TEST_F(LiveViewTest, AHostCanStopTheStreamFromItsOwnCallback) {
  // Both handle and result start with values that a successful run replaces: a result still at 1
  // means that the stop never returned.
  struct Stopper {
    std::atomic<int64_t> handle{-1};
    std::atomic<int64_t> result{1};
    std::atomic<int> calls{0};
    static int64_t Callback(int32_t, void*, void* user) {
      auto* self = static_cast<Stopper*>(user);
      ++self->calls;
      // Other stops wait for host calls in flight. Here the call in flight is the one making the
      // stop, so waiting for it would never end.
      self->result.store(SDK_StopRealPlay(self->handle.load()));
      return 0;
    }
  } stopper;
  const int64_t handle = SDK_StartRealPlay(loginId_, 1, 0, 0, &stopper, nullptr, &Stopper::Callback);
  ASSERT_GE(handle, 0);
  // Must come before the feed begins; otherwise the callback could run first and try to stop
  // handle -1.
  stopper.handle.store(handle);
  // A single sender means that no second block can be on its way when the first one stops the
  // stream, which is why exactly one call is expected.
  ASSERT_EQ(sim_live_feed(static_cast<int32_t>(handle), 2, 32, 1), 0);
  // Also keeps stopper, a local object, alive until the device thread is done with it.
  ASSERT_TRUE(WaitUntil([&] { return sim_live_wait_idle(static_cast<int32_t>(handle), 0) == 1; }));
  EXPECT_EQ(stopper.calls.load(), 1);
  EXPECT_EQ(stopper.result.load(), 0);
  EXPECT_EQ(sim_live_handles(nullptr, 0), 0);
}

// While one block is with the host, the device refuses the stop (so that the vendor does not wait
// for the block): the plug-in's stop waits for that call, which keeps its stream's holder to the end.
TEST_F(LiveViewTest, ARefusedStopWaitsForTheBlockWithTheHost) {
  // The flags form a handshake: the callback sets entered and holds until release is set, while
  // the thread that stops the stream sets returned once its stop is back. The callback reads
  // returned as its last step.
  struct Blocker {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> returned{false};
    std::atomic<int64_t> tag{0};
    std::atomic<void*> userSeen{nullptr};
    std::atomic<bool> stopReturnedDuringCall{false};
    static int64_t Callback(int32_t, void* record, void* user) {
      auto* self = static_cast<Blocker*>(user);
      self->entered.store(true);
      while (!self->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // The record and the user pointer are read after the hold, while the stop is pending, to
      // show that what the callback was given is still intact then.
      self->tag.store(static_cast<const LiveDataRecord*>(record)->tag);
      self->userSeen.store(user);
      self->stopReturnedDuringCall.store(self->returned.load());
      return 0;
    }
  } blocker;
  const int64_t handle = SDK_StartRealPlay(loginId_, 314, 0, 0, &blocker, nullptr, &Blocker::Callback);
  ASSERT_GE(handle, 0);
  int32_t delivered = 0;
  // The delivery needs its own thread because it does not come back until the callback is
  // released. Its plain int result may be read only after the join.
  std::thread device([&] {
    const uint8_t bytes[4] = {};
    delivered = sim_live_deliver_here(static_cast<int32_t>(handle), 2, bytes, sizeof bytes);
  });
  ASSERT_TRUE(WaitUntil([&] { return blocker.entered.load(); }));
  // Armed after the block has reached the host and before the stop begins, so the fault can only
  // hit that stop.
  sim_fail("NET_DVR_StopRealPlay", 1, SIM_ERROR_NETWORK);
  std::atomic<int64_t> stopResult{1};
  std::thread host([&] {
    stopResult.store(SDK_StopRealPlay(handle));
    blocker.returned.store(true);
  });
  // Give a stop that does not wait every chance to return while the block is held.
  WaitUntil([&] { return blocker.returned.load(); }, std::chrono::seconds(1));
  // Running out the full second is the expected outcome; the flag is what counts, so the wait's
  // own result is not used.
  EXPECT_FALSE(blocker.returned.load());
  blocker.release.store(true);
  device.join();
  host.join();
  EXPECT_EQ(stopResult.load(), NVR_ERR_STOP_REAL_PLAY);
  EXPECT_FALSE(blocker.stopReturnedDuringCall.load());
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(blocker.tag.load(), 314);
  EXPECT_EQ(blocker.userSeen.load(), &blocker);
  EXPECT_EQ(SDK_StopRealPlay(handle), 0);  // the device's own stop
}

// The device refuses the stop and goes on sending from several threads: once the stop has
// returned, no call of the host's callback is running or starts.
TEST_F(LiveViewTest, NoHostCallRunsOrStartsOnceARefusedStopHasReturned) {
  constexpr int kRounds = 40;
  constexpr int32_t kSenders = 4;
  // All watchers live until the end of the test, so a call arriving rounds too late still finds
  // its object and is counted, rather than touching freed memory.
  std::deque<nvrtest::CallWatcher> watchers(kRounds);
  int runningAtReturn = 0;
  for (int round = 0; round < kRounds; ++round) {
    nvrtest::CallWatcher& watcher = watchers[static_cast<size_t>(round)];
    const int64_t handle = SDK_StartRealPlay(loginId_, round, 0, 0, &watcher, nullptr, &nvrtest::CallWatcher::Callback);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(sim_live_feed(static_cast<int32_t>(handle), 2, 64, kSenders), 0);
    // Makes sure that calls are flowing when the stop comes; a stop on an idle stream would prove
    // nothing.
    ASSERT_TRUE(WaitUntil([&] { return watcher.Calls(NVR_MEDIA_LIVE_DATA) > 20; }));
    sim_fail("NET_DVR_StopRealPlay", 1, SIM_ERROR_NETWORK);
    EXPECT_EQ(SDK_StopRealPlay(handle), NVR_ERR_STOP_REAL_PLAY);
    // Returns how many host calls were running at that moment. Added up over the rounds, it must
    // stay 0.
    runningAtReturn += watcher.MarkStopped();
    // The device still sends; the plug-in drops it all.
    const uint64_t sentAtStop = Stats(handle).dataBlocks;
    // Gives a late call a fair chance to show: if 500 blocks were out at the stop, the round goes
    // on until at least 701 are.
    EXPECT_TRUE(WaitUntil([&] { return Stats(handle).dataBlocks > sentAtStop + 200; }));
    EXPECT_EQ(SDK_StopRealPlay(handle), 0);  // the device's own stop, the plug-in no longer knows it
  }
  EXPECT_EQ(runningAtReturn, 0);
  for (const nvrtest::CallWatcher& watcher : watchers) EXPECT_EQ(watcher.late.load(), 0);
}

// A device hands a handle out again only once the stop of its stream has returned: a stream
// opened while a stop still waits for a block in flight gets another handle, so that block cannot
// be taken for the new stream's.
TEST_F(LiveViewTest, AHandleIsNotHandedOutAgainWhileItsStopStillWaits) {
  nvrtest::HeldCalls held;
  const int64_t handle = SDK_StartRealPlay(loginId_, 1, 0, 0, &held, nullptr, &nvrtest::HeldCalls::Callback);
  ASSERT_GE(handle, 0);
  // This thread stays inside the callback until held.release is set, which keeps the stop below
  // from finishing.
  std::thread device([&] {
    const uint8_t block[] = {1};
    sim_live_deliver_here(static_cast<int32_t>(handle), 2, block, sizeof block);
  });
  ASSERT_TRUE(WaitUntil([&] { return held.entered.load(); }));
  std::atomic<int64_t> stopResult{1};
  std::thread host([&] { stopResult.store(SDK_StopRealPlay(handle)); });
  ASSERT_TRUE(WaitUntil([&] { return Stats(handle).open == 0; }));  // the vendor stop waits for the block

  Sink sink;
  // Opened while the first handle is closed at the vendor but its stop has not returned, which is
  // the moment when handing it out again would be wrong.
  const int64_t other = Start(&sink, 1, 2);
  EXPECT_GE(other, 0);
  EXPECT_NE(other, handle);
  // Has to come before the joins: both threads are waiting for this release.
  held.release.store(true);
  device.join();
  host.join();
  EXPECT_EQ(stopResult.load(), 0);
  EXPECT_EQ(SDK_StopRealPlay(other), 0);
  // Once the stop has returned the handle is free again.
  const int64_t again = Start(&sink, 2, 3);
  // Both handles are free by now and the lowest is handed out first, which is the original one.
  EXPECT_EQ(again, handle);
  EXPECT_EQ(SDK_StopRealPlay(again), 0);
}

// ---- concurrency -------------------------------------------------------------------------------

TEST_F(LiveViewTest, SeveralDeviceThreadsAtOnceLoseNothing) {
  constexpr int kStreams = 4;
  constexpr int32_t kBlocks = 400;
  std::deque<Sink> sinks(kStreams);
  std::vector<int64_t> handles;
  for (int i = 0; i < kStreams; ++i) {
    handles.push_back(Start(&sinks[static_cast<size_t>(i)], i, 100 + i));
    ASSERT_GE(handles.back(), 0);
  }
  // Per stream: two data senders, one header sender and one audio sender, all started together.
  std::vector<SimLiveBurst> bursts;
  // The order matters: a sender's number is its position in this list, 4 * i plus 0 to 3, and is
  // written into its blocks. The audio sender of stream 2, for example, is number 11.
  for (int i = 0; i < kStreams; ++i) {
    const auto handle = static_cast<int32_t>(handles[static_cast<size_t>(i)]);
    bursts.push_back({handle, 2, 64, kBlocks});
    bursts.push_back({handle, 2, 1024, kBlocks});
    bursts.push_back({handle, 1, 40, kBlocks});
    bursts.push_back({handle, 3, 160, kBlocks});
  }
  // The total includes audio, since the plug-in's callback is called for it too: 16 senders with
  // 400 blocks each make 6400.
  EXPECT_EQ(sim_live_deliver_bursts(bursts.data(), static_cast<int32_t>(bursts.size())),
            int64_t{kBlocks} * static_cast<int64_t>(bursts.size()));

  for (int i = 0; i < kStreams; ++i) {
    SCOPED_TRACE(i);
    std::map<uint32_t, uint32_t> nextSequence;  // sender -> the next sequence expected
    for (const Block& block : sinks[static_cast<size_t>(i)].Blocks()) {
      EXPECT_EQ(block.record.tag, 100 + i);
      // Each block begins with its sender's number, followed by that sender's own sequence number.
      const uint32_t sender = U32(block.bytes, 0);
      ASSERT_EQ(bursts[sender].handle, handles[static_cast<size_t>(i)]);
      EXPECT_NE(bursts[sender].dataType, 3u);
      EXPECT_EQ(block.record.dataType, bursts[sender].dataType);
      // Blocks of different senders may mix freely, but each sender's must arrive complete and in
      // order. A sender seen for the first time starts at 0, the map's default value.
      EXPECT_EQ(U32(block.bytes, 4), nextSequence[sender]++);
    }
    // Three of the four senders count, as audio is dropped: 3 * 400 = 1200 blocks.
    EXPECT_EQ(sinks[static_cast<size_t>(i)].Count(), size_t{3} * kBlocks);
  }
  for (const int64_t handle : handles) EXPECT_EQ(SDK_StopRealPlay(handle), 0);
}

// The device hands a stopped stream's handle to the next stream another thread starts: the stop of
// the old stream must not take the new stream's holder with it.
TEST_F(LiveViewTest, AStopDoesNotForgetAStreamThatReusedItsHandle) {
  constexpr int kHostThreads = 4;
  constexpr int kRounds = 300;
  // Makes a freed handle go to a following start, so the threads keep passing the same few handles
  // around. The risky moment is when one thread's vendor stop has freed a handle, another thread
  // has registered its new stream under it, and the first then clears its own entry.
  sim_live_reuse_handles(1);
  std::atomic<int> lost{0};
  std::vector<std::thread> hosts;
  for (int t = 0; t < kHostThreads; ++t) {
    hosts.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        Sink sink;
        const int64_t handle = SDK_StartRealPlay(loginId_, t, t, 0, &sink, nullptr, &Sink::Callback);
        if (handle < 0) {
          ++lost;
          continue;
        }
        const uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        sim_live_deliver_here(static_cast<int32_t>(handle), 2, block, sizeof block);
        // The block was delivered on this thread and the stream is not yet stopped, so a count
        // other than 1 means that another thread's stop removed this stream's entry.
        if (sink.Count() != 1) ++lost;
        SDK_StopRealPlay(handle);
      }
    });
  }
  for (std::thread& host : hosts) host.join();
  EXPECT_EQ(lost.load(), 0);
}

// Host threads start and stop streams while device threads feed them: every block sent before a
// stop reaches the host, and none after the stop has returned.
TEST_F(LiveViewTest, StreamsStartedAndStoppedWhileDevicesSendLoseNothingAndLeakNothing) {
  constexpr int kHostThreads = 4;
  constexpr int kRounds = 8;
  constexpr size_t kBlocksBeforeStop = 50;
  // One sink for each stream, 4 * 8 = 32 in all, kept until every thread has ended so that late
  // blocks can still be counted. Thread 2 in round 3 uses sink 19 and tag 2003.
  std::deque<Sink> sinks(kHostThreads * kRounds);
  std::atomic<int> failures{0};
  sim_live_reuse_handles(0);  // each stream's statistics stay readable after its stop
  // Besides reporting, it counts failures, and the round loops read that count: once one thread
  // fails, the others finish their round and start no new one.
  const auto check = [&](bool ok, const char* what) {
    if (!ok) {
      ++failures;
      ADD_FAILURE() << what;
    }
  };

  std::vector<std::thread> hosts;
  for (int thread = 0; thread < kHostThreads; ++thread) {
    hosts.emplace_back([&, thread] {
      for (int round = 0; round < kRounds && failures.load() == 0; ++round) {
        Sink& sink = sinks[static_cast<size_t>(thread * kRounds + round)];
        const int64_t tag = thread * 1000 + round;
        const int64_t handle = Start(&sink, thread, tag);
        check(handle >= 0, "start");
        if (handle < 0) return;
        const auto vendorHandle = static_cast<int32_t>(handle);
        check(sim_live_feed(vendorHandle, 2, 64, 2) == 0, "data feed");
        check(sim_live_feed(vendorHandle, 3, 32, 1) == 0, "audio feed");
        // Stops only after real traffic, so the stop meets senders that are in the middle of their
        // work.
        check(WaitUntil([&] { return sink.Count() >= kBlocksBeforeStop; }), "blocks before the stop");
        check(SDK_StopRealPlay(handle) == 0, "stop");
        sink.MarkStopped();

        const SimLiveStats stats = Stats(handle);
        const auto blocks = sink.Blocks();
        // Equality needs both sides of the rule: no block sent before the stop is lost, and the
        // stop does not return while one is still on its way. Audio has its own counter and does
        // not disturb the sum.
        check(stats.dataBlocks == blocks.size(), "every block sent reached the host");
        std::map<uint32_t, uint32_t> nextSequence;
        for (const Block& block : blocks) {
          check(block.record.tag == tag && block.record.dataType == 2, "tag and type");
          check(U32(block.bytes, 4) == nextSequence[U32(block.bytes, 0)]++, "sequence");
        }
      }
    });
  }
  for (std::thread& host : hosts) host.join();

  for (const Sink& sink : sinks) EXPECT_EQ(sink.LateBlocks(), 0);
  EXPECT_EQ(sim_live_handles(nullptr, 0), 0);
}

// The device refuses the stop while a block is with the host: the stop waits for that call.
TEST_F(LiveViewTest, ARefusedStopWaitsForTheHostCallInFlight) {
  // The helper receives the steps in order: start a stream with the held callback, deliver one
  // block, the vendor call to refuse, the stop and the result expected of it, and a final stop.
  // The last is needed because the refused stop leaves the stream open at the device.
  nvrtest::ExpectTheStopWaitsForTheHostCallInFlight({
      [&](nvrtest::HeldHostCall& held) {
        return SDK_StartRealPlay(loginId_, 1, 0, 0, &held, nullptr, &nvrtest::HeldHostCall::Media);
      },
      [](int64_t handle) {
        const uint8_t bytes[4] = {};
        sim_live_deliver_here(static_cast<int32_t>(handle), 2, bytes, sizeof bytes);
      },
      "NET_DVR_StopRealPlay", [](int64_t handle) { return SDK_StopRealPlay(handle); }, NVR_ERR_STOP_REAL_PLAY,
      [](int64_t handle) { EXPECT_EQ(SDK_StopRealPlay(handle), 0); }});
}

// A second stop while the first waits for a block with the host waits for it too.
TEST_F(LiveViewTest, ASecondStopWaitsForTheHostCallInFlightToo) {
  // The same steps with no vendor call refused: the stop is expected to return 0 and closes the
  // stream, so no final stop is passed.
  nvrtest::ExpectASecondStopWaitsToo({
      [&](nvrtest::HeldHostCall& held) {
        return SDK_StartRealPlay(loginId_, 1, 0, 0, &held, nullptr, &nvrtest::HeldHostCall::Media);
      },
      [](int64_t handle) {
        const uint8_t bytes[4] = {};
        sim_live_deliver_here(static_cast<int32_t>(handle), 2, bytes, sizeof bytes);
      },
      nullptr, [](int64_t handle) { return SDK_StopRealPlay(handle); }, 0, nullptr});
}

}  // namespace
