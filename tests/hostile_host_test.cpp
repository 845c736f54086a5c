// Every export driven as a hostile host drives it: before the plug-in is started and after it is
// cleaned up, with login IDs and handles that name nothing, and with each argument in turn null,
// at an extreme value, a capacity of zero or less, or a record filled with hostile bytes. Each call
// must return (a watchdog ends the program otherwise), stay clean under the sanitizers and give the
// export's failure code, or a result the export allows for that argument.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alarm_support.h"
#include "hcnetsdk_sim_download.h"
#include "hcnetsdk_sim_live.h"
#include "hcnetsdk_sim_playback.h"
#include "plugin_fixture.h"

namespace {

using nvrtest::WaitUntil;

constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kBit32 = int64_t{1} << 32;
constexpr int64_t kBit31 = int64_t{1} << 31;

const std::vector<int64_t> kUnknownIds = {-1, 0, kI32Max, kI64Min, kI64Max, kBit32};
const std::vector<int64_t> kExtremes = {kI64Min, kI64Max, -1, kBit32, kBit31};
const std::vector<int64_t> kExtremes32 = {kI32Min, kI32Max, -1};
const std::vector<int64_t> kNoRoom = {0, -1, kI64Min, kI32Min};
const std::vector<uint8_t> kFillBytes = {0xFF, 0x7F, 0x80};

// ---- watchdog -------------------------------------------------------------------------------

// One thread watches the call in progress on the test thread; a call that has not returned after
// the bound ends the program with its description instead of hanging the test run.
class Watchdog {
 public:
  static Watchdog& Instance() {
    static Watchdog watchdog;
    return watchdog;
  }

  template <class Call>
  int64_t Run(const std::string& what, Call call) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      what_ = what;
      started_ = std::chrono::steady_clock::now();
      running_ = true;
    }
    const int64_t result = call();
    std::lock_guard<std::mutex> guard(lock_);
    running_ = false;
    return result;
  }

 private:
  static constexpr std::chrono::seconds kBound{60};

  Watchdog() {
    std::thread([this] { Watch(); }).detach();
  }

  void Watch() {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::lock_guard<std::mutex> guard(lock_);
      if (running_ && std::chrono::steady_clock::now() - started_ > kBound) {
        std::fprintf(stderr, "%s did not return within %lld s\n", what_.c_str(),
                     static_cast<long long>(kBound.count()));
        std::fflush(stderr);
        std::_Exit(1);
      }
    }
  }

  std::mutex lock_;
  std::string what_;
  std::chrono::steady_clock::time_point started_;
  bool running_ = false;
};

// ---- arguments ------------------------------------------------------------------------------

enum class Type { kI64, kI32, kU64, kBool, kU8, kPtr };

// What an argument is to the export, and so what a hostile value of it must give.
enum class Role {
  kLogin,     // a login ID: one that names no session fails
  kHandle,    // a handle or ID of something opened: one that names nothing fails
  kIndex,     // a channel or output index: one out of range fails
  kCount,     // a capacity: zero or less is allowed, whatever the export makes of it
  kValue,     // any value is allowed
  kUnused,    // not read
  kRequired,  // a pointer the export needs: null fails
  kOptional,  // a pointer that may be null
};

struct Param {
  Type type;
  Role role;
  bool fillable = false;             // a record that may hold any bytes
  std::vector<int64_t> extra = {};   // hostile values beyond the common extremes
};

Param I64(Role role, std::vector<int64_t> extra = {}) { return {Type::kI64, role, false, std::move(extra)}; }
Param I32(Role role) { return {Type::kI32, role}; }
Param U64(Role role) { return {Type::kU64, role}; }
Param Bool() { return {Type::kBool, Role::kValue}; }
Param U8() { return {Type::kU8, Role::kValue}; }
Param Record() { return {Type::kPtr, Role::kRequired, true}; }       // a host record: any bytes
Param Needed() { return {Type::kPtr, Role::kRequired}; }             // text or array of fixed form
Param Optional() { return {Type::kPtr, Role::kOptional}; }

constexpr size_t kMaxArgs = 13;

struct Args {
  uint64_t raw[kMaxArgs] = {};

  int64_t I(size_t k) const { return static_cast<int64_t>(raw[k]); }
  int32_t I32(size_t k) const { return static_cast<int32_t>(static_cast<uint32_t>(raw[k])); }
  uint64_t U(size_t k) const { return raw[k]; }
  bool B(size_t k) const { return raw[k] != 0; }
  uint8_t U8(size_t k) const { return static_cast<uint8_t>(raw[k]); }
  template <class T>
  T* P(size_t k) const {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(raw[k]));
  }
  MediaCallback Media(size_t k) const { return reinterpret_cast<MediaCallback>(static_cast<uintptr_t>(raw[k])); }
  MessageCallback Message(size_t k) const {
    return reinterpret_cast<MessageCallback>(static_cast<uintptr_t>(raw[k]));
  }
};

// ---- host side --------------------------------------------------------------------------------

int64_t MediaSink(int32_t, void*, void*) { return 0; }
int64_t MessageSink(int32_t, void*, void*) { return 0; }

HostTime LocalHostTime(std::time_t when) {
  std::tm calendar{};
#if defined(_WIN32)
  localtime_s(&calendar, &when);
#else
  localtime_r(&when, &calendar);
#endif
  HostTime time{};
  time.year = calendar.tm_year + 1900;
  time.month = calendar.tm_mon + 1;
  time.day = calendar.tm_mday;
  time.hour = calendar.tm_hour;
  time.minute = calendar.tm_min;
  time.second = calendar.tm_sec;
  return time;
}

// What the session under test has opened, and the memory of one call's arguments.
struct Env {
  int64_t login = 0;
  int64_t handle = 0;  // of the call's resource
  int64_t id = 0;      // the host's ID of it
  std::time_t spanStart = 0;
  RecordFileEntry recording{};
  struct Block {
    std::shared_ptr<void> owner;
    size_t size;
  };
  std::vector<Block> memory;

  // Zeroed room of exactly `count` records, so that the sanitizer sees any access past it.
  template <class T>
  uint64_t Room(size_t count = 1) {
    const size_t bytes = sizeof(T) * count;
    std::shared_ptr<uint8_t> block(new uint8_t[bytes](), std::default_delete<uint8_t[]>());
    memory.push_back({block, bytes});
    return Address(block.get());
  }
  // Fills the room that starts at `address` with one byte value.
  void Fill(uint64_t address, uint8_t byte) {
    for (const Block& block : memory)
      if (Address(block.owner.get()) == address) std::memset(block.owner.get(), byte, block.size);
  }
  template <class T>
  uint64_t Copy(const T& value) {
    const uint64_t address = Room<T>();
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), &value, sizeof value);
    return address;
  }
  uint64_t Text(const char* text) {
    const size_t bytes = std::strlen(text) + 1;
    std::shared_ptr<char> block(new char[bytes], std::default_delete<char[]>());
    std::memcpy(block.get(), text, bytes);
    memory.push_back({block, bytes});
    return Address(block.get());
  }
  uint64_t Time(std::time_t when) { return Copy(LocalHostTime(when)); }
  uint64_t Start() { return Time(spanStart); }
  uint64_t Stop() { return Time(spanStart + 600); }
  template <class T>
  uint64_t Object() {
    auto object = std::make_shared<T>();
    memory.push_back({object, sizeof(T)});
    return Address(object.get());
  }
  template <class F>
  static uint64_t Function(F* function) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(function));
  }
  static uint64_t Address(const void* pointer) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer)); }
};

// ---- resources an export acts on --------------------------------------------------------------

enum class Resource { kNone, kSecondLogin, kLive, kPlayback, kDownload, kAlarmChannel, kLogSearch, kTalk, kUpgrade };

constexpr int64_t kPlaybackId = 4242;
constexpr int64_t kDownloadId = 99;
constexpr int64_t kUpgradeId = 31;
constexpr const char* kFirmware = "firmware.bin";

int64_t UpgradeSink(int32_t, const UpgradeReport*, void*) { return 0; }

// A firmware file in the test's own folder, for the simulator to read.
void WriteFirmware() {
  std::FILE* file = std::fopen(kFirmware, "wb");
  ASSERT_NE(file, nullptr);
  const char bytes[] = "firmware";
  std::fwrite(bytes, 1, sizeof bytes, file);
  std::fclose(file);
}

void Open(Resource resource, Env& env) {
  const HostTime start = LocalHostTime(env.spanStart);
  const HostTime stop = LocalHostTime(env.spanStart + 600);
  switch (resource) {
    case Resource::kNone: return;
    case Resource::kSecondLogin: {
      const LoginRecord login = nvrtest::MakeLogin(nvrtest::DefaultDevice());
      env.handle = SDK_Login(2, &login, nullptr);
      return;
    }
    case Resource::kLive:
      env.handle = SDK_StartRealPlay(env.login, 0, 0, 0, nullptr, nullptr, &MediaSink);
      return;
    case Resource::kPlayback:
      env.id = kPlaybackId;
      env.handle = SDK_StartPlayBackByTimeEx(kPlaybackId, env.login, 0, 0, &start, &stop, nullptr, &MediaSink,
                                             nullptr, &MediaSink, nullptr);
      return;
    case Resource::kDownload:
      env.id = kDownloadId;
      env.handle = SDK_DownByWithCallback(kDownloadId, env.login, 0, 0, &start, &stop, &MediaSink, nullptr,
                                          &MediaSink, nullptr);
      return;
    case Resource::kAlarmChannel: {
      const IvaListenParams params{0, 1};
      env.handle = SDK_StartIvaListen(env.login, &params);
      return;
    }
    case Resource::kLogSearch: {
      const LogQuery query{0, start, stop};
      env.handle = SDK_StartQueryLog(env.login, &query);
      return;
    }
    case Resource::kTalk: env.handle = SDK_StartTalk(0, env.login, 0, 0, nullptr); return;
    case Resource::kUpgrade:
      env.handle = SDK_StartUpgrade(env.login, kUpgradeId, kFirmware, nullptr, &UpgradeSink);
      return;
  }
}

// Whatever the call did to it, the resource is gone afterwards.
void Close(Resource resource, const Env& env) {
  switch (resource) {
    case Resource::kNone: return;
    case Resource::kSecondLogin: SDK_Logout(env.handle); return;
    case Resource::kLive: SDK_StopRealPlay(env.handle); return;
    case Resource::kPlayback: SDK_StopPlayBack(env.handle, env.id); return;
    case Resource::kDownload: SDK_StopDownload(env.handle, env.id); return;
    case Resource::kAlarmChannel: SDK_StopListen(0, env.handle); return;
    case Resource::kLogSearch: SDK_StopQueryLog(env.handle); return;
    case Resource::kTalk: SDK_StopTalk(env.handle); return;
    case Resource::kUpgrade: SDK_StopUpgrade(env.handle); return;
  }
}

