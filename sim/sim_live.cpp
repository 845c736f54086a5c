// Live streams of the simulated devices: preview start and stop, the data callback, and the
// senders that make a device deliver blocks (one-off, bursts, endless feeds, the H.264 sample).
//
// Each stream has a gate of its own: a delivery enters it, calls the data callback outside every
// lock and leaves it; NET_DVR_StopRealPlay closes the gate, waits for deliveries in flight and joins
// the stream's senders, so nothing reaches the callback once the stop has returned. Only then is
// the handle free for another stream, as with a device: a stream opened while a stop still waits
// never gets the handle of the stream being stopped.
#include <algorithm>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "hcnetsdk_sim_live.h"
#include "sample_data.h"
#include "sim_internal.h"

namespace sim {

namespace {

// Enter is given this many bytes of a non-null preview record, so the caller's record must be
// readable that far, well past the last field decoded here, at offset 68.
constexpr size_t kPreviewSize = 288;
constexpr int kSampleFramesPerSecond = 15;
// Counted in pictures: at 15 pictures a second, one block after every fifth makes 3 audio blocks,
// or 480 bytes, a second.
constexpr int kFramesPerAudioBlock = 5;
constexpr uint32_t kAudioBlockSize = 160;

// The gate guards what changes after the stream is published in Streams(). Where both locks are
// needed, Lock() is taken before a gate; taking them the other way round could deadlock.
struct Stream {
  Stream(LONG handleValue, LONG login, LONG channelNumber) : handle(handleValue), loginId(login), channel(channelNumber) {}

  const LONG handle;
  const LONG loginId;
  const LONG channel;

