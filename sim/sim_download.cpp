// Downloads on the simulated devices: transfers by time and by file name into files, their
// controls, and the thread that writes a started transfer at the simulator's rate.
//
// Each transfer has a gate of its own, as playback sessions do: a block is written and its
// delivery entered under the gate, the data callback runs outside every lock; NET_DVR_StopGetFile
// closes the gate, waits for the deliveries in flight (but the caller's own) and joins the writer.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "hcnetsdk_sim_download.h"
#include "sample_data.h"
#include "sim_internal.h"
#include "sim_time.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;
using DownloadCallback = void (*)(LONG handle, DWORD dataType, uint8_t* buffer, DWORD size, void* user);

constexpr size_t kConditionSize = 116;
constexpr DWORD kStart = 1;
constexpr DWORD kPause = 3;
constexpr DWORD kResume = 4;
constexpr DWORD kGetPosition = 13;
constexpr DWORD kGetTotalLength = 27;
constexpr DWORD kHeader = 1;
constexpr DWORD kData = 2;
constexpr DWORD kAudio = 3;
constexpr uint64_t kDataBlocksPerAudioBlock = 16;
constexpr uint8_t kAudioSilence = 0xD5;
constexpr auto kWriterTick = std::chrono::milliseconds(5);
constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// The gate guards the state, the part counters and the callback. handle and partLimit are set in
// Register before the transfer can be found, and dataBlocks and headerSent belong to the writer
// thread alone. Shared pointers keep the object alive for the table, the writer and calls under
// way, even after the handle has been given again.
struct Download {
  LONG handle = -1;
  std::mutex gate;
  std::condition_variable changed;  // in-flight count, the open flag or the writer changed
  int inFlight = 0;
  bool released = false;  // the stop has returned: the handle may be given again
  SimDownloadState state{};
  DownloadCallback callback = nullptr;
  uint64_t partBytes = 0;  // bytes in the file being written
  uint64_t partLimit = 0;  // 0: no rollover
  uint64_t dataBlocks = 0;
  bool headerSent = false;
  std::thread writer;
};

using DownloadPointer = std::shared_ptr<Download>;

// The rate is read by a start control, the part limit and the forced handle when a transfer is
// registered. A change does not reach transfers that already have theirs.
struct Settings {
  uint32_t rate = SIM_DOWNLOAD_DEFAULT_RATE;
  uint64_t partLimit = SIM_DOWNLOAD_DEFAULT_PART_LIMIT;
  std::optional<LONG> forcedHandle;
};

// Guarded by Lock().
std::map<LONG, DownloadPointer>& Downloads() {
  static std::map<LONG, DownloadPointer> downloads;
  return downloads;
}
Settings& CurrentSettings() {
  static Settings settings;
  return settings;
}

// The transfer whose callback this thread is in; Close uses it to leave that delivery out of its
// wait.
thread_local const Download* t_delivering = nullptr;

DownloadPointer FindDownload(LONG handle) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  auto found = Downloads().find(handle);
  return found == Downloads().end() ? nullptr : found->second;
}

DownloadPointer FindOpenDownload(LONG handle) {
  DownloadPointer download = FindDownload(handle);
  if (!download) return nullptr;
  std::lock_guard<std::mutex> guard(download->gate);
  // Open at the moment of the test only: the gate is free again on return, so whoever writes a
  // block or starts a writer must test again under the gate.
  return download->state.open ? download : nullptr;
}

// A forced handle is used once and as it is. Otherwise the search runs up from the first handle
// and stops at a gap or at a released transfer: with n and n + 1 still held and n + 2 released, it
// gives n + 2. Needs Lock() held and takes each gate inside it.
LONG FreeHandleLocked() {
  Settings& settings = CurrentSettings();
  if (settings.forcedHandle) {
    const LONG forced = *settings.forcedHandle;
    settings.forcedHandle.reset();
    return forced;
  }
  LONG handle = SIM_DOWNLOAD_FIRST_HANDLE;
  for (auto found = Downloads().lower_bound(handle); found != Downloads().end() && found->first == handle; ++found) {
    std::lock_guard<std::mutex> guard(found->second->gate);
    if (found->second->released) break;
    ++handle;
  }
  return handle;
}