// ---- the table --------------------------------------------------------------------------------

// A hostile form of an argument that the generic ones cannot make: a record holding a pointer, or
// a resource opened in a hostile way.
struct Variant {
  const char* what;
  void (*apply)(Env&, Args&);
  bool mustFail;
};

struct Export {
  const char* name;
  std::vector<Param> params;
  void (*baseline)(Env&, Args&);
  int64_t (*call)(const Args&);
  std::vector<int64_t> failures;  // every code the export may fail with
  Resource resource = Resource::kNone;
  // Undoes what a successful call opened.
  void (*undo)(int64_t result, const Args&) = nullptr;
  std::optional<int64_t> fixed = std::nullopt;  // what the export always returns
  bool needsNoDevice = false;    // answers without the vendor
  // A login or handle that names nothing may succeed: a message callback for a login to come, or
  // a search whose device has nothing to report.
  bool acceptsUnknown = false;
  std::vector<Variant> variants = {};
};

// Replaces the row's playback with one whose stop time the C library normalises to a year beyond
// what int can hold once 1900 is added, and seeks to its last second.
void SeekNearTheEndOfTime(Env& env, Args& args) {
  SDK_StopPlayBack(env.handle, env.id);
  const HostTime start = LocalHostTime(env.spanStart);
  HostTime stop{};
  stop.year = kI32Max;
  stop.month = 1200;
  stop.day = 1;
  env.handle = SDK_StartPlayBackByTimeEx(env.id, env.login, 0, 0, &start, &stop, nullptr, &MediaSink, nullptr,
                                         &MediaSink, nullptr);
  std::tm calendar{};
  calendar.tm_year = static_cast<int>(kI32Max - 1900);
  calendar.tm_mon = 1199;
  calendar.tm_mday = 1;
  calendar.tm_isdst = -1;
  args.raw[0] = static_cast<uint64_t>(env.id);
  args.raw[1] = static_cast<uint64_t>(env.handle);
  args.raw[2] = static_cast<uint64_t>(static_cast<int64_t>(std::mktime(&calendar)) - 1);
}

uint64_t NewLogPage(Env& env, int64_t capacity) {
  LogPage page{};
  page.capacity = capacity;
  page.entries = reinterpret_cast<LogEntry*>(static_cast<uintptr_t>(env.Room<LogEntry>(static_cast<size_t>(capacity))));
  return env.Copy(page);
}

#define CALL(expression) [](const Args& a) -> int64_t { (void)a; return expression; }
#define BASE(...) [](Env& e, Args& a) { (void)e, (void)a; __VA_ARGS__; }
#define UNDO(...) [](int64_t r, const Args& a) { (void)r, (void)a; __VA_ARGS__; }
#define UNSUPPORTED(name) Export{#name, {}, BASE(), CALL(name()), {-1}, Resource::kNone, nullptr, -1, true}