  std::mutex gate;
  std::condition_variable changed;  // in-flight count, senders or the open flag changed
  bool open = true;
  bool handleFree = false;  // once the stop has returned
  int inFlight = 0;
  int activeSenders = 0;
  DataCallback callback = nullptr;
  DWORD user = 0;
  SimLiveStats stats{};
  bool sendsByItself = false;  // a site's device pumping the sample from the start
  // Each thread's closure shares ownership of the stream. Close must empty this vector before the
  // stream is dropped, because destroying a joinable std::thread ends the process.
  std::vector<std::thread> senders;
};

using StreamPointer = std::shared_ptr<Stream>;

// Every stream opened since the last reset, by handle; a handle's latest stream replaces a closed one.
std::map<LONG, StreamPointer>& Streams() {
  static std::map<LONG, StreamPointer> streams;
  return streams;
}

// The stream whose callback is running on this thread, null outside callbacks. Close uses it to
// avoid waiting for its own caller.
thread_local const Stream* t_delivering = nullptr;

bool g_reuseHandles = true;  // under Lock()
LONG g_nextHandle = 0;       // under Lock(), when handles are not reused

// Finds closed streams too. The shared pointer keeps the stream alive after Lock() is released,
// even if a teardown empties the map.
StreamPointer FindStream(LONG handle) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  auto found = Streams().find(handle);
  return found == Streams().end() ? nullptr : found->second;
}

// The stream may close right after this returns, so Deliver and StartSender check the open flag
// again under the gate.
StreamPointer FindOpenStream(LONG handle) {
  StreamPointer stream = FindStream(handle);
  if (!stream) return nullptr;
  std::lock_guard<std::mutex> guard(stream->gate);
  return stream->open ? stream : nullptr;
}

// Needs Lock() held. The map is walked in ascending order to the first gap or released handle:
// keys 0 and 2 give 1, and so do keys 0, 1, 2 once the stop of 1 has returned. A stream still
// being stopped keeps its number.
LONG FreeHandleLocked() {
  if (!g_reuseHandles) return g_nextHandle++;
  LONG handle = 0;
  for (const auto& [key, stream] : Streams()) {
    if (key != handle) break;
    std::lock_guard<std::mutex> guard(stream->gate);
    if (stream->handleFree) break;
    ++handle;
  }
  return handle;
}

// Called with the gate held. Audio stays out of both checksums; `checksum` covers header and data
// blocks in delivery order, `dataChecksum` data blocks alone. A null buffer still adds to the
// block and byte counts.
void CountSent(SimLiveStats& stats, DWORD dataType, const uint8_t* data, uint32_t size) {
  if (dataType == SIM_LIVE_AUDIO) {
    ++stats.audioBlocks;
    stats.audioBytes += size;
    return;
  }
  // The counters start at zero, so the hash seed is put in at the first block that is hashed, not
  // when the stream is made.
  if (stats.headerBlocks + stats.dataBlocks == 0) stats.checksum = SIM_FNV_OFFSET;
  if (data != nullptr) stats.checksum = sim_fnv1a64(stats.checksum, data, size);
  if (dataType == SIM_LIVE_HEADER) {
    ++stats.headerBlocks;
    stats.headerBytes += size;
    return;
  }
  if (stats.dataBlocks == 0) stats.dataChecksum = SIM_FNV_OFFSET;
  if (data != nullptr) stats.dataChecksum = sim_fnv1a64(stats.dataChecksum, data, size);
  ++stats.dataBlocks;
  stats.dataBytes += size;
}

// The callback gets a writable buffer of the sender's own, as from a real device. (Not a
// thread_local one: with MinGW, a thread_local's destructor in a DLL may run on freed storage.)
std::vector<uint8_t> Copy(const void* data, uint32_t size) {
  if (data == nullptr) return {};
  return std::vector<uint8_t>(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}

// Nothing signals `changed` when a stall ends, so the site's state is polled.
constexpr auto kStallPoll = std::chrono::milliseconds(20);

// A block due while the device is offline or the channel stalled waits until it may go; false when
// the stream closes meanwhile.
bool WaitUntilSending(Stream& stream) {
  while (!SiteLetsSend(stream.loginId, stream.channel)) {
    std::unique_lock<std::mutex> guard(stream.gate);
    if (stream.changed.wait_for(guard, kStallPoll, [&] { return !stream.open; })) return false;
  }
  return true;
}

// 1: delivered, 0: no callback, -1: the stream is closed.
int32_t Deliver(Stream& stream, DWORD dataType, uint8_t* buffer, uint32_t size) {
  // Waits before the block is counted as in flight, so a stalled device cannot keep Close waiting
  // for it.
  if (!WaitUntilSending(stream)) return -1;
  DataCallback callback;
  DWORD user;
  {
    // The open check and the increment share one hold of the gate: Close either sees this delivery
    // in flight or has already turned it away. The callback and its user value are copied
    // together, so a concurrent change cannot mix them.
    std::lock_guard<std::mutex> guard(stream.gate);
    if (!stream.open) return -1;
    if (stream.callback == nullptr) return 0;
    callback = stream.callback;
    user = stream.user;
    ++stream.inFlight;
  }
  // A callback may itself deliver to another stream on this thread. Restoring the outer value lets
  // a later stop in the outer callback still recognise its own delivery.
  const Stream* outer = t_delivering;
  t_delivering = &stream;
  callback(stream.handle, dataType, buffer, size, user);
  t_delivering = outer;
  {
    std::lock_guard<std::mutex> guard(stream.gate);
    --stream.inFlight;
    // Counting comes after the callback, so statistics read inside it lack the current block, and
    // the checksum covers the bytes as the callback left them. Sharing the gate with the decrement
    // means a stop that waited for this delivery also sees it counted.
    CountSent(stream.stats, dataType, buffer, size);
  }
  stream.changed.notify_all();
  return 1;
}

// Closes the gate, waits for the deliveries in flight (except the caller's own, when a callback
// stops its stream) and joins the senders.
void Close(Stream& stream) {
  std::vector<std::thread> senders;
  {
    std::unique_lock<std::mutex> guard(stream.gate);
    stream.open = false;
    stream.stats.open = 0;
    // A callback that stops its own stream is itself one of the deliveries in flight. With a
    // second sender also delivering, the count is 2 and the wait ends at 1; waiting for 0 would
    // never end.
    const int own = t_delivering == &stream ? 1 : 0;
    stream.changed.wait(guard, [&] { return stream.inFlight <= own; });
    // Taken out under the gate but joined without it, since a finishing sender needs the gate to
    // lower activeSenders. StartSender refuses a closed stream, so no thread can be added after
    // the swap.
    senders.swap(stream.senders);
  }
  // Wakes senders sleeping in a stall or between paced frames, so that the joins below need not
  // wait out their timeouts.
  stream.changed.notify_all();
  for (std::thread& sender : senders) {
    // A thread cannot join itself. When a sender's callback stops the stream, that sender is
    // detached; its closure keeps the stream alive, and its next Deliver returns -1 and ends it.
    if (sender.get_id() == std::this_thread::get_id()) {
      sender.detach();
    } else {
      sender.join();
    }
  }
  std::lock_guard<std::mutex> guard(stream.gate);
  stream.handleFree = true;
}

// The map is emptied under Lock(), but the streams are closed without it: Close waits for
// callbacks, and a callback may be calling an entry point that needs Lock().
void TearDownStreams() {
  std::map<LONG, StreamPointer> streams;
  {
    std::lock_guard<std::mutex> guard(Lock());
    streams.swap(Streams());
    g_reuseHandles = true;
    g_nextHandle = 0;
  }
  for (auto& entry : streams) Close(*entry.second);
}

// Registers the hook during static initialisation, when the library is loaded.
const bool kRegistered = [] {
  AddTeardownHook(&TearDownStreams);
  return true;
}();

// ---- senders ----------------------------------------------------------------------------------

void FillNumbered(std::vector<uint8_t>& block, uint32_t sender, uint32_t sequence) {
  // Byte i is the low byte of sequence + i: in block 250, bytes 8 and 9 hold 2 and 3. Blocks of
  // eight bytes or more then carry the sender and sequence in front, which lets a receiver detect
  // loss or reordering per sender.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(sequence + i);
  if (block.size() >= 8) {
    Write32(block.data(), 0, sender);
    Write32(block.data(), 4, sequence);
  }
}

// Adds a running sender to an open stream; false when the stream has closed meanwhile.
template <class Body>
bool StartSender(const StreamPointer& stream, Body body) {
  // The sender is counted before its thread can run, so a sim_live_wait_idle that follows cannot
  // mistake a sender not yet started for an idle stream.
  std::lock_guard<std::mutex> guard(stream->gate);
  if (!stream->open) return false;
  ++stream->activeSenders;
  stream->stats.sending = 1;
  stream->senders.emplace_back([stream, body] {
    body(*stream);
    {
      std::lock_guard<std::mutex> inner(stream->gate);
      // With several senders, `sending` stays 1 until the last one ends.
      if (--stream->activeSenders == 0) stream->stats.sending = 0;
    }
    stream->changed.notify_all();
  });
  return true;
}

// Runs until the stream closes. Without a callback the sequence still advances, so a callback set
// later starts at a higher number. The block is refilled each round because the callback may have
// written to it.
void Feed(Stream& stream, DWORD dataType, uint32_t size, uint32_t sender) {
  std::vector<uint8_t> block(size);
  for (uint32_t sequence = 0;; ++sequence) {
    FillNumbered(block, sender, sequence);
    const int32_t result = Deliver(stream, dataType, block.data(), size);
    if (result < 0) return;
    if (result == 0) std::this_thread::yield();
  }
}

// Four-byte fields from offset 0 to 27; the rest of the header stays zero.
std::vector<uint8_t> StreamHeader() {
  std::vector<uint8_t> header(SIM_LIVE_HEADER_SIZE, 0);
  std::memcpy(header.data(), "SIMH", 4);
  Write32(header.data(), 4, 1);           // version
  Write32(header.data(), 8, 0x264);       // codec
  Write32(header.data(), 12, 320);        // width
  Write32(header.data(), 16, 180);        // height
  Write32(header.data(), 20, kSampleFramesPerSecond);
  Write32(header.data(), 24, static_cast<uint32_t>(SampleSize()));
  return header;
}

// Sleeps until `deadline` or until the stream closes; false when it closed.
bool WaitOpen(Stream& stream, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> guard(stream.gate);
  // The predicate form returns whether the stream had closed, even at the timeout, hence the
  // negation. A deadline already past returns at once.
  return !stream.changed.wait_until(guard, deadline, [&] { return !stream.open; });
}

// Sends the header once, then each NAL unit as one data block. Only a missing stream ends it
// early: with no callback set, Deliver returns 0 and the pump goes on, so those blocks are lost
// and not repeated.
void PumpSample(Stream& stream, int32_t loops, bool realTime) {
  const auto frame = std::chrono::nanoseconds(1000000000 / kSampleFramesPerSecond);
  std::vector<uint8_t> audio(kAudioBlockSize, 0xD5);  // silence
  std::vector<uint8_t> header = StreamHeader();
  std::vector<uint8_t> sample(SampleData(), SampleData() + SampleSize());
  if (Deliver(stream, SIM_LIVE_HEADER, header.data(), SIM_LIVE_HEADER_SIZE) < 0) return;
  auto next = std::chrono::steady_clock::now();
  int64_t frames = 0;
  for (int32_t loop = 0; loop < loops; ++loop) {
    for (const Nal& nal : SampleNals()) {
      if (Deliver(stream, SIM_LIVE_DATA, sample.data() + nal.offset, static_cast<uint32_t>(nal.size)) < 0) return;
      // Units that are not pictures go out without a pause and count neither towards the audio
      // interval nor the frame time.
      if (!nal.picture) continue;
      if (++frames % kFramesPerAudioBlock == 0 && Deliver(stream, SIM_LIVE_AUDIO, audio.data(), kAudioBlockSize) < 0)
        return;
      // The deadline advances by a fixed 66,666,666 ns from the start, not from the present time,
      // so a slow callback causes no lasting drift; late frames follow without a sleep until the
      // pump has caught up.
      next += frame;
      if (realTime && !WaitOpen(stream, next)) return;
    }
  }
}

std::string PreviewArgs(LONG loginId, const void* preview, DataCallback callback, void* user) {
  std::string args = "login=" + std::to_string(loginId);
  if (preview != nullptr) {
    // Offsets are relative to the raw record. The window handle is read as eight bytes at 16, and
    // the channel is made signed so that a negative number is journalled as such.
    args += " channel=" + std::to_string(static_cast<LONG>(Read32(preview, 0))) +
            " stream=" + std::to_string(Read32(preview, 4)) + " link=" + std::to_string(Read32(preview, 8)) +
            " window=" + Hex(Read64(preview, 16)) + " blocked=" + std::to_string(Read32(preview, 24)) +
            " protocol=" + std::to_string(Read8(preview, 65)) + " buffers=" + std::to_string(Read32(preview, 68));
  }
  return args + " callback=" + (callback ? "set" : "null") + " user=" + Hex(reinterpret_cast<uintptr_t>(user));
}

}  // namespace

std::vector<LONG> LiveHandlesOfLogin(LONG loginId) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  std::vector<LONG> handles;
  for (const auto& [handle, stream] : Streams()) {
    std::lock_guard<std::mutex> inner(stream->gate);
    if (stream->open && stream->loginId == loginId) handles.push_back(handle);
  }
  return handles;
}

}  // namespace sim