// ---- files ----------------------------------------------------------------------------------

// "<stem>.dat" gives "<stem>_<part>.dat"; another name gets "_<part>" appended.
std::string PartName(const std::string& first, int32_t part) {
  if (part == 0) return first;
  const std::string suffix = ".dat";
  // Case matters: "clip.dat" gives "clip_1.dat" for part 1, but "clip.DAT" gives "clip.DAT_1".
  const bool dat = first.size() >= suffix.size() && first.compare(first.size() - suffix.size(), suffix.size(), suffix) == 0;
  const std::string stem = dat ? first.substr(0, first.size() - suffix.size()) : first;
  return stem + "_" + std::to_string(part) + (dat ? suffix : "");
}

bool CreateEmpty(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// Appends and closes at once, so that the plug-in may delete the files while the transfer is open.
void AppendLocked(Download& download, const uint8_t* data, uint32_t size) {
  // A block is not split between parts. With a limit of 100 and 80 bytes in the part, 20 more
  // still fit and 30 start a new part. The test for a part with content puts a block larger than
  // the limit into an empty part instead of leaving that one empty. Header and audio bytes count
  // too.
  if (download.partLimit > 0 && download.partBytes > 0 && download.partBytes + size > download.partLimit) {
    ++download.state.parts;
    download.partBytes = 0;
  }
  const std::string path = PartName(download.state.savedFile, download.state.parts - 1);
  if (std::FILE* file = std::fopen(path.c_str(), "ab")) {
    if (size > 0 && data != nullptr) std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  download.partBytes += size;
}

// ---- delivery -------------------------------------------------------------------------------

uint64_t Fnv(uint64_t hash, const uint8_t* data, uint32_t size) {
  // Xor before multiply is the FNV-1a order. Carried on from block to block, the result does not
  // depend on how the stream was cut.
  for (uint32_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * kFnvPrime;
  return hash;
}

void CountDeliveredLocked(SimDownloadState& state, DWORD dataType, const uint8_t* data, uint32_t size) {
  // Slot 0 collects the types outside 1 to 3. Audio is counted but kept out of the checksum, which
  // covers header and data.
  ++state.blocksToCallback[dataType >= 1 && dataType <= 3 ? dataType : 0];
  if ((dataType == kHeader || dataType == kData) && data != nullptr) state.streamChecksum = Fnv(state.streamChecksum, data, size);
}

// 1: delivered, 0: written without a callback, -1: the transfer is closed.
int32_t WriteBlock(Download& download, DWORD dataType, const void* data, uint32_t size) {
  std::vector<uint8_t> buffer;
  if (data != nullptr) buffer.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  uint8_t* bytes = data != nullptr ? buffer.data() : nullptr;
  DownloadCallback callback;
  void* user;
  {
    // Testing the flag, writing the file and counting the delivery happen under one hold of the
    // gate. A Close therefore either comes first and nothing is written, or finds the delivery
    // counted and waits for it.
    std::lock_guard<std::mutex> guard(download.gate);
    if (!download.state.open) return -1;
    AppendLocked(download, bytes, size);
    // Just data moves the position; header and audio bytes are in the file but not in
    // writtenBytes.
    if (dataType == kData) download.state.writtenBytes += size;
    if (download.callback == nullptr) return 0;
    callback = download.callback;
    user = reinterpret_cast<void*>(static_cast<uintptr_t>(download.state.user));
    ++download.inFlight;
  }
  const Download* outer = t_delivering;
  t_delivering = &download;
  callback(download.handle, dataType, bytes, size, user);
  t_delivering = outer;
  {
    std::lock_guard<std::mutex> guard(download.gate);
    --download.inFlight;
    CountDeliveredLocked(download.state, dataType, bytes, size);
  }
  download.changed.notify_all();
  return 1;
}

// Closes the gate, waits for the deliveries in flight (except the caller's own, when a callback
// stops its transfer) and joins the writer.
void Close(Download& download) {
  std::thread writer;
  {
    std::unique_lock<std::mutex> guard(download.gate);
    download.state.open = 0;
    // When a callback stops its own transfer, inFlight is 1 for that delivery and own is 1, so the
    // wait ends at once; waiting for 0 would not end, as the callback cannot return before this
    // does.
    const int own = t_delivering == &download ? 1 : 0;
    download.changed.wait(guard, [&] { return download.inFlight <= own; });
    // Taken out under the gate, so that of two stops at once one gets the thread and the other an
    // empty one.
    writer.swap(download.writer);
  }
  // Wakes the writer from WaitOpen before the join, sparing the rest of its tick.
  download.changed.notify_all();
  if (writer.joinable()) {
    // A callback run by the writer is on the very thread that would have to be joined. Detached,
    // it ends by itself: the flag is down, and its own shared pointer keeps the transfer alive
    // until then.
    if (writer.get_id() == std::this_thread::get_id()) {
      writer.detach();
    } else {
      writer.join();
    }
  }
  std::lock_guard<std::mutex> guard(download.gate);
  // Set last, so that FreeHandleLocked does not give the handle away while this stop is still
  // waiting.
  download.released = true;
}

void TearDownDownloads() {
  // The table is emptied under the lock and the transfers are closed without it: Close waits for
  // callbacks, which may call operations that need Lock(). After that the old handles are not
  // found.
  std::map<LONG, DownloadPointer> downloads;
  {
    std::lock_guard<std::mutex> guard(Lock());
    downloads.swap(Downloads());
  }
  for (auto& entry : downloads) Close(*entry.second);
}

void RestoreSettings() {
  std::lock_guard<std::mutex> guard(Lock());
  CurrentSettings() = Settings{};
}

// The initialiser is what matters, not the value: it registers the hooks during static
// initialisation, without a call from elsewhere.
const bool kRegistered = [] {
  AddTeardownHook(&TearDownDownloads);
  AddResetHook(&RestoreSettings);
  return true;
}();

// ---- the writer -------------------------------------------------------------------------------

std::vector<uint8_t> Header() {
  std::vector<uint8_t> header(SIM_DOWNLOAD_HEADER_SIZE, 0);
  std::memcpy(header.data(), "SIMD", 4);
  Write32(header.data(), 4, 1);      // version
  Write32(header.data(), 8, 0x264);  // codec
  return header;
}

// The sample looped, from `offset` of the transfer's data on.
std::vector<uint8_t> SampleBytes(uint64_t offset, uint32_t size) {
  std::vector<uint8_t> bytes(size);
  // The bytes depend on the position alone, not on the block size. For a sample of 1000 bytes,
  // offset 995 gives its last five and then goes on from the first.
  for (uint32_t i = 0; i < size; ++i) bytes[i] = SampleData()[(offset + i) % SampleSize()];
  return bytes;
}

// A snapshot, so the writer decides without holding the gate. It can be out of date by the time of
// writing: a pause may let the step under way through, while closing is tested again by
// WriteBlock.
struct Step {
  bool run;       // started, not paused, open
  bool finished;  // everything written
  uint64_t written;
  uint64_t total;
};

Step Look(Download& download) {
  std::lock_guard<std::mutex> guard(download.gate);
  const SimDownloadState& state = download.state;
  return {state.open != 0 && state.started != 0 && state.paused == 0, state.finished != 0, state.writtenBytes,
          state.totalBytes};
}

// Finished is not closed: the handle stays valid, with its position and controls, until it is
// stopped.
void MarkFinished(Download& download) {
  {
    std::lock_guard<std::mutex> guard(download.gate);
    download.state.finished = 1;
  }
  download.changed.notify_all();
}

// One block: the header first, then data with an audio block after every 16th; false once closed.
bool WriteNext(Download& download, const Step& step) {
  if (!download.headerSent) {
    download.headerSent = true;
    return WriteBlock(download, kHeader, Header().data(), SIM_DOWNLOAD_HEADER_SIZE) >= 0;
  }
  // Needs written below total, as RunWriter makes sure, or the difference would wrap; the last
  // block is as short as what is left.
  const auto size = static_cast<uint32_t>(std::min<uint64_t>(SIM_DOWNLOAD_BLOCK_SIZE, step.total - step.written));
  if (WriteBlock(download, kData, SampleBytes(step.written, size).data(), size) < 0) return false;
  if (++download.dataBlocks % kDataBlocksPerAudioBlock != 0) return true;
  const std::vector<uint8_t> audio(SIM_DOWNLOAD_AUDIO_SIZE, kAudioSilence);
  return WriteBlock(download, kAudio, audio.data(), SIM_DOWNLOAD_AUDIO_SIZE) >= 0;
}

bool WaitOpen(Download& download, Clock::time_point deadline) {
  std::unique_lock<std::mutex> guard(download.gate);
  return !download.changed.wait_until(guard, deadline, [&] { return !download.state.open; });
}

void RunWriter(Download& download, uint32_t rate) {
  double budget = 0;
  auto last = Clock::now();
  while (WaitOpen(download, last + kWriterTick)) {
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - last).count();
    // Moved on before the test for running, so time spent paused earns no budget and no burst
    // follows a resume.
    last = now;
    Step step = Look(download);
    if (step.finished) return;
    if (!step.run) continue;
    // A block may be written while the budget is not negative, and the debt is worked off in later
    // ticks. At 1,000,000 bytes a second, 5 ms earn 5000; were a block 10,000 bytes, a budget of
    // 5000 would fall to -5000, and the next tick would bring it to 0, enough for another. The
    // header costs as much as a data block, audio nothing.
    budget += elapsed * rate;
    while (budget >= 0 && step.run) {
      // The header goes out even for a transfer without data, which is then finished at once.
      if (download.headerSent && step.written >= step.total) return MarkFinished(download);
      if (!WriteNext(download, step)) return;
      budget -= SIM_DOWNLOAD_BLOCK_SIZE;
      step = Look(download);
    }
  }
}

uint32_t CurrentRate() {
  std::lock_guard<std::mutex> guard(Lock());
  return CurrentSettings().rate;
}

void StartWriterLocked(const DownloadPointer& download, uint32_t rate) {
  // A rate of 0 starts no thread, leaving the blocks to sim_download_deliver. A writer that has
  // finished stays joinable until Close takes it, so starting again does not make a second.
  if (rate == 0 || download->writer.joinable()) return;
  download->writer = std::thread([download, rate] { RunWriter(*download, rate); });
}

// ---- opening ----------------------------------------------------------------------------------

uint64_t ShareInSpan(const SimRecording& recording, const SimTime& from, const SimTime& to) {
  const int64_t start = Seconds(recording.start);
  const int64_t stop = Seconds(recording.stop);
  // Both ends count as whole seconds, hence the + 1. A recording of 6000 bytes from second 0 to
  // 59, asked for from 30 to 90, overlaps by 59 - 30 + 1 = 30 of its 60 seconds and gives 3000
  // bytes.
  const int64_t overlap = std::min(stop, Seconds(to)) - std::max(start, Seconds(from)) + 1;
  if (stop < start || overlap <= 0) return 0;
  return uint64_t{recording.sizeBytes} * static_cast<uint64_t>(overlap) / static_cast<uint64_t>(stop - start + 1);
}

LONG Register(const DownloadPointer& download) {
  // Choosing the handle and entering it happen under one lock, so two openings cannot pick the
  // same free one. A released transfer whose handle is reused leaves the table here. A download by
  // name has no part limit and stays in one file.
  std::lock_guard<std::mutex> guard(Lock());
  const LONG handle = FreeHandleLocked();
  download->handle = handle;
  download->partLimit = download->state.byName ? 0 : CurrentSettings().partLimit;
  Downloads()[handle] = download;
  return handle;
}

void CopyText(char* out, size_t capacity, const std::string& text) {
  const size_t length = std::min(text.size(), capacity - 1);
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
}

LONG OpenByTime(LONG loginId, const char* savedFile, const void* condition) {
  if (savedFile == nullptr || condition == nullptr) return Fail(SIM_ERROR_PARAMETER, -1);
  const std::optional<SimDevice> device = DeviceOfLogin(loginId);
  if (!device) return Fail(SIM_ERROR_ORDER, -1);
  const auto channel = static_cast<int32_t>(Read32(condition, 0));
  if (!HasChannel(*device, channel)) return Fail(SIM_ERROR_CHANNEL, -1);
  // Done after the checks on login and channel, so a request they refuse leaves the target file
  // untouched; an existing file is emptied here.
  if (!CreateEmpty(savedFile)) return Fail(SIM_ERROR_CREATE_FILE, -1);
  auto download = std::make_shared<Download>();
  SimDownloadState& state = download->state;
  state.loginId = loginId;
  state.channel = channel;
  state.start = ReadTime(condition, 4);
  state.stop = ReadTime(condition, 28);
  state.streamType = Read8(condition, 53);
  state.downloadMode = Read8(condition, 87);
  CopyText(state.savedFile, sizeof state.savedFile, savedFile);
  state.open = 1;
  state.parts = 1;
  state.streamChecksum = kFnvOffset;
  // No overlapping recording gives a total of 0 and still a valid handle.
  for (const SimRecording& recording : RecordingsOverlapping(*device, channel, state.start, state.stop))
    state.totalBytes += ShareInSpan(recording, state.start, state.stop);
  return Register(download);
}

// The name as the record search gave it, with or without its "_size_<KiB>" suffix.
std::optional<SimRecording> FindByName(const SimDevice& device, const std::string& name) {
  if (auto recording = RecordingNamed(device, name)) return recording;
  // The name is tried whole first, then without its suffix: "rec_size_2048" is looked up as "rec".
  // The last "_size_" counts, and it must be followed by digits alone, at least one; 6 is its
  // length.
  const size_t suffix = name.rfind("_size_");
  if (suffix == std::string::npos || suffix + 6 == name.size()) return std::nullopt;
  if (name.find_first_not_of("0123456789", suffix + 6) != std::string::npos) return std::nullopt;
  return RecordingNamed(device, name.substr(0, suffix));
}

LONG OpenByName(LONG loginId, const char* deviceFile, const char* savedFile) {
  if (deviceFile == nullptr || savedFile == nullptr) return Fail(SIM_ERROR_PARAMETER, -1);
  const std::optional<SimDevice> device = DeviceOfLogin(loginId);
  if (!device) return Fail(SIM_ERROR_ORDER, -1);
  const std::optional<SimRecording> recording = FindByName(*device, deviceFile);
  if (!recording) return Fail(SIM_ERROR_PARAMETER, -1);
  if (!CreateEmpty(savedFile)) return Fail(SIM_ERROR_CREATE_FILE, -1);
  auto download = std::make_shared<Download>();
  SimDownloadState& state = download->state;
  state.loginId = loginId;
  state.byName = 1;
  state.start = recording->start;
  state.stop = recording->stop;
  CopyText(state.deviceFile, sizeof state.deviceFile, deviceFile);
  CopyText(state.savedFile, sizeof state.savedFile, savedFile);
  state.open = 1;
  state.parts = 1;
  state.streamChecksum = kFnvOffset;
  state.totalBytes = recording->sizeBytes;
  return Register(download);
}

uint32_t PositionLocked(const SimDownloadState& state) {
  if (state.held) return state.heldPercent;
  if (state.totalBytes == 0) return state.finished ? 100 : 0;
  // Rounded down, so 199 of 200 bytes is 99. The cap is for data from sim_download_deliver, which
  // can take writtenBytes past the total.
  return static_cast<uint32_t>(std::min<uint64_t>(state.writtenBytes * 100 / state.totalBytes, 100));
}

std::string ConditionArgs(LONG loginId, const char* savedFile, const void* condition) {
  std::string args = "login=" + std::to_string(loginId) + " file=" + (savedFile ? savedFile : "(null)");
  if (condition == nullptr) return args + " condition=(null)";
  return args + " channel=" + std::to_string(static_cast<LONG>(Read32(condition, 0))) +
         " start=" + TimeText(ReadTime(condition, 4)) + " stop=" + TimeText(ReadTime(condition, 28)) +
         " stream=" + std::to_string(Read8(condition, 53)) + " mode=" + std::to_string(Read8(condition, 87));
}

}  // namespace

BOOL ServeDownloadControl(LONG handle, DWORD code, void* /*input*/, DWORD /*inputSize*/, void* output,
                          DWORD* outputSize) {
  DownloadPointer download = FindOpenDownload(handle);
  if (!download) return Fail(SIM_ERROR_ORDER, 0);
  // Comes after the handle check, so an unknown handle does not use up a fault. The code is part
  // of the name: a fault set for "NET_DVR_PlayBackControl_V40:3" fails pauses alone.
  if (TakeFault("NET_DVR_PlayBackControl_V40:" + std::to_string(code))) return 0;
  const uint32_t rate = CurrentRate();  // read before the gate: the gate is taken inside Lock(), never around it
  std::lock_guard<std::mutex> guard(download->gate);
  SimDownloadState& state = download->state;
  // A stop may have closed it since it was found: a writer started now would never be joined.
  if (!state.open) return Fail(SIM_ERROR_ORDER, 0);
  switch (code) {
    // Start also ends a pause, but resume does not start a transfer that has not been started.
    case kStart: state.started = 1; state.paused = 0; break;
    case kPause: state.paused = 1; break;
    case kResume: state.paused = 0; break;
    case kGetPosition:
      // *outputSize is the room given on the way in and the bytes written on the way out.
      if (output == nullptr || outputSize == nullptr || *outputSize < 4) return Fail(SIM_ERROR_PARAMETER, 0);
      Write32(output, 0, PositionLocked(state));
      *outputSize = 4;
      return 1;
    case kGetTotalLength:
      if (output == nullptr || outputSize == nullptr || *outputSize < 8) return Fail(SIM_ERROR_PARAMETER, 0);
      std::memcpy(output, &state.totalBytes, 8);
      *outputSize = 8;
      return 1;
    default: return Fail(SIM_ERROR_PARAMETER, 0);
  }
  if (code == kStart) StartWriterLocked(download, rate);
  return 1;
}

}  // namespace sim