std::vector<Export> Exports() {
  return {
      // ---- sessions
      {"SDK_Login", {I64(Role::kValue), Record(), Optional()},
       BASE(a.raw[0] = 7; a.raw[1] = e.Copy(nvrtest::MakeLogin(nvrtest::DefaultDevice())); a.raw[2] = e.Room<LoginResult>()),
       CALL(SDK_Login(a.I(0), a.P<LoginRecord>(1), a.P<LoginResult>(2))), {NVR_ERR_WRONG_PASSWORD, NVR_ERR_UNKNOWN_USER, NVR_ERR_TOO_MANY_SESSIONS, NVR_ERR_LOGIN},
       Resource::kNone, UNDO(SDK_Logout(r))},
      {"SDK_Logout", {I64(Role::kHandle)}, BASE(a.raw[0] = e.handle), CALL(SDK_Logout(a.I(0))), {NVR_ERR_LOGOUT},
       Resource::kSecondLogin},
      // ---- alarms
      {"SDK_SetMessCallback", {I64(Role::kLogin), Needed(), Optional()},
       BASE(a.raw[0] = e.login; a.raw[1] = Env::Function(&MessageSink); a.raw[2] = e.Room<int64_t>()),
       CALL(SDK_SetMessCallback(a.I(0), a.Message(1), a.P<void>(2))), {-1}, Resource::kNone, nullptr, std::nullopt,
       false, true},
      {"SDK_StartIvaListen", {I64(Role::kLogin), Record()},
       BASE(a.raw[0] = e.login; a.raw[1] = e.Copy(IvaListenParams{1, 1})),
       CALL(SDK_StartIvaListen(a.I(0), a.P<IvaListenParams>(1))), {-1, NVR_ERR_START_LISTEN}, Resource::kNone,
       UNDO(SDK_StopListen(0, r))},
      {"SDK_StopListen", {I64(Role::kUnused), I64(Role::kHandle)}, BASE(a.raw[1] = e.handle),
       CALL(SDK_StopListen(a.I(0), a.I(1))), {NVR_ERR_STOP_LISTEN}, Resource::kAlarmChannel},
      // ---- live view
      {"SDK_StartRealPlay",
       {I64(Role::kLogin), I64(Role::kValue), I64(Role::kIndex), I32(Role::kValue), Optional(), Optional(),
        Optional()},
       BASE(a.raw[0] = e.login; a.raw[4] = e.Room<int64_t>(); a.raw[6] = Env::Function(&MediaSink)),
       CALL(SDK_StartRealPlay(a.I(0), a.I(1), a.I(2), a.I32(3), a.P<void>(4), a.P<void>(5), a.Media(6))), {NVR_ERR_START_REAL_PLAY},
       Resource::kNone, UNDO(SDK_StopRealPlay(r))},
      {"SDK_StopRealPlay", {I64(Role::kHandle)}, BASE(a.raw[0] = e.handle), CALL(SDK_StopRealPlay(a.I(0))), {NVR_ERR_STOP_REAL_PLAY},
       Resource::kLive},
      // ---- record search
      {"SDK_QueryRecordFile",
       {I64(Role::kLogin), I64(Role::kIndex), I64(Role::kValue), I64(Role::kValue), Record(), Record(),
        U64(Role::kCount), Needed(), Needed(), I64(Role::kValue), I64(Role::kUnused), I64(Role::kValue),
        Optional()},
       BASE(a.raw[0] = e.login; a.raw[4] = e.Time(e.spanStart - 3600); a.raw[5] = e.Stop(); a.raw[6] = 8;
            a.raw[7] = e.Room<RecordFileEntry>(8); a.raw[8] = e.Room<int64_t>(); a.raw[9] = 5000;
            a.raw[12] = e.Room<char>(32)),
       CALL(SDK_QueryRecordFile(a.I(0), a.I(1), a.I(2), a.I(3), a.P<HostTime>(4), a.P<HostTime>(5), a.U(6),
                                a.P<RecordFileEntry>(7), a.P<int64_t>(8), a.I(9), a.I(10), a.I(11), a.P<char>(12))),
       {NVR_ERR_SEARCH, NVR_ERR_SEARCH_STALLED}},
      {"SDK_QueryRecordStatus",
       {I64(Role::kLogin), I64(Role::kIndex), I64(Role::kUnused), Record(), I64(Role::kUnused), Needed()},
       BASE(a.raw[0] = e.login; a.raw[3] = e.Start(); a.raw[5] = e.Room<uint8_t>(32)),
       CALL(SDK_QueryRecordStatus(a.I(0), a.I(1), a.I(2), a.P<HostTime>(3), a.I(4), a.P<uint8_t>(5))), {-1}},
      // ---- playback
      {"SDK_StartPlayBackByTimeEx",
       {I64(Role::kValue), I64(Role::kLogin), I64(Role::kIndex), I64(Role::kValue), Record(), Record(), Optional(),
        Optional(), Optional(), Optional(), Optional()},
       BASE(a.raw[0] = 77; a.raw[1] = e.login; a.raw[4] = e.Start(); a.raw[5] = e.Stop();
            a.raw[7] = Env::Function(&MediaSink); a.raw[9] = Env::Function(&MediaSink)),
       CALL(SDK_StartPlayBackByTimeEx(a.I(0), a.I(1), a.I(2), a.I(3), a.P<HostTime>(4), a.P<HostTime>(5),
                                      a.P<void>(6), a.Media(7), a.P<void>(8), a.Media(9), a.P<void>(10))),
       {NVR_ERR_START_PLAYBACK}, Resource::kNone, UNDO(SDK_StopPlayBack(r, a.I(0)))},
      {"SDK_StopPlayBack", {I64(Role::kHandle), I64(Role::kValue)}, BASE(a.raw[0] = e.handle; a.raw[1] = e.id),
       CALL(SDK_StopPlayBack(a.I(0), a.I(1))), {NVR_ERR_STOP_PLAYBACK}, Resource::kPlayback},
      {"SDK_PausePlayBack", {I64(Role::kHandle), Bool()}, BASE(a.raw[0] = e.handle; a.raw[1] = 1),
       CALL(SDK_PausePlayBack(a.I(0), a.B(1))), {NVR_ERR_PAUSE_PLAYBACK}, Resource::kPlayback},
      {"SDK_PlayBackScale", {I64(Role::kHandle), I64(Role::kValue), U64(Role::kValue), U64(Role::kValue)},
       BASE(a.raw[0] = e.id; a.raw[1] = e.handle; a.raw[2] = 4; a.raw[3] = 1),
       CALL(SDK_PlayBackScale(a.I(0), a.I(1), a.U(2), a.U(3))), {-1}, Resource::kPlayback},
      {"SDK_SeekPlayBack",
       {I64(Role::kHandle), I64(Role::kValue), I64(Role::kValue, {67768036191676799, -67768040609740800}),
        I64(Role::kValue)},
       BASE(a.raw[0] = e.id; a.raw[1] = e.handle; a.raw[2] = static_cast<uint64_t>(e.spanStart + 60)),
       CALL(SDK_SeekPlayBack(a.I(0), a.I(1), a.I(2), a.I(3))), {NVR_ERR_SEEK_PLAYBACK}, Resource::kPlayback, nullptr, std::nullopt,
       false, false, {{"a span that ends past the last year an int holds", &SeekNearTheEndOfTime, false}}},
      {"SDK_SmartPlayback", {}, BASE(), CALL(SDK_SmartPlayback()), {}, Resource::kNone, nullptr, 0, true},
      // ---- download
      {"SDK_DownByWithCallback",
       {I64(Role::kValue), I64(Role::kLogin), I64(Role::kIndex), I64(Role::kValue), Record(), Record(), Optional(),
        Optional(), Optional(), Optional()},
       BASE(a.raw[0] = 55; a.raw[1] = e.login; a.raw[4] = e.Start(); a.raw[5] = e.Stop();
            a.raw[6] = Env::Function(&MediaSink); a.raw[8] = Env::Function(&MediaSink)),
       CALL(SDK_DownByWithCallback(a.I(0), a.I(1), a.I(2), a.I(3), a.P<HostTime>(4), a.P<HostTime>(5), a.Media(6),
                                   a.P<void>(7), a.Media(8), a.P<void>(9))),
       {-1}, Resource::kNone, UNDO(SDK_StopDownload(r, a.I(0)))},
      {"SDK_DownByFile",
       {I64(Role::kValue), I64(Role::kLogin), Record(), Needed(), Optional(), Optional(), Optional(), Optional()},
       BASE(a.raw[0] = 56; a.raw[1] = e.login; a.raw[2] = e.Copy(e.recording); a.raw[3] = e.Text("by_file.bin");
            a.raw[4] = Env::Function(&MediaSink); a.raw[6] = Env::Function(&MediaSink)),
       CALL(SDK_DownByFile(a.I(0), a.I(1), a.P<RecordFileEntry>(2), a.P<char>(3), a.Media(4), a.P<void>(5),
                           a.Media(6), a.P<void>(7))),
       {-1}, Resource::kNone, UNDO(SDK_StopDownload(r, a.I(0)))},
      {"SDK_PauseDownload", {I64(Role::kHandle), Bool()}, BASE(a.raw[0] = e.handle; a.raw[1] = 1),
       CALL(SDK_PauseDownload(a.I(0), a.B(1))), {-1}, Resource::kDownload},
      {"SDK_StopDownload", {I64(Role::kValue), I64(Role::kHandle)}, BASE(a.raw[0] = e.handle; a.raw[1] = e.id),
       CALL(SDK_StopDownload(a.I(0), a.I(1))), {-1}, Resource::kDownload},
      // ---- device logs
      {"SDK_StartQueryLog", {I64(Role::kLogin), Record()},
       BASE(a.raw[0] = e.login; a.raw[1] = e.Copy(LogQuery{0, LocalHostTime(e.spanStart), LocalHostTime(e.spanStart + 600)})),
       CALL(SDK_StartQueryLog(a.I(0), a.P<LogQuery>(1))), {-1}, Resource::kNone, UNDO(SDK_StopQueryLog(r))},
      {"SDK_QueryNextLog", {I64(Role::kHandle), Needed()}, BASE(a.raw[0] = e.handle; a.raw[1] = NewLogPage(e, 4)),
       CALL(SDK_QueryNextLog(a.I(0), a.P<LogPage>(1))), {-1, NVR_ERR_NO_ROOM}, Resource::kLogSearch, nullptr, std::nullopt,
       false, true,
       {{"a page of capacity 0", BASE(a.P<LogPage>(1)->capacity = 0), true},
        {"a page of capacity -1", BASE(a.P<LogPage>(1)->capacity = -1), true},
        {"a page of capacity INT64_MIN", BASE(a.P<LogPage>(1)->capacity = kI64Min), true},
        {"a page without entries", BASE(a.P<LogPage>(1)->entries = nullptr), true},
        {"a page with room for one", BASE(a.raw[1] = NewLogPage(e, 1)), false}}},
      {"SDK_StopQueryLog", {I64(Role::kHandle)}, BASE(a.raw[0] = e.handle), CALL(SDK_StopQueryLog(a.I(0))), {-1},
       Resource::kLogSearch},
      {"SDK_QueryChannelVideoLostLogs",
       {I64(Role::kLogin), I32(Role::kValue), Record(), Record(), Needed(), I32(Role::kCount), Needed()},
       BASE(a.raw[0] = e.login; a.raw[2] = e.Time(e.spanStart - 7 * 24 * 3600); a.raw[3] = e.Stop();
            a.raw[4] = e.Room<VideoLossLogEntry>(8); a.raw[5] = 8; a.raw[6] = e.Room<int32_t>()),
       CALL(SDK_QueryChannelVideoLostLogs(a.I(0), static_cast<uint32_t>(a.I32(1)), a.P<HostTime>(2), a.P<HostTime>(3),
                                          a.P<VideoLossLogEntry>(4), a.I32(5), a.P<int32_t>(6))),
       {NVR_ERR_NO_ROOM}, Resource::kNone, nullptr, std::nullopt, false, true},
      // ---- PTZ
      {"SDK_PtzControl",
       {I64(Role::kLogin), I32(Role::kIndex), I32(Role::kValue), U8(), I32(Role::kValue),
        I64(Role::kValue, {256, 257, 65536 + 5}), I64(Role::kUnused), Optional()},
       BASE(a.raw[0] = e.login; a.raw[2] = 16; a.raw[5] = 3; a.raw[7] = e.Text("hostile")),
       CALL(SDK_PtzControl(a.I(0), a.I32(1), a.I32(2), a.U8(3), a.I32(4), a.I(5), a.I(6), a.P<char>(7))), {NVR_ERR_PTZ}},
      {"SDK_QueryPresetPointInfo", {I64(Role::kLogin), I32(Role::kIndex), Record()},
       BASE(a.raw[0] = e.login; a.raw[2] = e.Room<PresetListRecord>()),
       CALL(SDK_QueryPresetPointInfo(a.I(0), a.I32(1), a.P<PresetListRecord>(2))), {-1}},
      {"SDK_QueryLoopInfo", {I64(Role::kLogin), I32(Role::kIndex), Record()},
       BASE(a.raw[0] = e.login; a.raw[2] = e.Room<CruiseListRecord>()),
       CALL(SDK_QueryLoopInfo(a.I(0), a.I32(1), a.P<CruiseListRecord>(2))), {-1}},
      {"SDK_QueryPatternInfo", {I64(Role::kValue), I32(Role::kValue), Record()},
       BASE(a.raw[0] = e.login; a.raw[2] = e.Room<PatternListRecord>()),
       CALL(SDK_QueryPatternInfo(a.I(0), a.I32(1), a.P<PatternListRecord>(2))), {-1}, Resource::kNone, nullptr,
       std::nullopt, true},
      // ---- device information
      {"SDK_GetDevInfoEx", {I64(Role::kLogin), Record()},
       BASE(a.raw[0] = e.login; a.raw[1] = e.Room<DeviceInfoExRecord>()),
       CALL(SDK_GetDevInfoEx(a.I(0), a.P<DeviceInfoExRecord>(1))), {-1}},
      {"SDK_SVR_GetRemoteDeviceInfo", {I64(Role::kLogin), I64(Role::kUnused), Record()},
       BASE(a.raw[0] = e.login; a.raw[2] = e.Room<RemoteDeviceEntry>(NVR_REMOTE_DEVICE_MAX)),
       CALL(SDK_SVR_GetRemoteDeviceInfo(a.I(0), a.I(1), a.P<RemoteDeviceEntry>(2))), {-1}},
      // ---- names, time and time zone
      {"SDK_GetChannelName", {I64(Role::kLogin), I64(Role::kValue), Record()},
       // Room for every channel of the recorder: a negative index reads them all.
       BASE(a.raw[0] = e.login; a.raw[2] = e.Room<ChannelNameRecord>(12)),
       CALL(SDK_GetChannelName(a.I(0), a.I(1), a.P<ChannelNameRecord>(2))), {-1}},
      {"SDK_SetChannelName", {I64(Role::kLogin), I32(Role::kIndex), Needed()},
       BASE(a.raw[0] = e.login; a.raw[2] = e.Text("Hostile")),
       CALL(SDK_SetChannelName(a.I(0), a.I32(1), a.P<char>(2))), {NVR_FAILED}, Resource::kNone, nullptr, std::nullopt,
       false, false,
       {{"a name one byte longer than the field",
         BASE(a.raw[2] = e.Text(std::string(NVR_CHANNEL_NAME_LEN + 1, 'N').c_str())), true}}},
      {"SDK_GetDeviceTime", {I64(Role::kLogin), Needed()}, BASE(a.raw[0] = e.login; a.raw[1] = e.Room<int64_t>()),
       CALL(SDK_GetDeviceTime(a.I(0), a.P<int64_t>(1))), {NVR_ERR_GET_DEVICE_TIME}},
      {"SDK_SetDeviceTime", {I64(Role::kLogin), I64(Role::kValue, {67768036191676799, -67768040609740800})},
       BASE(a.raw[0] = e.login; a.raw[1] = static_cast<uint64_t>(e.spanStart)),
       CALL(SDK_SetDeviceTime(a.I(0), a.I(1))), {NVR_ERR_SET_DEVICE_TIME}},
      {"SDK_GetTimeZone", {I64(Role::kLogin), Record()}, BASE(a.raw[0] = e.login; a.raw[1] = e.Room<TimeZoneRecord>()),
       CALL(SDK_GetTimeZone(a.I(0), a.P<TimeZoneRecord>(1))), {-1}},
      {"SDK_SetTimeZone", {I64(Role::kLogin), Record()},
       BASE(a.raw[0] = e.login; TimeZoneRecord zone{}; zone.timeZoneIndex = 13; a.raw[1] = e.Copy(zone)),
       CALL(SDK_SetTimeZone(a.I(0), a.P<TimeZoneRecord>(1))), {-1}},
      // ---- record plan
      {"SDK_GetRecordPlan", {I64(Role::kLogin), I32(Role::kIndex), Record()},
       BASE(a.raw[0] = e.login; a.raw[2] = e.Room<RecordPlanRecord>()),
       CALL(SDK_GetRecordPlan(a.I(0), a.I32(1), a.P<RecordPlanRecord>(2))), {-1}},
      {"SDK_SetRecordPlan", {I64(Role::kLogin), I32(Role::kIndex), Record()},
       BASE(a.raw[0] = e.login; a.raw[2] = e.Room<RecordPlanRecord>()),
       CALL(SDK_SetRecordPlan(a.I(0), a.I32(1), a.P<RecordPlanRecord>(2))), {-1}},
      // ---- status, I/O and maintenance
      {"SDK_GetDiskStatus", {I64(Role::kLogin), Record()},
       BASE(a.raw[0] = e.login; a.raw[1] = e.Room<DiskStatusRecord>()),
       CALL(SDK_GetDiskStatus(a.I(0), a.P<DiskStatusRecord>(1))), {-1}},
      {"SDK_GetIOStateData", {I64(Role::kLogin), Needed()},
       BASE(a.raw[0] = e.login; a.raw[1] = e.Room<int64_t>(NVR_MAX_ALARM_OUTPUTS + 1)),
       CALL(SDK_GetIOStateData(a.I(0), a.P<int64_t>(1))), {-1}},
      {"SDK_ControlIOData", {I64(Role::kLogin), I64(Role::kIndex, {kI32Max}), I64(Role::kValue)},
       BASE(a.raw[0] = e.login; a.raw[1] = 1; a.raw[2] = 1), CALL(SDK_ControlIOData(a.I(0), a.I(1), a.I(2))), {-1}},
      {"SDK_GetNetChnState", {I64(Role::kLogin), Record()},
       BASE(a.raw[0] = e.login; a.raw[1] = e.Room<NetChannelStateRecord>()),
       CALL(SDK_GetNetChnState(a.I(0), a.P<NetChannelStateRecord>(1))), {-1}},
      {"SDK_RebootDev", {I64(Role::kLogin)}, BASE(a.raw[0] = e.login), CALL(SDK_RebootDev(a.I(0))), {NVR_ERR_REBOOT}},
      {"SDK_ResetSystem", {I64(Role::kLogin)}, BASE(a.raw[0] = e.login), CALL(SDK_ResetSystem(a.I(0))), {-1}},
      {"SDK_CapturePicture", {I64(Role::kHandle), Needed()}, BASE(a.raw[0] = e.handle; a.raw[1] = e.Text("capture.jpg")),
       CALL(SDK_CapturePicture(a.I(0), a.P<char>(1))), {-1}, Resource::kLive},
      {"SDK_ManualSnap", {I64(Role::kLogin), Record()},
       BASE(a.raw[0] = e.login; a.raw[1] = e.Copy(SnapshotRequest{})),
       CALL(SDK_ManualSnap(a.I(0), a.P<SnapshotRequest>(1))), {-1}},
      {"SDK_StartSearchDevicesEx", {I64(Role::kUnused), Optional()},
       BASE(a.raw[1] = e.Object<std::vector<int64_t>>()), CALL(SDK_StartSearchDevicesEx(a.I(0), a.P<void>(1))),
       {-1}, Resource::kNone, nullptr, -1, true},
      {"SDK_GetCameraConfig", {}, BASE(), CALL(SDK_GetCameraConfig()), {}, Resource::kNone, nullptr, 0, true},
      // ---- voice talk
      {"SDK_ApplyTalk", {I64(Role::kLogin), I64(Role::kUnused), Record()},
       BASE(a.raw[0] = e.login; a.raw[2] = e.Room<TalkAudioFormat>()),
       CALL(SDK_ApplyTalk(a.I(0), a.I(1), a.P<TalkAudioFormat>(2))), {NVR_ERR_TALK_FORMAT, NVR_ERR_TALK_FORMAT_SIZE}},
      {"SDK_StartTalk", {I64(Role::kUnused), I64(Role::kLogin), I32(Role::kIndex), I64(Role::kUnused), Optional()},
       BASE(a.raw[1] = e.login; a.raw[4] = e.Room<int64_t>()),
       CALL(SDK_StartTalk(a.I(0), a.I(1), a.I32(2), a.I(3), a.P<void>(4))), {NVR_ERR_START_TALK}, Resource::kNone,
       UNDO(SDK_StopTalk(r))},
      {"SDK_StopTalk", {I64(Role::kHandle)}, BASE(a.raw[0] = e.handle), CALL(SDK_StopTalk(a.I(0))), {NVR_ERR_STOP_TALK},
       Resource::kTalk},
      // ---- firmware upgrade
      {"SDK_StartUpgrade", {I64(Role::kLogin), I64(Role::kValue), Needed(), Optional(), Optional()},
       BASE(a.raw[0] = e.login; a.raw[1] = 8; a.raw[2] = e.Text(kFirmware); a.raw[4] = Env::Function(&UpgradeSink)),
       CALL(SDK_StartUpgrade(a.I(0), a.I(1), a.P<char>(2), a.P<void>(3),
                             reinterpret_cast<UpgradeCallback>(static_cast<uintptr_t>(a.U(4))))),
       {NVR_ERR_START_UPGRADE}, Resource::kNone, UNDO(SDK_StopUpgrade(r))},
      {"SDK_StopUpgrade", {I64(Role::kHandle)}, BASE(a.raw[0] = e.handle), CALL(SDK_StopUpgrade(a.I(0))), {NVR_ERR_STOP_UPGRADE},
       Resource::kUpgrade},
      UNSUPPORTED(SDK_CloseNvdWindow), UNSUPPORTED(SDK_CloseStrobe), UNSUPPORTED(SDK_DownByWithMP4),
      UNSUPPORTED(SDK_DownloadRemoteFile), UNSUPPORTED(SDK_ElectronicFocusControl),
      UNSUPPORTED(SDK_ElectronicFocusStatus), UNSUPPORTED(SDK_FaceCompareGroupAdd),
      UNSUPPORTED(SDK_FaceCompareGroupArm), UNSUPPORTED(SDK_FaceCompareGroupDel),
      UNSUPPORTED(SDK_FaceCompareGroupDisrm), UNSUPPORTED(SDK_FaceCompareGroupPersonAdd),
      UNSUPPORTED(SDK_FaceCompareGroupPersonDel), UNSUPPORTED(SDK_FaceCompareGroupPersonUpdate),
      UNSUPPORTED(SDK_FaceCompareGroupUpdate), UNSUPPORTED(SDK_FileStreamClearTags),
      UNSUPPORTED(SDK_FileStreamGetTags), UNSUPPORTED(SDK_FileStreamSetTags), UNSUPPORTED(SDK_GetAlarmInName),
      UNSUPPORTED(SDK_GetAlarmOutName), UNSUPPORTED(SDK_GetAudioConfig), UNSUPPORTED(SDK_GetCameraStreamConfig),
      UNSUPPORTED(SDK_GetFurthestRecordTime), UNSUPPORTED(SDK_GetNvdEncodeChan), UNSUPPORTED(SDK_GetNvdMatrixCfg),
      UNSUPPORTED(SDK_GetNvdScene), UNSUPPORTED(SDK_GetNvdVideoOutCfg), UNSUPPORTED(SDK_GetNvdWindowPlay),
      UNSUPPORTED(SDK_GetOverlayConfig), UNSUPPORTED(SDK_GetSnapConfig), UNSUPPORTED(SDK_IO_Disarm),
      UNSUPPORTED(SDK_IO_Disarm_GetCap), UNSUPPORTED(SDK_InitDevAccount), UNSUPPORTED(SDK_ModifyIp),
      UNSUPPORTED(SDK_ModifyPsw), UNSUPPORTED(SDK_MoveNvdWindow), UNSUPPORTED(SDK_OpenNvdWindow),
      UNSUPPORTED(SDK_OpenStrobe), UNSUPPORTED(SDK_RestoreDefault), UNSUPPORTED(SDK_SVR_GetRemoteDeviceWebPort),
      UNSUPPORTED(SDK_SearchDevicesByIPs), UNSUPPORTED(SDK_SetAlarmInName), UNSUPPORTED(SDK_SetAlarmOutName),
      UNSUPPORTED(SDK_SetAudioConfig), UNSUPPORTED(SDK_SetCameraConfig), UNSUPPORTED(SDK_SetCameraStreamConfig),
      UNSUPPORTED(SDK_SetNvdMatrixCfg), UNSUPPORTED(SDK_SetNvdPlan), UNSUPPORTED(SDK_SetNvdVideoOutCfg),
      UNSUPPORTED(SDK_SetNvdWindowPlay), UNSUPPORTED(SDK_SetNvdWindowVideoToor), UNSUPPORTED(SDK_SetOverlayConfig),
      UNSUPPORTED(SDK_SetSnapConfig), UNSUPPORTED(SDK_SetSplitAudioOuput), UNSUPPORTED(SDK_SmartSearchPlayBack),
      UNSUPPORTED(SDK_SnapFromRecord), UNSUPPORTED(SDK_StartReverseServer), UNSUPPORTED(SDK_StopNvdPlan),
      UNSUPPORTED(SDK_StopReverseServer), UNSUPPORTED(SDK_StopSearchDevices), UNSUPPORTED(SDK_VideoNvdOutShowName),
  };
}