using namespace sim;

// ---- vendor operations ------------------------------------------------------------------------

VENDOR_EXPORT LONG NET_DVR_RealPlay_V40(LONG loginId, void* preview, DataCallback callback, void* user) {
  // Journalled before any argument is checked, so refused previews show up in the journal too.
  if (!Enter("NET_DVR_RealPlay_V40", PreviewArgs(loginId, preview, callback, user), preview,
             preview ? kPreviewSize : 0))
    return -1;
  if (preview == nullptr) return Fail(SIM_ERROR_PARAMETER, -1);
  const auto device = DeviceOfLogin(loginId);
  if (!device) return Fail(SIM_ERROR_USER_NOT_EXIST, -1);
  const LONG channel = static_cast<LONG>(Read32(preview, 0));
  if (!HasChannel(*device, channel)) return Fail(SIM_ERROR_CHANNEL, -1);
  const bool sendsByItself = SiteSendsSample(loginId);
  // Held from choosing the handle until the stream is in the map; otherwise two previews could be
  // given the same number.
  std::lock_guard<std::mutex> guard(Lock());
  const LONG handle = FreeHandleLocked();
  auto stream = std::make_shared<Stream>(handle, loginId, channel);
  stream->callback = callback;
  // The data callback carries a 32-bit user value, so the upper half of a 64-bit pointer is
  // dropped: 0x100000002 arrives as 2.
  stream->user = static_cast<DWORD>(reinterpret_cast<uintptr_t>(user));
  stream->stats.open = 1;
  if (sendsByItself) {
    stream->sendsByItself = true;
    // The pump may call the callback with this handle before NET_DVR_RealPlay_V40 has returned it.
    StartSender(stream, [](Stream& target) { PumpSample(target, INT32_MAX, true); });
  }
  Streams()[handle] = std::move(stream);
  return handle;
}