using namespace sim;

// ---- vendor operations ------------------------------------------------------------------------

VENDOR_EXPORT LONG NET_DVR_GetFileByTime_V40(LONG loginId, char* savedFileName, void* condition) {
  if (!Enter("NET_DVR_GetFileByTime_V40", ConditionArgs(loginId, savedFileName, condition), condition,
             condition ? kConditionSize : 0))
    return -1;
  return OpenByTime(loginId, savedFileName, condition);
}

VENDOR_EXPORT LONG NET_DVR_GetFileByName(LONG loginId, char* deviceFileName, char* savedFileName) {
  if (!Enter("NET_DVR_GetFileByName", "login=" + std::to_string(loginId) +
                                          " name=" + (deviceFileName ? deviceFileName : "(null)") +
                                          " file=" + (savedFileName ? savedFileName : "(null)")))
    return -1;
  return OpenByName(loginId, deviceFileName, savedFileName);
}

VENDOR_EXPORT BOOL NET_DVR_SetPlayDataCallBack_V40(LONG handle, DownloadCallback callback, void* user) {
  if (!Enter("NET_DVR_SetPlayDataCallBack_V40", "handle=" + std::to_string(handle) + " callback=" +
                                                    (callback ? "set" : "null") +
                                                    " user=" + Hex(reinterpret_cast<uintptr_t>(user))))
    return 0;
  DownloadPointer download = FindOpenDownload(handle);
  if (!download) return Fail(SIM_ERROR_ORDER, 0);
  // Takes effect with the next block; a delivery under way goes on with the callback and user it
  // copied.
  std::lock_guard<std::mutex> guard(download->gate);
  download->callback = callback;
  download->state.callbackSet = callback != nullptr ? 1 : 0;
  download->state.user = reinterpret_cast<uintptr_t>(user);
  return 1;
}