// ---- running one call -------------------------------------------------------------------------

struct Mutation {
  std::string what;
  std::function<void(Env&, Args&)> apply;
  bool mustFail;
};

std::string Decimal(int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64, value);
  return text;
}

std::vector<int64_t> ValuesFor(const Param& param) {
  std::vector<int64_t> values;
  if (param.role == Role::kCount) {
    for (int64_t value : kNoRoom)
      if (param.type != Type::kU64 || value == 0) values.push_back(value);
  } else if (param.type == Type::kI32) {
    values = kExtremes32;
  } else if (param.type == Type::kI64 || param.type == Type::kU64) {
    values = kExtremes;
  }
  values.insert(values.end(), param.extra.begin(), param.extra.end());
  return values;
}

bool RejectsHostileValues(Role role) { return role == Role::kLogin || role == Role::kHandle || role == Role::kIndex; }

// The hostile forms of each argument in turn.
std::vector<Mutation> Mutations(const Export& row) {
  std::vector<Mutation> mutations;
  for (size_t k = 0; k < row.params.size(); ++k) {
    const Param& param = row.params[k];
    const std::string argument = "argument " + std::to_string(k + 1);
    if (param.type == Type::kPtr) {
      mutations.push_back({argument + " null", [k](Env&, Args& a) { a.raw[k] = 0; },
                           param.role == Role::kRequired});
      if (!param.fillable) continue;
      for (uint8_t byte : kFillBytes) {
        // Fills exactly the record's room, which the baseline allocated.
        mutations.push_back({argument + " filled with " + Decimal(byte),
                             [k, byte](Env& e, Args& a) { e.Fill(a.raw[k], byte); }, false});
      }
      continue;
    }
    for (int64_t value : ValuesFor(param)) {
      const bool mustFail = RejectsHostileValues(param.role);
      mutations.push_back({argument + " = " + Decimal(value),
                           [k, value](Env&, Args& a) { a.raw[k] = static_cast<uint64_t>(value); }, mustFail});
    }
  }
  for (const Variant& variant : row.variants) mutations.push_back({variant.what, variant.apply, variant.mustFail});
  return mutations;
}