VENDOR_EXPORT BOOL NET_DVR_SetRealDataCallBack(LONG liveHandle, DataCallback callback, DWORD user) {
  if (!Enter("NET_DVR_SetRealDataCallBack", "handle=" + std::to_string(liveHandle) +
                                                " callback=" + (callback ? "set" : "null") +
                                                " user=" + std::to_string(user)))
    return 0;
  const StreamPointer stream = FindOpenStream(liveHandle);
  if (!stream) return Fail(SIM_ERROR_ORDER, 0);
  std::lock_guard<std::mutex> guard(stream->gate);
  // Applies from the next delivery; one already in flight finishes with the old pair. A null
  // callback makes later deliveries return 0.
  stream->callback = callback;
  stream->user = user;
  return 1;
}

VENDOR_EXPORT BOOL NET_DVR_MakeKeyFrame(LONG loginId, LONG channel) {
  if (!Enter("NET_DVR_MakeKeyFrame", "login=" + std::to_string(loginId) + " channel=" + std::to_string(channel)))
    return 0;
  const auto device = DeviceOfLogin(loginId);
  if (!device) return Fail(SIM_ERROR_USER_NOT_EXIST, 0);
  if (!HasChannel(*device, channel)) return Fail(SIM_ERROR_CHANNEL, 0);
  // Only the login and channel are checked; no block is sent.
  return 1;
}