VENDOR_EXPORT BOOL NET_DVR_StopGetFile(LONG handle) {
  if (!Enter("NET_DVR_StopGetFile", "handle=" + std::to_string(handle))) return 0;
  // A second stop finds the transfer closed and fails, while sim_download_state can still read it
  // until the handle is given again or teardown empties the table.
  DownloadPointer download = FindOpenDownload(handle);
  if (!download) return Fail(SIM_ERROR_ORDER, 0);
  Close(*download);
  return 1;
}

// ---- control surface --------------------------------------------------------------------------

extern "C" {

SIM_API int32_t sim_download_state(int32_t handle, SimDownloadState* state) {
  DownloadPointer download = FindDownload(handle);
  if (!download || state == nullptr) return -1;
  std::lock_guard<std::mutex> guard(download->gate);
  *state = download->state;
  return 0;
}

SIM_API int32_t sim_download_handles(int32_t* handles, int32_t capacity) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  int32_t open = 0;
  // Counts the open transfers even beyond capacity, so null handles ask for the number.
  for (const auto& [handle, download] : Downloads()) {
    std::lock_guard<std::mutex> inner(download->gate);
    if (!download->state.open) continue;
    if (handles != nullptr && open < capacity) handles[open] = handle;
    ++open;
  }
  return open;
}