// Runs work with the plug-in's console lines (a line for every download block) kept out of the
// test's output, which then shows only the test's own findings.
template <class Work>
int64_t Quietly(Work work) {
  testing::internal::CaptureStdout();
  const int64_t result = work();
  testing::internal::GetCapturedStdout();
  return result;
}

bool IsFailure(const Export& row, int64_t result) {
  return std::find(row.failures.begin(), row.failures.end(), result) != row.failures.end();
}

// The export's fixed answer; else one of its failure codes, or a success where that is allowed.
void Check(const Export& row, const std::string& what, int64_t result, bool mustFail) {
  if (row.fixed) {
    EXPECT_EQ(result, *row.fixed) << what;
    return;
  }
  if (IsFailure(row, result)) return;
  EXPECT_FALSE(mustFail) << what << " gave " << result << " instead of a failure code";
  EXPECT_GE(result, 0) << what << " gave " << result << ", which is none of its codes";
}

// One call under the watchdog: the row's resource opened, its baseline arguments with one
// mutation, then whatever the call opened undone and the resource closed.
int64_t RunOne(const Export& row, Env env, const std::function<void(Env&, Args&)>& mutate, const std::string& what,
               bool withResource) {
  return Quietly([&] {
    if (withResource) Open(row.resource, env);
    Args args;
    row.baseline(env, args);
    if (mutate) mutate(env, args);
    const int64_t result = Watchdog::Instance().Run(what, [&] { return row.call(args); });
    if (row.undo != nullptr && result >= 0 && !row.fixed) row.undo(result, args);
    if (withResource) Close(row.resource, env);
    return result;
  });
}

std::time_t SpanStart() { return std::time(nullptr) - 2 * 3600; }

// Every export of a plug-in that is not running fails, but for those that always give one answer.
void SweepStopped(const std::string& when, int64_t login) {
  Env env;
  env.spanStart = SpanStart();
  env.login = login;
  for (const Export& row : Exports()) {
    const std::string what = std::string(row.name) + " " + when;
    const int64_t result = RunOne(row, env, nullptr, what, false);
    if (row.fixed) {
      Check(row, what, result, false);
    } else {
      EXPECT_TRUE(IsFailure(row, result)) << what << " gave " << result;
    }
  }
}

// Written first so that, run in file order, its first sweep meets a plug-in never started.
TEST(HostileHostStoppedTest, EveryExportFailsBeforeStartUpAndAfterCleanUp) {
  sim_reset();
  sim_load_default_site();
  WriteFirmware();
  SweepStopped("before SDK_Init", 0);
  ASSERT_EQ(Quietly([] { return SDK_Init(nullptr, nullptr); }), 0);
  const LoginRecord login = nvrtest::MakeLogin(nvrtest::DefaultDevice());
  const int64_t loginId = SDK_Login(1, &login, nullptr);
  ASSERT_GE(loginId, 0);
  const HostTime start = LocalHostTime(SpanStart());
  const HostTime stop = LocalHostTime(SpanStart() + 600);
  // Left open at the clean-up, as a careless host leaves them.
  EXPECT_GE(SDK_StartRealPlay(loginId, 0, 0, 0, nullptr, nullptr, &MediaSink), 0);
  EXPECT_GE(SDK_StartPlayBackByTimeEx(1, loginId, 0, 0, &start, &stop, nullptr, &MediaSink, nullptr, &MediaSink,
                                      nullptr),
            0);
  sim_download_set_rate(1);  // a block now and then: every block prints a console line
  EXPECT_GE(SDK_DownByWithCallback(2, loginId, 0, 0, &start, &stop, &MediaSink, nullptr, &MediaSink, nullptr), 0);
  EXPECT_EQ(SDK_SetMessCallback(loginId, &MessageSink, nullptr), 0);
  EXPECT_EQ(Quietly([] { return SDK_CleanUp(); }), 0);
  sim_download_set_rate(SIM_DOWNLOAD_DEFAULT_RATE);
  SweepStopped("after SDK_CleanUp", loginId);
  EXPECT_EQ(Quietly([] { return SDK_CleanUp(); }), 0);
  SweepStopped("after a second SDK_CleanUp", loginId);
}

// Started, with no device logged in.
class HostileHostNoLoginTest : public nvrtest::PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    env_.spanStart = SpanStart();
    WriteFirmware();
  }
  Env env_;
};

TEST_F(HostileHostNoLoginTest, LoginIdsAndHandlesThatNameNothingFail) {
  for (const Export& row : Exports()) {
    for (size_t k = 0; k < row.params.size(); ++k) {
      const Role role = row.params[k].role;
      if (role != Role::kLogin && role != Role::kHandle) continue;
      for (int64_t id : kUnknownIds) {
        const std::string what = std::string(row.name) + " with argument " + std::to_string(k + 1) + " = " +
                                 Decimal(id) + " and no login";
        Env env = env_;
        env.login = id;
        env.handle = id;
        env.id = id;
        const int64_t result = RunOne(row, env, [k, id](Env&, Args& a) { a.raw[k] = static_cast<uint64_t>(id); },
                                      what, false);
        Check(row, what, result, !row.needsNoDevice && !row.acceptsUnknown);
      }
    }
  }
}

int64_t StatusReentry(intptr_t, MessageCallback, void*);

// Started and logged in to the default recorder, with one of its recordings at hand.
class HostileHostTest : public HostileHostNoLoginTest {
 protected:
  HostileHostTest() { statusCallback_ = &StatusReentry; }
  void SetUp() override {
    HostileHostNoLoginTest::SetUp();
    env_.login = LoginDefault();
    ASSERT_GE(env_.login, 0);
    const HostTime start = LocalHostTime(env_.spanStart - 3600);
    const HostTime stop = LocalHostTime(env_.spanStart + 600);
    int64_t count = 0;
    ASSERT_EQ(SDK_QueryRecordFile(env_.login, 0, 0, 0, &start, &stop, 1, &env_.recording, &count, 5000, 0, 0,
                                  nullptr),
              0);
    ASSERT_EQ(count, 1);
  }
};

TEST_F(HostileHostTest, EachArgumentInTurnNullExtremeOrHostile) {
  for (const Export& row : Exports()) {
    // The plain call succeeds, so that each hostile one below reaches as far into the export.
    const std::string plain = std::string(row.name) + " as a host calls it";
    const int64_t baseline = RunOne(row, env_, nullptr, plain, true);
    if (row.fixed) {
      EXPECT_EQ(baseline, *row.fixed) << plain;
    } else {
      EXPECT_GE(baseline, 0) << plain;
    }
    for (const Mutation& mutation : Mutations(row)) {
      const std::string what = std::string(row.name) + " with " + mutation.what;
      Check(row, what, RunOne(row, env_, mutation.apply, what, true), mutation.mustFail && !row.acceptsUnknown);
    }
  }
  EXPECT_EQ(Exports().size(), 112u);  // every export but SDK_Init and SDK_CleanUp, which frame the sweeps
  // Nothing of it has left the plug-in unable to serve the host.
  const int64_t live = SDK_StartRealPlay(env_.login, 0, 0, 0, nullptr, nullptr, &MediaSink);
  EXPECT_GE(live, 0);
  EXPECT_EQ(SDK_StopRealPlay(live), 0);
  EXPECT_EQ(SDK_Logout(env_.login), 0);
}

// ---- calls into the plug-in from inside its callbacks -------------------------------------------

// A host callback that makes one call into the plug-in from its first call.
struct Reentry {
  std::function<int64_t()> action;
  // Set once the export that opened the stream has returned: a clean-up while another thread is
  // still inside an export breaks the host's side of the contract.
  std::atomic<bool> armed{false};
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::atomic<int64_t> result{1};
  std::atomic<int> calls{0};

  static int64_t Media(int32_t, void*, void* user) { return static_cast<Reentry*>(user)->Call(); }
  static int64_t Message(int32_t, void*, void* user) { return static_cast<Reentry*>(user)->Call(); }
  static int64_t Upgrade(int32_t, const UpgradeReport*, void* user) { return static_cast<Reentry*>(user)->Call(); }

  int64_t Call() {
    ++calls;
    if (!armed.load()) return 0;
    bool first = false;
    if (!started.compare_exchange_strong(first, true)) return 0;
    result.store(action());
    done.store(true);
    return 0;
  }
};

enum class Source {
  kLiveData,
  kPlaybackData,
  kPlaybackPosition,
  kDownloadData,
  kDownloadPosition,
  kMessage,
  kStatus,
  kUpgrade,
};

// The status callback carries no user value of its own: the case under way is found here.
std::atomic<Reentry*> g_statusReentry{nullptr};

int64_t StatusReentry(intptr_t, MessageCallback, void*) {
  if (Reentry* reentry = g_statusReentry.load()) reentry->Call();
  return 0;
}
enum class Action { kLogout, kCleanUp, kStop };

struct ReentryCase {
  const char* name;
  Source source;
  Action action;
};

constexpr ReentryCase kReentryCases[] = {
    {"logout from a live data callback", Source::kLiveData, Action::kLogout},
    {"clean-up from a live data callback", Source::kLiveData, Action::kCleanUp},
    {"logout from a playback data callback", Source::kPlaybackData, Action::kLogout},
    {"clean-up from a playback data callback", Source::kPlaybackData, Action::kCleanUp},
    {"logout from a playback position callback", Source::kPlaybackPosition, Action::kLogout},
    {"clean-up from a playback position callback", Source::kPlaybackPosition, Action::kCleanUp},
    {"logout from a download data callback", Source::kDownloadData, Action::kLogout},
    {"clean-up from a download data callback", Source::kDownloadData, Action::kCleanUp},
    {"logout from a download position callback", Source::kDownloadPosition, Action::kLogout},
    {"clean-up from a download position callback", Source::kDownloadPosition, Action::kCleanUp},
    {"logout from a message callback", Source::kMessage, Action::kLogout},
    {"alarm channel closed from its own message", Source::kMessage, Action::kStop},
    {"logout from a status callback", Source::kStatus, Action::kLogout},
    {"clean-up from a status callback", Source::kStatus, Action::kCleanUp},
    {"logout from an upgrade callback", Source::kUpgrade, Action::kLogout},
    {"clean-up from an upgrade callback with a second upgrade still to be polled", Source::kUpgrade,
     Action::kCleanUp},
};

// What one case opened, so that the host can close it afterwards.
struct Opened {
  Source source;
  int64_t handle = -1;
  int64_t id = 0;
  int64_t second = -1;  // a playback, download or upgrade polled after the one under test
};