VENDOR_EXPORT BOOL NET_DVR_StopRealPlay(LONG liveHandle) {
  if (!Enter("NET_DVR_StopRealPlay", "handle=" + std::to_string(liveHandle))) return 0;
  const StreamPointer stream = FindOpenStream(liveHandle);
  if (!stream) return Fail(SIM_ERROR_ORDER, 0);
  // The closed stream stays in the map, so its statistics can still be read until the handle is
  // reused or a teardown runs. A second stop fails with SIM_ERROR_ORDER.
  Close(*stream);
  return 1;
}

// ---- control surface --------------------------------------------------------------------------

extern "C" {

SIM_API int32_t sim_live_deliver(int32_t handle, uint32_t dataType, const void* data, uint32_t size) {
  const StreamPointer stream = FindOpenStream(handle);
  if (!stream) return -1;
  int32_t result = -1;
  // Delivers from a thread of its own, so the callback sees a foreign thread, yet the join makes
  // the call wait for the result.
  std::thread device([&] {
    std::vector<uint8_t> block = Copy(data, size);
    result = Deliver(*stream, dataType, data ? block.data() : nullptr, size);
  });
  device.join();
  return result;
}

SIM_API int32_t sim_live_deliver_here(int32_t handle, uint32_t dataType, const void* data, uint32_t size) {
  const StreamPointer stream = FindOpenStream(handle);
  if (!stream) return -1;
  std::vector<uint8_t> block = Copy(data, size);
  return Deliver(*stream, dataType, data ? block.data() : nullptr, size);
}

// Threads are held until all exist, then released together to make the streams' deliveries
// overlap. Each adds only to its own slot, summed after the joins. Deliveries without a callback
// add 0: two bursts of 100 blocks, one to a stream without a callback, give 100.
SIM_API int64_t sim_live_deliver_bursts(const SimLiveBurst* bursts, int32_t count) {
  if (bursts == nullptr || count < 0) return -1;
  std::mutex startLock;
  std::condition_variable startSignal;
  bool go = false;
  std::vector<int64_t> delivered(static_cast<size_t>(count), 0);
  std::vector<std::thread> senders;
  for (int32_t index = 0; index < count; ++index) {
    const SimLiveBurst burst = bursts[index];
    senders.emplace_back([&, burst, index] {
      {
        std::unique_lock<std::mutex> guard(startLock);
        startSignal.wait(guard, [&] { return go; });
      }
      const StreamPointer stream = FindOpenStream(burst.handle);
      if (!stream) return;
      std::vector<uint8_t> block(burst.size);
      for (int32_t sequence = 0; sequence < burst.blocks; ++sequence) {
        FillNumbered(block, static_cast<uint32_t>(index), static_cast<uint32_t>(sequence));
        const int32_t result = Deliver(*stream, burst.dataType, block.data(), burst.size);
        if (result < 0) break;
        delivered[static_cast<size_t>(index)] += result;
      }
    });
  }
  {
    std::lock_guard<std::mutex> guard(startLock);
    go = true;
  }
  startSignal.notify_all();
  for (std::thread& sender : senders) sender.join();
  int64_t total = 0;
  for (int64_t value : delivered) total += value;
  return total;
}

SIM_API int32_t sim_live_feed(int32_t handle, uint32_t dataType, uint32_t size, int32_t senders) {
  const StreamPointer stream = FindOpenStream(handle);
  if (!stream || senders < 1) return -1;
  for (int32_t sender = 0; sender < senders; ++sender) {
    const auto index = static_cast<uint32_t>(sender);
    // When the stream closes part-way, the senders already started end by themselves and the call
    // returns -1.
    if (!StartSender(stream, [=](Stream& target) { Feed(target, dataType, size, index); })) return -1;
  }
  return 0;
}

SIM_API int32_t sim_live_stream_sample(int32_t handle, int32_t loops, int32_t realTime) {
  const StreamPointer stream = FindOpenStream(handle);
  if (!stream || loops < 1) return -1;
  // The sample is already being pumped; a second pump would interleave its blocks with the first.
  if (stream->sendsByItself) return 0;
  const bool paced = realTime != 0;
  return StartSender(stream, [=](Stream& target) { PumpSample(target, loops, paced); }) ? 0 : -1;
}

SIM_API int32_t sim_live_wait_idle(int32_t handle, int32_t timeoutMs) {
  const StreamPointer stream = FindStream(handle);
  // An unknown handle counts as idle. Closed streams are found as well, so a wait after a stop
  // works; an endless feed becomes idle only once its stream closes.
  if (!stream) return 1;
  std::unique_lock<std::mutex> guard(stream->gate);
  return stream->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                  [&] { return stream->activeSenders == 0; })
             ? 1
             : 0;
}