SIM_API void sim_download_set_rate(uint32_t bytesPerSecond) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  CurrentSettings().rate = bytesPerSecond;
}

SIM_API void sim_download_set_part_limit(uint64_t bytes) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  CurrentSettings().partLimit = bytes;
}

SIM_API void sim_download_force_next_handle(int32_t handle) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  CurrentSettings().forcedHandle = handle;
}

SIM_API int32_t sim_download_hold(int32_t handle, uint32_t percent) {
  DownloadPointer download = FindOpenDownload(handle);
  if (!download) return -1;
  std::lock_guard<std::mutex> guard(download->gate);
  // Changes the reported position alone; the writer goes on.
  download->state.held = 1;
  download->state.heldPercent = percent;
  return 0;
}

SIM_API int32_t sim_download_deliver(int32_t handle, uint32_t dataType, const void* data, uint32_t size) {
  DownloadPointer download = FindOpenDownload(handle);
  if (!download) return -1;
  int32_t result = -1;
  // Works without a start and during a pause, as WriteBlock tests only whether the transfer is
  // open. The callback gets a thread other than the caller's, as it does from the writer, and the
  // join makes the result readable here.
  std::thread device([&] { result = WriteBlock(*download, dataType, data, size); });
  device.join();
  return result;
}

SIM_API int32_t sim_download_wait_finished(int32_t handle, int32_t timeoutMs) {
  DownloadPointer download = FindDownload(handle);
  if (!download) return 0;
  std::unique_lock<std::mutex> guard(download->gate);
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  // Waits for the finished flag alone: a transfer stopped before its end keeps the caller here
  // until the deadline. A timeout of 0 or less just tests the flag.
  return download->changed.wait_until(guard, deadline, [&] { return download->state.finished != 0; }) ? 1 : 0;
}

}  // extern "C"