Opened OpenFor(Source source, int64_t login, std::time_t spanStart, Reentry* reentry) {
  const HostTime start = LocalHostTime(spanStart);
  const HostTime stop = LocalHostTime(spanStart + 600);
  const MediaCallback host = &Reentry::Media;
  Opened opened{source};
  switch (source) {
    case Source::kLiveData:
      opened.handle = SDK_StartRealPlay(login, 0, 0, 0, reentry, nullptr, host);
      break;
    case Source::kPlaybackData:
    case Source::kPlaybackPosition: {
      const bool data = source == Source::kPlaybackData;
      opened.id = kPlaybackId;
      opened.handle = SDK_StartPlayBackByTimeEx(kPlaybackId, login, 0, 0, &start, &stop, nullptr,
                                                data ? &MediaSink : host, reentry, data ? host : &MediaSink, reentry);
      // Polled after the one under test, whose callback may end the plug-in mid-pass.
      opened.second = SDK_StartPlayBackByTimeEx(kPlaybackId + 1, login, 0, 0, &start, &stop, nullptr, &MediaSink,
                                                nullptr, &MediaSink, nullptr);
      break;
    }
    case Source::kDownloadData:
    case Source::kDownloadPosition: {
      const bool data = source == Source::kDownloadData;
      opened.id = kDownloadId;
      sim_download_set_rate(1);  // a block now and then: every block prints a console line
      opened.handle = SDK_DownByWithCallback(kDownloadId, login, 0, 0, &start, &stop, data ? &MediaSink : host,
                                             reentry, data ? host : &MediaSink, reentry);
      opened.second = SDK_DownByWithCallback(kDownloadId + 1, login, 0, 0, &start, &stop, &MediaSink, nullptr,
                                             &MediaSink, nullptr);
      break;
    }
    case Source::kMessage: {
      EXPECT_EQ(SDK_SetMessCallback(login, &Reentry::Message, reentry), 0);
      const IvaListenParams params{0, 1};
      opened.handle = SDK_StartIvaListen(login, &params);
      break;
    }
    case Source::kStatus:
      // Exceptions reach the status callback only for a login with a message callback.
      opened.handle = SDK_SetMessCallback(login, &MessageSink, nullptr);
      g_statusReentry.store(reentry);
      break;
    case Source::kUpgrade:
      opened.handle = SDK_StartUpgrade(login, kUpgradeId, kFirmware, reentry, &Reentry::Upgrade);
      opened.second = SDK_StartUpgrade(login, kUpgradeId + 1, kFirmware, nullptr, &UpgradeSink);
      EXPECT_GT(opened.second, opened.handle);  // polled in ascending order of handles
      break;
  }
  return opened;
}

// Makes the vendor call the callback under test; the position callbacks are called by the workers.
void Trigger(const Opened& opened, int64_t login) {
  const uint8_t block[64] = {};
  switch (opened.source) {
    case Source::kLiveData: sim_live_deliver(static_cast<int32_t>(opened.handle), SIM_LIVE_DATA, block, sizeof block); return;
    case Source::kPlaybackData:
      sim_playback_deliver(static_cast<int32_t>(opened.handle), SIM_PLAY_DATA, block, sizeof block);
      return;
    case Source::kDownloadData: sim_download_deliver(static_cast<int32_t>(opened.handle), 2, block, sizeof block); return;
    case Source::kMessage: nvrtest::Send(login, nvrtest::InputMessage(SIM_ALARM_STATE, 1)); return;
    case Source::kStatus: sim_raise_exception(static_cast<int32_t>(login), 0x8000); return;
    case Source::kPlaybackPosition:
    case Source::kDownloadPosition:
    case Source::kUpgrade: return;
  }
}

int64_t CloseOpened(const Opened& opened) {
  switch (opened.source) {
    case Source::kLiveData: return SDK_StopRealPlay(opened.handle);
    case Source::kPlaybackData:
    case Source::kPlaybackPosition:
      SDK_StopPlayBack(opened.second, opened.id + 1);
      return SDK_StopPlayBack(opened.handle, opened.id);
    case Source::kDownloadData:
    case Source::kDownloadPosition:
      SDK_StopDownload(opened.second, opened.id + 1);
      return SDK_StopDownload(opened.handle, opened.id);
    case Source::kMessage: return SDK_StopListen(0, opened.handle);
    case Source::kStatus: g_statusReentry.store(nullptr); return 0;
    case Source::kUpgrade: SDK_StopUpgrade(opened.second); return SDK_StopUpgrade(opened.handle);
  }
  return 0;
}

// The vendor calls made after the last NET_DVR_Cleanup: no worker pass may call the vendor then.
std::string VendorCallsAfterCleanUp() {
  std::string after;
  for (const simclient::Call& call : simclient::Calls()) {
    if (call.name == "NET_DVR_Cleanup") {
      after.clear();
    } else {
      after += call.name + " ";
    }
  }
  return after;
}

TEST_F(HostileHostTest, LogoutAndCleanUpFromInsideEachCallbackReturn) {
  for (const ReentryCase& test : kReentryCases) {
    SCOPED_TRACE(test.name);
    Reentry reentry;
    const int64_t login = env_.login;
    const Opened opened = OpenFor(test.source, login, env_.spanStart, &reentry);
    ASSERT_GE(opened.handle, 0);
    switch (test.action) {
      case Action::kLogout: reentry.action = [login] { return SDK_Logout(login); }; break;
      case Action::kCleanUp: reentry.action = [] { return SDK_CleanUp(); }; break;
      case Action::kStop: reentry.action = [&opened] { return CloseOpened(opened); }; break;
    }
    reentry.armed.store(true);
    Watchdog::Instance().Run(test.name, [&] {
      Trigger(opened, login);
      EXPECT_TRUE(WaitUntil([&] { return reentry.done.load(); }, std::chrono::seconds(30)));
      return int64_t{0};
    });
    EXPECT_EQ(reentry.result.load(), 0);
    if (test.action == Action::kCleanUp) {
      // What the worker's pass still had to do once its callback had cleaned up.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(VendorCallsAfterCleanUp(), "");
    }
    Watchdog::Instance().Run(std::string("the host's stop after the ") + test.name, [&] { return CloseOpened(opened); });
    sim_download_set_rate(SIM_DOWNLOAD_DEFAULT_RATE);
    if (test.action == Action::kCleanUp) {
      EXPECT_EQ(sim_initialised(), 0);
      ASSERT_EQ(Quietly([] { return SDK_Init(&StatusReentry, nullptr); }), 0);
    }
    env_.login = LoginDefault();
    ASSERT_GE(env_.login, 0);
  }
}

// Counts host calls of every kind, from any thread.
struct CallCounter {
  std::atomic<int64_t> calls{0};
  static int64_t Media(int32_t, void*, void* user) {
    ++static_cast<CallCounter*>(user)->calls;
    return 0;
  }
  static int64_t Message(int32_t, void*, void* user) {
    ++static_cast<CallCounter*>(user)->calls;
    return 0;
  }
};

TEST_F(HostileHostTest, CleanUpWhileEveryKindOfCallbackRunsReturnsAndEndsThem) {
  CallCounter counter;
  const HostTime start = LocalHostTime(env_.spanStart);
  const HostTime stop = LocalHostTime(env_.spanStart + 600);
  const MediaCallback media = &CallCounter::Media;
  const int64_t live = SDK_StartRealPlay(env_.login, 0, 0, 0, &counter, nullptr, media);
  ASSERT_GE(live, 0);
  ASSERT_EQ(sim_live_feed(static_cast<int32_t>(live), SIM_LIVE_DATA, 1024, 4), 0);
  const int64_t playback =
      SDK_StartPlayBackByTimeEx(kPlaybackId, env_.login, 0, 0, &start, &stop, nullptr, media, &counter, media, &counter);
  ASSERT_GE(playback, 0);
  ASSERT_EQ(sim_playback_stream(static_cast<int32_t>(playback), 60000), 0);
  sim_download_set_rate(256 * 1024);  // a few blocks a second: every block prints a console line
  ASSERT_GE(SDK_DownByWithCallback(kDownloadId, env_.login, 0, 0, &start, &stop, media, &counter, media, &counter), 0);
  ASSERT_EQ(SDK_SetMessCallback(env_.login, &CallCounter::Message, &counter), 0);
  const IvaListenParams params{0, 1};
  ASSERT_GE(SDK_StartIvaListen(env_.login, &params), 0);
  sim_alarm_stream(1, 1);
  ASSERT_TRUE(WaitUntil([&] { return counter.calls.load() > 1000; }));

  EXPECT_EQ(Watchdog::Instance().Run("SDK_CleanUp while callbacks run", [] { return Quietly(SDK_CleanUp); }), 0);
  sim_alarm_stream(0, 0);
  sim_download_set_rate(SIM_DOWNLOAD_DEFAULT_RATE);
  const int64_t after = counter.calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(counter.calls.load(), after);  // nothing reaches the host once the clean-up has returned
  EXPECT_EQ(sim_initialised(), 0);
}

// The first live block waits until another callback of the plug-in has returned; that callback
// stops the stream, which the device refuses (a device that accepts waits for its block in flight
// itself). A stop from inside a callback of the plug-in must not wait for calls on other threads,
// which may be waiting for it, as this one is.
struct CrossedCalls {
  int64_t live = -1;
  std::atomic<bool> liveEntered{false};
  std::atomic<bool> liveReturned{false};
  std::atomic<bool> otherReturned{false};
  // Set once the live block is held and the device set to refuse: a download sends blocks of
  // its own as well.
  std::atomic<bool> armed{false};
  static constexpr int64_t kStopping = 2;
  std::atomic<int64_t> stopResult{1};
  std::atomic<bool> liveReturnedBeforeTheStop{false};

  static int64_t Live(int32_t, void*, void* user) {
    auto* self = static_cast<CrossedCalls*>(user);
    if (self->liveEntered.exchange(true)) return 0;
    WaitUntil([self] { return self->otherReturned.load(); }, std::chrono::seconds(5));
    self->liveReturned.store(true);
    return 0;
  }
  static int64_t Other(int32_t, void*, void* user) {
    auto* self = static_cast<CrossedCalls*>(user);
    // Only the first call stops: a block of the download's own may come at the same time.
    int64_t notYet = 1;
    if (!self->armed.load() || !self->stopResult.compare_exchange_strong(notYet, kStopping)) return 0;
    self->stopResult.store(SDK_StopRealPlay(self->live));
    self->liveReturnedBeforeTheStop.store(self->liveReturned.load());
    self->otherReturned.store(true);
    return 0;
  }
};