SIM_API void sim_live_reuse_handles(int32_t reuse) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  g_reuseHandles = reuse != 0;
  // One past the highest known handle, closed streams included: keys 0, 1 and 4 give 5, so no
  // earlier number comes back while reuse is off. A teardown turns reuse on again.
  g_nextHandle = Streams().empty() ? 0 : Streams().rbegin()->first + 1;
}

SIM_API const uint8_t* sim_live_sample(uint32_t* size) {
  if (size != nullptr) *size = static_cast<uint32_t>(SampleSize());
  return SampleData();
}

SIM_API int32_t sim_live_stats(int32_t handle, SimLiveStats* stats) {
  const StreamPointer stream = FindStream(handle);
  if (!stream || stats == nullptr) return -1;
  std::lock_guard<std::mutex> guard(stream->gate);
  *stats = stream->stats;
  return 0;
}

SIM_API int32_t sim_live_callback(int32_t handle, SimDataCallback* callback, uint32_t* user) {
  const StreamPointer stream = FindOpenStream(handle);
  if (!stream) return -1;
  std::lock_guard<std::mutex> guard(stream->gate);
  if (callback != nullptr) *callback = stream->callback;
  if (user != nullptr) *user = stream->user;
  return 0;
}

SIM_API int32_t sim_live_handles(int32_t* handles, int32_t capacity) {
  std::vector<LONG> open;
  {
    EnsureStarted();
    std::lock_guard<std::mutex> guard(Lock());
    for (const auto& [handle, stream] : Streams()) {
      std::lock_guard<std::mutex> inner(stream->gate);
      if (stream->open) open.push_back(handle);
    }
  }
  // Returns the full count even when the array is smaller: with 5 open streams and a capacity of
  // 3, three handles are written and 5 is returned. A null array or negative capacity only counts.
  for (size_t i = 0; handles != nullptr && i < open.size() && i < static_cast<size_t>(std::max(capacity, 0)); ++i)
    handles[i] = open[i];
  return static_cast<int32_t>(open.size());
}

}  // extern "C"