TEST_F(HostileHostTest, AStopFromInsideAnotherCallbackDoesNotWaitForCallsWaitingForIt) {
  const Source others[] = {Source::kMessage, Source::kDownloadData};
  for (const Source other : others) {
    SCOPED_TRACE(other == Source::kMessage ? "from a message callback" : "from a download data callback");
    CrossedCalls crossed;
    crossed.live = SDK_StartRealPlay(env_.login, 0, 0, 0, &crossed, nullptr, &CrossedCalls::Live);
    ASSERT_GE(crossed.live, 0);
    Opened opened{other};
    if (other == Source::kMessage) {
      ASSERT_EQ(SDK_SetMessCallback(env_.login, &CrossedCalls::Other, &crossed), 0);
      const IvaListenParams params{0, 1};
      opened.handle = SDK_StartIvaListen(env_.login, &params);
    } else {
      const HostTime start = LocalHostTime(env_.spanStart);
      const HostTime stop = LocalHostTime(env_.spanStart + 600);
      sim_download_set_rate(1);  // only the block sent below reaches the host
      opened.id = kDownloadId;
      opened.handle = SDK_DownByWithCallback(kDownloadId, env_.login, 0, 0, &start, &stop, &MediaSink, nullptr,
                                             &CrossedCalls::Other, &crossed);
    }
    ASSERT_GE(opened.handle, 0);
    const uint8_t block[64] = {};
    std::thread device([&] { sim_live_deliver(static_cast<int32_t>(crossed.live), SIM_LIVE_DATA, block, sizeof block); });
    ASSERT_TRUE(WaitUntil([&] { return crossed.liveEntered.load(); }));
    sim_fail("NET_DVR_StopRealPlay", 1, SIM_ERROR_NETWORK);
    crossed.armed.store(true);
    Watchdog::Instance().Run("a live stop from another callback", [&] {
      Quietly([&] {
        Trigger(opened, env_.login);
        return int64_t{0};
      });
      return int64_t{0};
    });
    device.join();
    EXPECT_EQ(crossed.stopResult.load(), NVR_ERR_STOP_REAL_PLAY);
    EXPECT_FALSE(crossed.liveReturnedBeforeTheStop.load());
    EXPECT_EQ(Quietly([&] { return CloseOpened(opened); }), 0);
    EXPECT_EQ(SDK_StopRealPlay(crossed.live), 0);
    sim_download_set_rate(SIM_DOWNLOAD_DEFAULT_RATE);
  }
}

TEST_F(HostileHostTest, TheLastChannelIndexesOfIntNameNoChannel) {
  for (const int64_t index : {kI32Max, kI32Max - 1}) {
    SCOPED_TRACE(index);
    sim_journal_clear();
    EXPECT_EQ(SDK_StartRealPlay(env_.login, 0, index, 0, nullptr, nullptr, nullptr), NVR_ERR_START_REAL_PLAY);
    const auto previews = simclient::Calls("NET_DVR_RealPlay_V40");
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0].U32At(0), 0u);  // the device channel number of no channel
  }
}

// Every export as a host calls it, from inside a callback of the plug-in.
struct TableFromCallback {
  Env env;
  const char* where = "";
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::vector<std::pair<std::string, int64_t>> results;

  static int64_t Media(int32_t, void*, void* user) { return static_cast<TableFromCallback*>(user)->Run(); }
  static int64_t Message(int32_t, void*, void* user) { return static_cast<TableFromCallback*>(user)->Run(); }

  int64_t Run() {
    if (started.exchange(true)) return 0;
    for (const Export& row : Exports()) {
      const std::string what = std::string(row.name) + " from inside " + where;
      results.emplace_back(what, RunOne(row, env, nullptr, what, true));
    }
    done.store(true);
    return 0;
  }

  void Check() const {
    const std::vector<Export> rows = Exports();
    ASSERT_EQ(results.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) ::Check(rows[i], results[i].first, results[i].second, false);
  }
};

TEST_F(HostileHostTest, EveryExportReturnsFromInsideALiveDataCallback) {
  TableFromCallback table;
  table.env = env_;
  table.where = "a live data callback";
  const int64_t live = SDK_StartRealPlay(env_.login, 0, 0, 0, &table, nullptr, &TableFromCallback::Media);
  ASSERT_GE(live, 0);
  const uint8_t block[64] = {};
  sim_live_deliver(static_cast<int32_t>(live), SIM_LIVE_DATA, block, sizeof block);
  ASSERT_TRUE(table.done.load());
  table.Check();
  EXPECT_EQ(SDK_StopRealPlay(live), 0);
}

TEST_F(HostileHostTest, EveryExportReturnsFromInsideAPositionCallback) {
  TableFromCallback table;
  table.env = env_;
  table.where = "a playback position callback";
  const HostTime start = LocalHostTime(env_.spanStart);
  const HostTime stop = LocalHostTime(env_.spanStart + 600);
  const int64_t playback = SDK_StartPlayBackByTimeEx(7, env_.login, 0, 0, &start, &stop, nullptr,
                                                     &TableFromCallback::Media, &table, &MediaSink, nullptr);
  ASSERT_GE(playback, 0);
  ASSERT_TRUE(WaitUntil([&] { return table.done.load(); }, std::chrono::seconds(60)));
  table.Check();
  EXPECT_EQ(SDK_StopPlayBack(playback, 7), 0);
}

TEST_F(HostileHostTest, EveryExportReturnsFromInsideAMessageCallback) {
  TableFromCallback table;
  table.env = env_;
  table.where = "a message callback";
  ASSERT_EQ(SDK_SetMessCallback(env_.login, &TableFromCallback::Message, &table), 0);
  const IvaListenParams params{0, 1};
  const int64_t channel = SDK_StartIvaListen(env_.login, &params);
  ASSERT_GE(channel, 0);
  nvrtest::Send(env_.login, nvrtest::InputMessage(SIM_ALARM_STATE, 1));
  ASSERT_TRUE(table.done.load());
  table.Check();
  EXPECT_EQ(SDK_StopListen(0, channel), 0);
}


// ---- orders forced at exact points ------------------------------------------------------------

// The first message's callback replaces the subscription from inside, where it cannot wait for
// itself, and then stays inside until the host's next change or logout from another thread has
// returned (or a bound has passed). That change must not return while the callback still runs
// with the user value it replaced, which the host may free as soon as it returns.
struct HeldSubscriber {
  int64_t login = -1;
  std::atomic<bool> entered{false};
  std::atomic<bool> changedInside{false};
  std::atomic<bool> inside{false};
  std::atomic<bool> outsideReturned{false};

  static int64_t Callback(int32_t, void*, void* user) {
    auto* self = static_cast<HeldSubscriber*>(user);
    if (self->entered.exchange(true)) return 0;
    self->inside.store(true);
    EXPECT_EQ(SDK_SetMessCallback(self->login, &MessageSink, nullptr), 0);
    self->changedInside.store(true);
    WaitUntil([self] { return self->outsideReturned.load(); }, std::chrono::seconds(2));
    self->inside.store(false);
    return 0;
  }
};

TEST_F(HostileHostTest, NoReplacedMessageCallbackRunsOnceAChangeOrLogoutFromOutsideHasReturned) {
  struct Case {
    const char* name;
    bool logout;
  };
  for (const Case test : {Case{"a change from outside", false}, Case{"a logout", true}}) {
    SCOPED_TRACE(test.name);
    HeldSubscriber held;
    held.login = env_.login;
    ASSERT_EQ(SDK_SetMessCallback(env_.login, &HeldSubscriber::Callback, &held), 0);
    const IvaListenParams params{0, 1};
    const int64_t channel = SDK_StartIvaListen(env_.login, &params);
    ASSERT_GE(channel, 0);
    std::thread device([&] { nvrtest::Send(env_.login, nvrtest::InputMessage(SIM_ALARM_STATE, 1)); });
    ASSERT_TRUE(WaitUntil([&] { return held.changedInside.load(); }));
    bool stillInside = false;
    Watchdog::Instance().Run(test.name, [&] {
      const int64_t result = test.logout ? SDK_Logout(env_.login) : SDK_SetMessCallback(env_.login, &MessageSink, &held);
      stillInside = held.inside.load();
      held.outsideReturned.store(true);
      return result;
    });
    device.join();
    EXPECT_FALSE(stillInside) << "returned while the replaced callback was still running";
    if (test.logout) {
      env_.login = LoginDefault();
      ASSERT_GE(env_.login, 0);
    } else {
      EXPECT_EQ(SDK_StopListen(0, channel), 0);
    }
  }
}


// A playback, a download and an upgrade left open at the clean-up end with it: after the next
// start-up the idle workers ask the device about none of them.
TEST_F(HostileHostTest, WhatIsOpenAtTheCleanUpIsPolledNoMoreAfterTheNextStartUp) {
  Env env = env_;
  for (const Resource resource : {Resource::kPlayback, Resource::kDownload, Resource::kUpgrade}) {
    Open(resource, env);
    ASSERT_GE(env.handle, 0);
  }
  ASSERT_EQ(Quietly([] { return SDK_CleanUp(); }), 0);
  ASSERT_EQ(Quietly([] { return SDK_Init(&StatusReentry, nullptr); }), 0);
  for (const char* poll : {"NET_DVR_PlayBackControl", "NET_DVR_PlayBackControl_V40", "NET_DVR_GetUpgradeState"}) {
    SCOPED_TRACE(poll);
    EXPECT_TRUE(nvrtest::FallsQuiet(poll));
  }
  env_.login = LoginDefault();
  ASSERT_GE(env_.login, 0);
}


// Counts the reports that carry its upgrade ID.
struct UpgradeWatcher {
  int64_t upgradeId;
  std::atomic<int64_t> reports{0};

  static int64_t Callback(int32_t, const UpgradeReport* report, void* user) {
    auto* self = static_cast<UpgradeWatcher*>(user);
    if (report->upgradeId == self->upgradeId) ++self->reports;
    return 0;
  }
  bool AwaitReports(int64_t more) {
    const int64_t before = reports.load();
    return WaitUntil([&] { return reports.load() >= before + more; });
  }
};

// Held where the device has closed the stopped upgrade's handle and the stop has not yet returned:
// another host thread starts an upgrade then, and the device gives it the freed handle. Before
// that, a third host thread may stop the closed upgrade once more, which the device refuses.
struct StartWhileClosing {
  int64_t login;
  UpgradeWatcher* watcher;
  bool stopAgainFirst;
  std::atomic<bool> held{false};
  std::atomic<int64_t> handle{-1};

  static void Hook(int32_t closed, void* user) {
    auto* self = static_cast<StartWhileClosing*>(user);
    if (self->held.exchange(true)) return;
    if (self->stopAgainFirst) {
      EXPECT_EQ(nvrtest::ReturnsWithin("a second stop while a stop closes", [closed] { return SDK_StopUpgrade(closed); }),
                NVR_ERR_STOP_UPGRADE);
    }
    self->handle.store(nvrtest::ReturnsWithin("an upgrade start while a stop closes", [self] {
      return SDK_StartUpgrade(self->login, self->watcher->upgradeId, kFirmware, self->watcher,
                              &UpgradeWatcher::Callback);
    }));
  }
};

TEST_F(HostileHostTest, AnUpgradeGivenTheHandleAStopIsClosingGetsItsReports) {
  for (const bool stopAgainFirst : {false, true}) {
    SCOPED_TRACE(stopAgainFirst ? "a refused second stop in between" : "one stop");
    const int64_t first = SDK_StartUpgrade(env_.login, kUpgradeId, kFirmware, nullptr, &UpgradeSink);
    ASSERT_GT(first, 0);
    UpgradeWatcher second{kUpgradeId + 1};
    StartWhileClosing start{env_.login, &second, stopAgainFirst};
    sim_hold_after("NET_DVR_CloseUpgradeHandle", &StartWhileClosing::Hook, &start);
    EXPECT_EQ(SDK_StopUpgrade(first), 0);
    sim_hold_after("NET_DVR_CloseUpgradeHandle", nullptr, nullptr);
    ASSERT_EQ(start.handle.load(), first);
    EXPECT_TRUE(second.AwaitReports(3));
    EXPECT_EQ(SDK_StopUpgrade(first), 0);
  }
}

TEST_F(HostileHostTest, AnUpgradeWhoseCloseIsRefusedKeepsReporting) {
  UpgradeWatcher watcher{kUpgradeId};
  const int64_t handle = SDK_StartUpgrade(env_.login, kUpgradeId, kFirmware, &watcher, &UpgradeWatcher::Callback);
  ASSERT_GT(handle, 0);
  ASSERT_TRUE(watcher.AwaitReports(1));
  sim_fail("NET_DVR_CloseUpgradeHandle", 1, SIM_ERROR_NETWORK);
  EXPECT_EQ(SDK_StopUpgrade(handle), NVR_ERR_STOP_UPGRADE);
  EXPECT_TRUE(watcher.AwaitReports(3));
  EXPECT_EQ(SDK_StopUpgrade(handle), 0);
}


// Holds the plug-in's thread in a vendor operation on one handle, where a slow device would, until
// the test thread has done what it does in that window.
struct VendorHold {
  const char* operation;
  std::atomic<int32_t> handle{-1};  // -1: nothing to hold
  std::atomic<int> holds{0};
  std::atomic<int> releases{0};

  explicit VendorHold(const char* heldOperation) : operation(heldOperation) {
    sim_hold_after(operation, &VendorHold::Hook, this);
  }
  ~VendorHold() { sim_hold_after(operation, nullptr, nullptr); }

  static void Hook(int32_t handle, void* user) {
    auto* self = static_cast<VendorHold*>(user);
    int32_t expected = handle;
    if (handle < 0 || !self->handle.compare_exchange_strong(expected, -1)) return;
    const int mine = self->holds.fetch_add(1) + 1;
    WaitUntil([self, mine] { return self->releases.load() >= mine; });
  }
  // Holds the next call on `target`; true once it is held.
  bool HoldNext(int32_t target) {
    const int before = holds.load();
    handle.store(target);
    return WaitUntil([this, before] { return holds.load() > before; });
  }
  void Release() { releases.fetch_add(1); }
};

// The percentages of the position reports one playback received.
struct PositionLog {
  std::mutex lock;
  std::vector<uint64_t> percents;

  static int64_t Callback(int32_t kind, void* record, void* user) {
    if (kind != NVR_MEDIA_PLAYBACK_POSITION) return 0;
    auto* self = static_cast<PositionLog*>(user);
    std::lock_guard<std::mutex> guard(self->lock);
    self->percents.push_back(static_cast<const PlaybackPosRecord*>(record)->percent);
    return 0;
  }
  bool Saw(uint64_t percent) {
    std::lock_guard<std::mutex> guard(lock);
    return std::find(percents.begin(), percents.end(), percent) != percents.end();
  }
};

// The worker has asked for the position of a playback and is held before it acts on the answer;
// meanwhile the host stops the playback and starts it again under its own ID. The answer belongs
// to the old playback: the restarted one neither gets it nor loses its place on the list.
TEST_F(HostileHostTest, APlaybackRestartedUnderItsIdWhileItsPositionIsAskedGetsOnlyItsOwnPositions) {
  struct Case {
    const char* name;
    uint32_t heldAnswer;  // what the old playback answers while the worker is held
    bool sameHandle;      // the device gives the restart the old handle again
  };
  const Case cases[] = {
      {"a position, the restart on another handle", 40, false},
      {"the end, the restart on another handle", 100, false},
      {"the end, the restart on the same handle", 100, true},
  };
  const HostTime start = LocalHostTime(env_.spanStart);
  const HostTime stop = LocalHostTime(env_.spanStart + 600);
  const auto startPlayback = [&](int64_t id, PositionLog* log) {
    return SDK_StartPlayBackByTimeEx(id, env_.login, 0, 0, &start, &stop, nullptr, &PositionLog::Callback, log,
                                     &MediaSink, nullptr);
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    PositionLog oldLog;
    PositionLog otherLog;
    PositionLog newLog;
    const int64_t old = startPlayback(kPlaybackId, &oldLog);
    ASSERT_GE(old, 0);
    ASSERT_EQ(sim_playback_set_position(static_cast<int32_t>(old), 10), 0);
    VendorHold hold("NET_DVR_PlayBackControl");
    ASSERT_TRUE(hold.HoldNext(static_cast<int32_t>(old)));
    ASSERT_EQ(sim_playback_set_position(static_cast<int32_t>(old), test.heldAnswer), 0);
    hold.Release();
    // The next question gets the answer under test.
    ASSERT_TRUE(hold.HoldNext(static_cast<int32_t>(old)));
    EXPECT_EQ(SDK_StopPlayBack(old, kPlaybackId), 0);
    const int64_t other = test.sameHandle ? -1 : startPlayback(kPlaybackId + 1, &otherLog);
    const int64_t restarted = startPlayback(kPlaybackId, &newLog);
    ASSERT_GE(restarted, 0);
    EXPECT_EQ(restarted == old, test.sameHandle);
    ASSERT_EQ(sim_playback_set_position(static_cast<int32_t>(restarted), 30), 0);
    hold.Release();
    EXPECT_TRUE(WaitUntil([&] { return newLog.Saw(30); })) << "the restarted playback is polled no more";
    EXPECT_FALSE(newLog.Saw(test.heldAnswer)) << "the restarted playback got the old one's answer";
    EXPECT_EQ(SDK_StopPlayBack(restarted, kPlaybackId), 0);
    if (other >= 0) {
      EXPECT_EQ(SDK_StopPlayBack(other, kPlaybackId + 1), 0);
    }
  }
}


// Counts the download data blocks that reach one host download.
struct BlockCounter {
  std::atomic<int> blocks{0};

  static int64_t Media(int32_t kind, void*, void* user) {
    if (kind == NVR_MEDIA_DOWNLOAD_DATA) ++static_cast<BlockCounter*>(user)->blocks;
    return 0;
  }
};

bool TransferOpen(int64_t handle) {
  SimDownloadState state{};
  return sim_download_state(static_cast<int32_t>(handle), &state) == 0 && state.open == 1;
}

// A second download under an ID still registered, and stops the device refuses: no transfer is left
// that a stop by the ID cannot reach, and none sends to a later download under the ID.
TEST_F(HostileHostTest, EveryTransferUnderADownloadIdStaysWithinReachOfItsStops) {
  sim_download_set_rate(0);  // blocks move only by hand
  const HostTime start = LocalHostTime(env_.spanStart);
  const HostTime stop = LocalHostTime(env_.spanStart + 600);
  const auto download = [&](BlockCounter* counter) {
    return SDK_DownByWithCallback(kDownloadId, env_.login, 0, 0, &start, &stop, &MediaSink, nullptr,
                                  &BlockCounter::Media, counter);
  };
  const auto stopDownload = [](int64_t handle) { return SDK_StopDownload(handle, kDownloadId); };
  {
    SCOPED_TRACE("a second download under a registered ID");
    BlockCounter counter;
    const int64_t first = download(&counter);
    const int64_t second = download(&counter);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(stopDownload(second), 0);
    EXPECT_FALSE(TransferOpen(first));
    EXPECT_FALSE(TransferOpen(second));
  }
  {
    SCOPED_TRACE("a stop the device refuses, then a retry");
    BlockCounter counter;
    const int64_t handle = download(&counter);
    ASSERT_GE(handle, 0);
    sim_fail("NET_DVR_StopGetFile", 1, SIM_ERROR_NETWORK);
    EXPECT_EQ(stopDownload(handle), -1);
    EXPECT_TRUE(TransferOpen(handle));
    EXPECT_EQ(stopDownload(handle), 0);
    EXPECT_FALSE(TransferOpen(handle));
  }
  {
    SCOPED_TRACE("a later download under the ID of a refused stop");
    BlockCounter stopped;
    const int64_t left = download(&stopped);
    ASSERT_GE(left, 0);
    sim_fail("NET_DVR_StopGetFile", 2, SIM_ERROR_NETWORK);  // the stop, and the stop again at the next start
    EXPECT_EQ(stopDownload(left), -1);
    BlockCounter later;
    EXPECT_EQ(download(&later), -1);
    EXPECT_TRUE(TransferOpen(left));
    sim_download_force_next_handle(static_cast<int32_t>(left) + 1);  // not the stopped one's again
    const int64_t next = download(&later);
    ASSERT_GE(next, 0);
    EXPECT_FALSE(TransferOpen(left));
    const uint8_t block[64] = {};
    Quietly([&] {
      sim_download_deliver(static_cast<int32_t>(left), 2, block, sizeof block);
      return int64_t{sim_download_deliver(static_cast<int32_t>(next), 2, block, sizeof block)};
    });
    EXPECT_EQ(later.blocks.load(), 1);
    EXPECT_EQ(stopped.blocks.load(), 0);
    EXPECT_EQ(stopDownload(next), 0);
  }
  sim_download_set_rate(SIM_DOWNLOAD_DEFAULT_RATE);
}

}  // namespace
