/*
 * nvr-adapter: the host-facing interface of the device-adapter plug-in.
 *
 * Every export has C linkage and returns a signed 64-bit result: 0 or a handle (0 or more) on
 * success, a negative code on failure (NVR_FAILED for a rejected argument; see Result codes).
 * No export throws. Records passed to host callbacks live on the plug-in's stack for the duration
 * of the call only; the host copies what it keeps. All records are little-endian with the exact
 * layouts asserted below.
 */

/*
 * Threads and callbacks: what the host may rely on, and what it must do in return.
 *
 * Start-up and shutdown are the host's to order. SDK_Init and SDK_CleanUp are not safe to call
 * while any other export runs on another thread: the host calls SDK_Init once, before every other
 * export, and SDK_CleanUp once at the end, when every other thread of the host has returned from
 * the plug-in and none will call it again. Calling any other export at the same time as either of
 * them is undefined behaviour, not an error the plug-in can report. SDK_Init and SDK_CleanUp
 * themselves may be called from several threads at once: they take turns, each waiting for a
 * start-up or shutdown under way on another thread to end. Before SDK_Init and after SDK_CleanUp
 * every other export fails with its failure code. Once SDK_CleanUp has returned, no host callback
 * of any kind runs any more; streams still open end with it.
 *
 * Every other export may be called from any thread, from several threads at once, and from inside
 * any host callback: the plug-in holds none of its locks while it calls the host. Each blocks the
 * calling thread only for the device's answers (a stop, a logout and a change of a login's message
 * subscription also for the calls described below).
 * SDK_CleanUp may itself be called from inside any host callback, with the same condition on the
 * host's other threads. From inside a callback neither SDK_Init nor SDK_CleanUp waits for the
 * turn: while another thread starts or stops the plug-in, SDK_Init there fails with NVR_FAILED and
 * SDK_CleanUp returns 0 at once, leaving the start-up or shutdown to that thread.
 *
 * Where callbacks run:
 * - media data (NVR_MEDIA_LIVE_DATA, NVR_MEDIA_PLAYBACK_DATA and NVR_MEDIA_DOWNLOAD_DATA), alarm
 *   messages and device exceptions: on the vendor library's threads, possibly on several at once,
 *   for one stream or login too; a snapshot (NVR_MESSAGE_SNAPSHOT) on the thread that called
 *   SDK_ManualSnap, before it returns;
 * - playback positions (NVR_MEDIA_PLAYBACK_POSITION), download positions
 *   (NVR_MEDIA_DOWNLOAD_POSITION) and upgrade progress: each on one thread of the plug-in's own, a
 *   thread per kind, so a callback that takes its time delays the reports of every other playback,
 *   download or upgrade.
 * Records and buffers passed to a callback are valid for that call only.
 *
 * What a stop guarantees: once SDK_StopRealPlay, SDK_StopPlayBack or SDK_StopDownload has
 * returned, whatever its result (a stop the device refuses too), and once SDK_StopUpgrade has
 * returned 0, no callback of what it stopped is running on any thread and none starts afterwards;
 * the host may free the user values at once.
 * For that the stop waits for the callbacks in flight, so a host must not call a stop while it
 * holds a lock that those callbacks take. A stop called from inside any callback of the plug-in
 * (its own stream's or another's) keeps new calls from starting but cannot wait for calls already
 * running on other threads, which may themselves be waiting for the caller.
 *
 * The same holds for a login's message callback. Once SDK_Logout has returned 0, no call of the
 * login's message callback, nor of the status callback for that login, is running on any thread
 * and none starts afterwards; once SDK_SetMessCallback has returned, none runs or starts with the
 * callback and user value it replaced. For that SDK_Logout, SDK_SetMessCallback and
 * SDK_StartIvaListen wait for the login's message and status callbacks in flight, so a host must
 * not call them while it holds a lock that those callbacks take. Called from inside any callback
 * of the plug-in, they keep calls with what they removed or replaced from starting but do not
 * wait for calls already running on other threads.
 */
#ifndef NVR_ADAPTER_H
#define NVR_ADAPTER_H

#include <stddef.h>
#include <stdint.h>
#if !defined(__cplusplus)
#  include <stdbool.h>
#endif

#if defined(_WIN32)
#  if defined(NVR_ADAPTER_BUILDING)
#    define NVR_API __declspec(dllexport)
#  else
#    define NVR_API __declspec(dllimport)
#  endif
#else
#  if defined(NVR_ADAPTER_BUILDING)
#    define NVR_API __attribute__((visibility("default")))
#  else
#    define NVR_API
#  endif
#endif

#if defined(__cplusplus)
#  define NVR_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#  define NVR_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define NVR_ASSERT_SIZE(type, size) NVR_STATIC_ASSERT(sizeof(type) == (size), #type " size")
#define NVR_ASSERT_OFFSET(type, field, offset) \
  NVR_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field " offset")

/* ---------------------------------------------------------------------------------------------
 * Result codes
 * ------------------------------------------------------------------------------------------- */

/* A rejected argument, or a failure without a code of its own. */
#define NVR_FAILED (-1)
/* The failures of particular exports. */
#define NVR_ERR_NO_ROOM           (-9999) /* SDK_QueryNextLog: capacity below 1; SDK_QueryChannelVideoLostLogs */
#define NVR_ERR_SEARCH_STALLED    (-9993) /* SDK_QueryRecordFile: stalled past its time-out */
#define NVR_ERR_TALK_FORMAT_SIZE  (-9984) /* SDK_ApplyTalk: talk audio settings of wrong size */
#define NVR_ERR_NO_MEMORY         (-9983) /* SDK_Init: no memory for the plug-in's state */
#define NVR_ERR_LOGIN             (-9979) /* SDK_Login: any other failure */
#define NVR_ERR_LOGOUT            (-9971) /* SDK_Logout */
#define NVR_ERR_START_REAL_PLAY   (-9967) /* SDK_StartRealPlay */
#define NVR_ERR_STOP_REAL_PLAY    (-9966) /* SDK_StopRealPlay */
#define NVR_ERR_START_PLAYBACK    (-9959) /* SDK_StartPlayBackByTimeEx */
#define NVR_ERR_STOP_PLAYBACK     (-9958) /* SDK_StopPlayBack */
#define NVR_ERR_SEEK_PLAYBACK     (-9957) /* SDK_SeekPlayBack */
#define NVR_ERR_PAUSE_PLAYBACK    (-9956) /* SDK_PausePlayBack */
#define NVR_ERR_SEARCH            (-9953) /* SDK_QueryRecordFile: the search failed */
#define NVR_ERR_START_TALK        (-9948) /* SDK_StartTalk */
#define NVR_ERR_STOP_TALK         (-9947) /* SDK_StopTalk */
#define NVR_ERR_GET_DEVICE_TIME   (-9942) /* SDK_GetDeviceTime */
#define NVR_ERR_SET_DEVICE_TIME   (-9941) /* SDK_SetDeviceTime */
#define NVR_ERR_PTZ               (-9940) /* SDK_PtzControl */
#define NVR_ERR_TALK_FORMAT       (-9938) /* SDK_ApplyTalk: the talk audio settings unreadable */
#define NVR_ERR_START_LISTEN      (-9937) /* SDK_StartIvaListen */
#define NVR_ERR_STOP_LISTEN       (-9936) /* SDK_StopListen */
#define NVR_ERR_REBOOT            (-9935) /* SDK_RebootDev */
#define NVR_ERR_WRONG_PASSWORD    (-9932) /* SDK_Login: wrong password */
#define NVR_ERR_UNKNOWN_USER      (-9931) /* SDK_Login: unknown user */
#define NVR_ERR_TOO_MANY_SESSIONS (-9923) /* SDK_Login: too many sessions on the device */
#define NVR_ERR_START_UPGRADE     (-9922) /* SDK_StartUpgrade */
#define NVR_ERR_STOP_UPGRADE      (-9920) /* SDK_StopUpgrade */

/* ---------------------------------------------------------------------------------------------
 * Callbacks
 * ------------------------------------------------------------------------------------------- */

/* Media traffic of one stream, playback or download. `kind` selects the record. */
#define NVR_MEDIA_LIVE_DATA         1 /* LiveDataRecord */
#define NVR_MEDIA_PLAYBACK_DATA     2 /* MediaDataRecord */
#define NVR_MEDIA_PLAYBACK_POSITION 3 /* PlaybackPosRecord */
#define NVR_MEDIA_DOWNLOAD_DATA     4 /* MediaDataRecord */
#define NVR_MEDIA_DOWNLOAD_POSITION 5 /* DownloadPosRecord */
typedef int64_t (*MediaCallback)(int32_t kind, void* record, void* user);

/* Alarms, events, pictures and snapshots of one login. The record depends on `messageType`. */
#define NVR_MESSAGE_ALARM_STATE    6 /* AlarmStateRecord */
#define NVR_MESSAGE_EVENT         20 /* EventAlarmRecord */
#define NVR_MESSAGE_EVENT_PICTURE 21 /* EventPictureRecord */
#define NVR_MESSAGE_SNAPSHOT      24 /* SnapshotMessage */
typedef int64_t (*MessageCallback)(int32_t messageType, void* record, void* user);

/* Device exceptions: called with the device's host id and the message callback and user value
 * registered for that login with SDK_SetMessCallback. */
typedef int64_t (*StatusCallback)(intptr_t hostDeviceId, MessageCallback messageCallback, void* messageUser);

/* ---------------------------------------------------------------------------------------------
 * Host records
 * ------------------------------------------------------------------------------------------- */

#define NVR_ADDRESS_LEN 64
#define NVR_USER_LEN 128
#define NVR_PASSWORD_LEN 64
#define NVR_SERIAL_LEN 48

/* Login request; text fields are NUL-terminated and read no further than their widths. */
typedef struct LoginRecord {
  uint16_t port;
  uint8_t reserved[6];
  char address[NVR_ADDRESS_LEN];
  char user[NVR_USER_LEN];
  char password[NVR_PASSWORD_LEN];
} LoginRecord;
NVR_ASSERT_SIZE(LoginRecord, 264);
NVR_ASSERT_OFFSET(LoginRecord, port, 0);
NVR_ASSERT_OFFSET(LoginRecord, address, 8);
NVR_ASSERT_OFFSET(LoginRecord, user, 72);
NVR_ASSERT_OFFSET(LoginRecord, password, 200);

/* Login result, written only on success. The serial number is zero-padded and has no terminator
 * when it fills all 48 bytes. */
typedef struct LoginResult {
  char serialNumber[NVR_SERIAL_LEN];
  uint64_t alarmInputCount;
  uint64_t alarmOutputCount;
  uint64_t diskCount;
  uint64_t deviceType;
  uint64_t analogChannelCount;
  uint64_t ipChannelCount;
} LoginResult;
NVR_ASSERT_SIZE(LoginResult, 96);
NVR_ASSERT_OFFSET(LoginResult, alarmInputCount, 48);
NVR_ASSERT_OFFSET(LoginResult, alarmOutputCount, 56);
NVR_ASSERT_OFFSET(LoginResult, diskCount, 64);
NVR_ASSERT_OFFSET(LoginResult, deviceType, 72);
NVR_ASSERT_OFFSET(LoginResult, analogChannelCount, 80);
NVR_ASSERT_OFFSET(LoginResult, ipChannelCount, 88);

/* Calendar date and time, passed field by field; only the low 32 bits of each field are read. */
typedef struct HostTime {
  int64_t unused;
  int64_t year;
  int64_t month;
  int64_t day;
  int64_t hour;
  int64_t minute;
  int64_t second;
} HostTime;
NVR_ASSERT_SIZE(HostTime, 56);
NVR_ASSERT_OFFSET(HostTime, year, 8);
NVR_ASSERT_OFFSET(HostTime, month, 16);
NVR_ASSERT_OFFSET(HostTime, day, 24);
NVR_ASSERT_OFFSET(HostTime, hour, 32);
NVR_ASSERT_OFFSET(HostTime, minute, 40);
NVR_ASSERT_OFFSET(HostTime, second, 48);

#define NVR_RECORD_NAME_LEN 256

/* One recording found by SDK_QueryRecordFile. File types: 1 alarm, 2 motion, 3 alarm and/or
 * motion, 4 scheduled. The name is the device's file name followed by "_size_" and the size in
 * KiB. */
typedef struct RecordFileEntry {
  uint64_t entrySize;
  int64_t channelIndex;
  int64_t fileType;
  uint8_t reserved0[4];
  char name[NVR_RECORD_NAME_LEN];
  uint8_t reserved1[4];
  uint64_t sizeKiB;
  HostTime startTime;
  HostTime stopTime;
  uint8_t reserved2[112];
} RecordFileEntry;
NVR_ASSERT_SIZE(RecordFileEntry, 520);
NVR_ASSERT_OFFSET(RecordFileEntry, channelIndex, 8);
NVR_ASSERT_OFFSET(RecordFileEntry, fileType, 16);
NVR_ASSERT_OFFSET(RecordFileEntry, name, 28);
NVR_ASSERT_OFFSET(RecordFileEntry, sizeKiB, 288);
NVR_ASSERT_OFFSET(RecordFileEntry, startTime, 296);
NVR_ASSERT_OFFSET(RecordFileEntry, stopTime, 352);
NVR_ASSERT_OFFSET(RecordFileEntry, reserved2, 408);

/* NVR_MEDIA_LIVE_DATA: one block of live stream data. dataType: 1 stream header, 2 stream data. */
typedef struct LiveDataRecord {
  uint64_t recordSize; /* always 48 */
  int64_t tag;
  uint32_t dataType;
  uint32_t reserved0;
  uint64_t reserved1;
  const uint8_t* data;
  uint64_t length;
} LiveDataRecord;
NVR_ASSERT_SIZE(LiveDataRecord, 48);
NVR_ASSERT_OFFSET(LiveDataRecord, tag, 8);
NVR_ASSERT_OFFSET(LiveDataRecord, dataType, 16);
NVR_ASSERT_OFFSET(LiveDataRecord, reserved0, 20);
NVR_ASSERT_OFFSET(LiveDataRecord, reserved1, 24);
NVR_ASSERT_OFFSET(LiveDataRecord, data, 32);
NVR_ASSERT_OFFSET(LiveDataRecord, length, 40);

/* NVR_MEDIA_PLAYBACK_DATA and NVR_MEDIA_DOWNLOAD_DATA: one block of playback or download data. */
typedef struct MediaDataRecord {
  int64_t handle;
  uint32_t dataType;
  uint32_t vendorUser;
  uint64_t reserved;
  const uint8_t* data;
  uint64_t length;
} MediaDataRecord;
NVR_ASSERT_SIZE(MediaDataRecord, 40);
NVR_ASSERT_OFFSET(MediaDataRecord, dataType, 8);
NVR_ASSERT_OFFSET(MediaDataRecord, vendorUser, 12);
NVR_ASSERT_OFFSET(MediaDataRecord, reserved, 16);
NVR_ASSERT_OFFSET(MediaDataRecord, data, 24);
NVR_ASSERT_OFFSET(MediaDataRecord, length, 32);

/* NVR_MEDIA_PLAYBACK_POSITION: playback position in percent; 100 marks the end of the playback. */
typedef struct PlaybackPosRecord {
  int64_t playbackId;
  uint64_t percent;
} PlaybackPosRecord;
NVR_ASSERT_SIZE(PlaybackPosRecord, 16);
NVR_ASSERT_OFFSET(PlaybackPosRecord, percent, 8);

/* ---------------------------------------------------------------------------------------------
 * Start-up and shutdown
 * ------------------------------------------------------------------------------------------- */

/* Starts the plug-in: vendor SDK, alarm listener on port 7200, the three workers and the scratch
 * folder temp_download under the current directory (emptied; its path is printed). On Windows a
 * current directory whose name the ANSI code page cannot hold gets no scratch folder: nothing is
 * emptied and downloads by time fail. Call once before any other export, with no other export
 * running (see Threads and callbacks above); it waits for an SDK_Init or SDK_CleanUp under way on
 * another thread to end first.
 * statusCallback is called on vendor threads (see StatusCallback).
 * Returns 0, NVR_ERR_NO_MEMORY when out of memory, NVR_FAILED when the vendor SDK cannot start
 * (or when called from inside a callback while another thread starts or stops the plug-in). */
NVR_API int64_t SDK_Init(StatusCallback statusCallback, void* statusUser);

/* The trace: a JSON Lines file of what the plug-in did, off unless asked for. SDK_Init reads the
 * environment variable NVR_ADAPTER_TRACE (the file's path; NVR_ADAPTER_TRACE_LEVEL and
 * NVR_ADAPTER_TRACE_MAX_MIB beside it) or else the settings file nvr_adapter.ini beside the
 * library (trace = PATH, trace_level = calls|vendor|all, trace_max_mib = N, default 64).
 * Level calls records every export call with its arguments, result and duration; vendor adds
 * every vendor call with its result and, on failure, the vendor's error number; all adds a
 * summary a second of each stream, playback, download and upgrade, every alarm message, device
 * exception and busy worker pass. No secret is recorded: passwords appear as "given" or "empty".
 * Records are written by a thread of the trace's own; none is ever waited for (one that does not
 * fit the queue is dropped and counted), so the trace never blocks a host or vendor thread. A full
 * file is moved to PATH.1 and begun anew. A path that cannot be opened is reported once on
 * standard output and the plug-in runs untraced. SDK_CleanUp writes what is left and closes it. */

/* Stops the listener and the workers, shuts the vendor SDK down and forgets every device and
 * subscription without calling the host. Call it once, when no other thread is inside any export
 * or will enter one (see Threads and callbacks above); once it has returned no host callback runs.
 * Streams still open are ended with it. It waits for the workers' passes and the vendor's
 * callbacks in flight to end, and first for an SDK_Init or SDK_CleanUp under way on another
 * thread (not from inside a callback, see above). Returns 0. */
NVR_API int64_t SDK_CleanUp(void);

/* ---------------------------------------------------------------------------------------------
 * Device sessions
 * ------------------------------------------------------------------------------------------- */

/* Logs in to a device. hostDeviceId is what status and message callbacks carry for it; result may
 * be null. Returns the login ID (0 or more), or NVR_ERR_WRONG_PASSWORD wrong password,
 * NVR_ERR_UNKNOWN_USER unknown user, NVR_ERR_TOO_MANY_SESSIONS too many sessions, NVR_ERR_LOGIN any
 * other failure (also without a login record). */
NVR_API int64_t SDK_Login(int64_t hostDeviceId, const LoginRecord* login, LoginResult* result);

/* Logs out. Returns 0, or NVR_ERR_LOGOUT when the device refuses (the session stays known). Once
 * it has returned 0, no call of the login's message callback, nor of the status callback for the
 * login, is running or starts: the logout waits for calls in flight on vendor threads, so a host
 * must not call it while holding a lock that those callbacks take. Called from inside any callback
 * of the plug-in, it does not wait for calls on other threads, which may be waiting for it; it only
 * keeps new ones from starting. Streams opened on the device stay open until their own stop
 * calls. */
NVR_API int64_t SDK_Logout(int64_t loginId);

/* ---------------------------------------------------------------------------------------------
 * Alarms
 * ------------------------------------------------------------------------------------------- */

/* Registers the message callback of a login (the device need not be logged in yet); it is also what
 * the status callback receives for that device. Once it has returned, no call with the callback and
 * user value it replaced is running or starts: it waits for the login's message and status
 * callbacks in flight, so a host must not call it while holding a lock that those callbacks take.
 * Called from inside any callback of the plug-in, it does not wait for calls on other threads; it
 * only keeps new ones with the replaced values from starting. Returns 0, or NVR_FAILED for a null
 * callback or a negative login ID. */
NVR_API int64_t SDK_SetMessCallback(int64_t loginId, MessageCallback callback, void* user);

/* NVR_MESSAGE_ALARM_STATE: one alarm state. index is a host channel index, alarm input number or
 * entry number, or -1 when the alarm has none; value is 1 active, 0 inactive (1 for alarms without
 * a state). */
typedef struct AlarmStateRecord {
  uint64_t recordSize; /* always 40 */
  int64_t hostDeviceId;
  int64_t index;
  int32_t alarmCode;
  uint8_t reserved[4];
  int64_t value;
} AlarmStateRecord;
NVR_ASSERT_SIZE(AlarmStateRecord, 40);
NVR_ASSERT_OFFSET(AlarmStateRecord, hostDeviceId, 8);
NVR_ASSERT_OFFSET(AlarmStateRecord, index, 16);
NVR_ASSERT_OFFSET(AlarmStateRecord, alarmCode, 24);
NVR_ASSERT_OFFSET(AlarmStateRecord, value, 32);

#define NVR_EVENT_ID_LEN 32
#define NVR_EVENT_KIND 2

/* NVR_MESSAGE_EVENT: one event. The time is all zero when the device sent none; hasPicture is 1
 * when an NVR_MESSAGE_EVENT_PICTURE record with the same event id belongs to it. */
typedef struct EventAlarmRecord {
  int64_t hostDeviceId;
  int64_t channelIndex;
  int64_t kind; /* always NVR_EVENT_KIND */
  char eventId[NVR_EVENT_ID_LEN];
  HostTime time;
  int32_t alarmCode;
  uint8_t reserved0[8084];
  int32_t hasPicture;
  int32_t reserved1;
  uint8_t reserved2[240];
  int64_t one; /* always 1 */
} EventAlarmRecord;
NVR_ASSERT_SIZE(EventAlarmRecord, 8456);
NVR_ASSERT_OFFSET(EventAlarmRecord, channelIndex, 8);
NVR_ASSERT_OFFSET(EventAlarmRecord, kind, 16);
NVR_ASSERT_OFFSET(EventAlarmRecord, eventId, 24);
NVR_ASSERT_OFFSET(EventAlarmRecord, time, 56);
NVR_ASSERT_OFFSET(EventAlarmRecord, alarmCode, 112);
NVR_ASSERT_OFFSET(EventAlarmRecord, reserved0, 116);
NVR_ASSERT_OFFSET(EventAlarmRecord, hasPicture, 8200);
NVR_ASSERT_OFFSET(EventAlarmRecord, reserved1, 8204);
NVR_ASSERT_OFFSET(EventAlarmRecord, reserved2, 8208);
NVR_ASSERT_OFFSET(EventAlarmRecord, one, 8448);

/* NVR_MESSAGE_EVENT_PICTURE: the picture of an event, in the vendor's buffer: valid during the call
 * only. */
typedef struct EventPictureRecord {
  int64_t hostDeviceId;
  char eventId[NVR_EVENT_ID_LEN];
  int32_t ruleEvent; /* 1 for rule events, 0 otherwise */
  int32_t reserved0;
  int64_t channelIndex;
  int64_t reserved1;
  uint64_t pictureLength;
  const uint8_t* picture;
  uint8_t reserved2[1248];
} EventPictureRecord;
NVR_ASSERT_SIZE(EventPictureRecord, 1328);
NVR_ASSERT_OFFSET(EventPictureRecord, eventId, 8);
NVR_ASSERT_OFFSET(EventPictureRecord, ruleEvent, 40);
NVR_ASSERT_OFFSET(EventPictureRecord, reserved0, 44);
NVR_ASSERT_OFFSET(EventPictureRecord, channelIndex, 48);
NVR_ASSERT_OFFSET(EventPictureRecord, reserved1, 56);
NVR_ASSERT_OFFSET(EventPictureRecord, pictureLength, 64);
NVR_ASSERT_OFFSET(EventPictureRecord, picture, 72);
NVR_ASSERT_OFFSET(EventPictureRecord, reserved2, 80);

/* What SDK_StartIvaListen asks for: option is not used, pictures non-zero delivers
 * NVR_MESSAGE_EVENT_PICTURE. */
typedef struct IvaListenParams {
  uint8_t option;
  uint8_t pictures;
} IvaListenParams;
NVR_ASSERT_SIZE(IvaListenParams, 2);
NVR_ASSERT_OFFSET(IvaListenParams, pictures, 1);

/* Opens the device's alarm channel and lets event records (NVR_MESSAGE_EVENT), and with
 * params->pictures picture records (NVR_MESSAGE_EVENT_PICTURE), reach the login's message callback;
 * the flags stay set for the login until SDK_Logout, also when the device refuses the channel.
 * Setting the flags waits, as SDK_SetMessCallback does, for the login's message and status
 * callbacks in flight, so a host must not call it while holding a lock that those callbacks take;
 * called from inside any callback of the plug-in, it does not wait for calls on other threads.
 * Returns the alarm channel handle, NVR_ERR_START_LISTEN when the device refuses or the
 * subscription cannot be stored, NVR_FAILED for an unknown login or a null params. */
NVR_API int64_t SDK_StartIvaListen(int64_t loginId, const IvaListenParams* params);

/* Closes an alarm channel opened by SDK_StartIvaListen; the subscription's flags stay. The first
 * argument is not used. Returns 0, or NVR_ERR_STOP_LISTEN when the device refuses the handle. */
NVR_API int64_t SDK_StopListen(int64_t unused, int64_t alarmHandle);

/* ---------------------------------------------------------------------------------------------
 * Live view
 * ------------------------------------------------------------------------------------------- */

/* Opens a live stream of a channel (host index, from 0, analog channels first). Its data reaches
 * callback as NVR_MEDIA_LIVE_DATA on vendor threads, headers as type 1 and stream data as type 2;
 * audio is not forwarded. callback may be null: the stream is opened and its data dropped. The
 * callback may stop its own stream. Returns the live handle, or NVR_ERR_START_REAL_PLAY (also for a
 * login ID or channel index outside the vendor's 32-bit range, or a negative channel index). */
NVR_API int64_t SDK_StartRealPlay(int64_t loginId, int64_t tag, int64_t channelIndex, int32_t streamType,
                                  void* user, void* window, MediaCallback callback);

/* Closes a live stream. Once it has returned, whatever the device answered, no call of the stream's
 * callback is running or starts: the stop waits for calls in flight on vendor threads, so a host
 * must not call it while holding a lock that its callback takes. Called from inside any callback of
 * the plug-in (its own stream's or another's), it does not wait for calls on other threads, which
 * may be waiting for it; it only keeps new ones from starting. Returns 0, or NVR_ERR_STOP_REAL_PLAY
 * when the device refuses (the stream is forgotten all the same and later data of the handle is
 * dropped) or for a handle outside the vendor's 32-bit range. */
NVR_API int64_t SDK_StopRealPlay(int64_t liveHandle);

/* ---------------------------------------------------------------------------------------------
 * Record search
 * ------------------------------------------------------------------------------------------- */

/* Lists the recordings of a channel between two times into entries (room for maxCount) and sets
 * *count. streamType: 0 main, 1 sub, 2 third; fileType: 0 all, 1 alarm, 2 motion, 3 alarm and
 * motion, 4 scheduled. With cardFlag non-zero and cardNumber given, searches by card number: all
 * 32 bytes at cardNumber are read and sent as they are (a shorter number needs padding to 32).
 * Blocks the calling thread until the search ends, asking a device that is still searching again
 * every 100 microseconds. A maxCount of 0 searches nothing and sets *count to 0. Returns 0 (also when
 * nothing was found), NVR_ERR_SEARCH when the search fails (also for missing pointers, a login ID
 * that does not fit 32 bits or a channel index outside 0 to 2147483647), NVR_ERR_SEARCH_STALLED
 * when the device reports no progress for more whole seconds than timeoutMs / 1000. */
NVR_API int64_t SDK_QueryRecordFile(int64_t loginId, int64_t channelIndex, int64_t streamType, int64_t fileType,
                                    const HostTime* startTime, const HostTime* stopTime, uint64_t maxCount,
                                    RecordFileEntry* entries, int64_t* count, int64_t timeoutMs, int64_t unused,
                                    int64_t cardFlag, const char* cardNumber);

/* Reads which days of a month hold recordings: days[i] is non-zero when day i+1 does. Only year
 * and month of `month` are read. Returns 0, or NVR_FAILED when the device refuses or an argument is
 * missing or does not fit 32 bits. */
NVR_API int64_t SDK_QueryRecordStatus(int64_t loginId, int64_t channelIndex, int64_t unused0, const HostTime* month,
                                      int64_t unused1, uint8_t days[32]);

/* ---------------------------------------------------------------------------------------------
 * Playback by time
 * ------------------------------------------------------------------------------------------- */

/* Plays back a channel between two times under the host's playbackId. Data reaches dataCallback as
 * NVR_MEDIA_PLAYBACK_DATA on vendor threads; the position reaches positionCallback as
 * NVR_MEDIA_PLAYBACK_POSITION about once a millisecond on the playback worker thread, ending with
 * 100. The vendor carries playbackId to the data callback in 32 bits: a playback whose ID lies
 * outside 0 to 4294967295 gets its positions but no data, and its data reaches the playback whose
 * ID has the same low 32 bits, if any. Returns the playback handle, or NVR_ERR_START_PLAYBACK (also
 * without a start or stop time). */
NVR_API int64_t SDK_StartPlayBackByTimeEx(int64_t playbackId, int64_t loginId, int64_t channelIndex,
                                          int64_t streamType, const HostTime* startTime, const HostTime* stopTime,
                                          void* window, MediaCallback positionCallback, void* positionUser,
                                          MediaCallback dataCallback, void* dataUser);

/* Stops a playback and forgets it, also when the device refuses (NVR_ERR_STOP_PLAYBACK); returns 0
 * otherwise. Once it has returned, whatever the device answered, no call of dataCallback or
 * positionCallback of the playback is running or starts: the stop waits for calls in flight, so a
 * host must not call it while holding a lock that one of those callbacks takes. Called from inside
 * any callback of the plug-in (one of this playback's or another's), it does not wait for calls on
 * other threads, which may be waiting for it; it only keeps new ones from starting, and the next
 * stop of the same playbackId made from outside the callbacks waits for those calls. Any
 * playbackId may be passed. */
NVR_API int64_t SDK_StopPlayBack(int64_t playbackHandle, int64_t playbackId);

/* Pauses (pause true) or resumes a playback. Returns 0 or NVR_ERR_PAUSE_PLAYBACK. */
NVR_API int64_t SDK_PausePlayBack(int64_t playbackHandle, bool pause);

/* Sets the playback speed to numerator/denominator (each at most 8). Returns 0, or NVR_FAILED for
 * an unknown playback or a zero term. */
NVR_API int64_t SDK_PlayBackScale(int64_t playbackId, int64_t playbackHandle, uint64_t numerator,
                                  uint64_t denominator);

/* Moves a playback to a time (seconds since 1970, within its span). mode must be 0.
 * Returns 0 or NVR_ERR_SEEK_PLAYBACK. */
NVR_API int64_t SDK_SeekPlayBack(int64_t playbackId, int64_t playbackHandle, int64_t time, int64_t mode);

/* Not supported by these devices; returns 0. */
NVR_API int64_t SDK_SmartPlayback(void);

/* ---------------------------------------------------------------------------------------------
 * Download
 * ------------------------------------------------------------------------------------------- */

/* NVR_MEDIA_DOWNLOAD_POSITION: progress of a download by time, about once a millisecond until it is
 * stopped (a finished download keeps reporting). */
typedef struct DownloadPosRecord {
  int64_t downloadId;
  uint64_t fullScale; /* always 100 */
  uint64_t percent;   /* as the device reports it */
  uint64_t totalKiB;  /* size of the recordings in the span; 0 when the device cannot tell */
} DownloadPosRecord;
NVR_ASSERT_SIZE(DownloadPosRecord, 32);
NVR_ASSERT_OFFSET(DownloadPosRecord, fullScale, 8);
NVR_ASSERT_OFFSET(DownloadPosRecord, percent, 16);
NVR_ASSERT_OFFSET(DownloadPosRecord, totalKiB, 24);

/* Downloads a channel's recordings between two times under the host's downloadId. The device writes
 * them into temp_download/<downloadId>.dat (and <downloadId>_1.dat, ... past its size limit); every
 * header and data block reaches dataCallback as NVR_MEDIA_DOWNLOAD_DATA (data type 2) on vendor
 * threads, and the progress reaches positionCallback as NVR_MEDIA_DOWNLOAD_POSITION on the download
 * worker thread. A second download under an ID still registered keeps the first one's callbacks,
 * and the stop of the ID ends both. A transfer whose stop the device refused is stopped again
 * first; while the device still refuses, the ID stays taken and the call fails. Returns the
 * download handle (0 or more), or NVR_FAILED (also for missing times, a login ID or channel index
 * that does not fit 32 bits, or no scratch folder: see SDK_Init). */
NVR_API int64_t SDK_DownByWithCallback(int64_t downloadId, int64_t loginId, int64_t channelIndex, int64_t streamType,
                                       const HostTime* startTime, const HostTime* stopTime,
                                       MediaCallback positionCallback, void* positionUser, MediaCallback dataCallback,
                                       void* dataUser);

/* Downloads one recording found by SDK_QueryRecordFile into the file at path; the device writes
 * it, and neither callback is called. Returns the download handle (above 0), or NVR_FAILED. */
NVR_API int64_t SDK_DownByFile(int64_t downloadId, int64_t loginId, const RecordFileEntry* entry, const char* path,
                               MediaCallback positionCallback, void* positionUser, MediaCallback dataCallback,
                               void* dataUser);

/* Pauses (pause true) or resumes a download. Returns 0, or NVR_FAILED when the device refuses. */
NVR_API int64_t SDK_PauseDownload(int64_t downloadHandle, bool pause);

/* Stops every transfer under downloadId, by time or by file (downloadHandle is not used), and
 * deletes the scratch files (<downloadId>.dat, <downloadId>_1.dat, ... up to the first missing
 * one), also when the device refuses the stop. Returns 0 when the device confirms every stop, else
 * NVR_FAILED (also for an unknown ID); a transfer the device refused to stop is stopped by the next
 * call for the ID. Once it has returned, no callback of the download
 * runs any more, unless it was called from inside one of the plug-in's callbacks, which it cannot
 * wait for (the next stop of the ID made from outside the callbacks waits for them). It waits for
 * callbacks of the download in progress: do not call it while holding a lock that those callbacks
 * take. */
NVR_API int64_t SDK_StopDownload(int64_t downloadHandle, int64_t downloadId);

/* ---------------------------------------------------------------------------------------------
 * Device logs
 * ------------------------------------------------------------------------------------------- */

/* Time range of a device log search; only the low 32 bits of each time field are read. */
typedef struct LogQuery {
  int64_t unused;
  HostTime startTime;
  HostTime stopTime;
} LogQuery;
NVR_ASSERT_SIZE(LogQuery, 120);
NVR_ASSERT_OFFSET(LogQuery, startTime, 8);
NVR_ASSERT_OFFSET(LogQuery, stopTime, 64);

#define NVR_LOG_USER_LEN 32
#define NVR_LOG_TYPE_TEXT_LEN 128
#define NVR_LOG_INFO_LEN 1024

/* One device log record. The texts are NUL-padded; the last byte of each text field is never
 * written, so a host that zeroes the page beforehand always finds them terminated. The type text
 * is in the system's ANSI code page (UTF-8 on POSIX systems), cut between characters should it not
 * fit; user and information pass from the device byte for byte. */
typedef struct LogEntry {
  HostTime time;
  char user[NVR_LOG_USER_LEN];
  char typeText[NVR_LOG_TYPE_TEXT_LEN];
  char info[NVR_LOG_INFO_LEN];
  uint8_t reserved0[8];
  uint8_t reserved1[48]; /* zeroed */
} LogEntry;
NVR_ASSERT_SIZE(LogEntry, 1296);
NVR_ASSERT_OFFSET(LogEntry, user, 56);
NVR_ASSERT_OFFSET(LogEntry, typeText, 88);
NVR_ASSERT_OFFSET(LogEntry, info, 216);
NVR_ASSERT_OFFSET(LogEntry, reserved0, 1240);
NVR_ASSERT_OFFSET(LogEntry, reserved1, 1248);

/* A page of log entries: the host sets capacity and entries, SDK_QueryNextLog sets count. */
typedef struct LogPage {
  int64_t capacity;
  LogEntry* entries;
  int64_t count;
} LogPage;
NVR_ASSERT_SIZE(LogPage, 24);
NVR_ASSERT_OFFSET(LogPage, entries, 8);
NVR_ASSERT_OFFSET(LogPage, count, 16);

/* One video-loss record of a channel: started is 1 when the loss began, 0 when the video came
 * back. */
typedef struct VideoLossLogEntry {
  HostTime time;
  uint8_t started;
  uint8_t reserved[7];
} VideoLossLogEntry;
NVR_ASSERT_SIZE(VideoLossLogEntry, 64);
NVR_ASSERT_OFFSET(VideoLossLogEntry, started, 56);

/* Opens a search of every device log record between two times. Returns the log handle (0 or more),
 * or NVR_FAILED when the device refuses, the query is missing or the login ID does not fit 32 bits.
 */
NVR_API int64_t SDK_StartQueryLog(int64_t loginId, const LogQuery* query);

/* Fills the next page of the search: page->count is set to the entries written (0 once the log is
 * exhausted). Blocks the calling thread until the page is full or the device has no more: while the
 * device answers that it is still searching, it is asked again after a pause of 100 microseconds,
 * for up to 60 s without a record (since the last one, or since the call began before the first).
 * Returns 0, NVR_ERR_NO_ROOM for a capacity below 1, or NVR_FAILED when the device fails the search
 * after answering this call or stays busy for those 60 s (page->count is then not written), or for
 * a missing page or entries. */
NVR_API int64_t SDK_QueryNextLog(int64_t logHandle, LogPage* page);

/* Closes a log search. Returns 0, or NVR_FAILED when the device refuses or the handle does not fit
 * 32 bits. */
NVR_API int64_t SDK_StopQueryLog(int64_t logHandle);

/* Lists the video losses and recoveries of a channel (host index) between two times into entries,
 * at most capacity of them, and sets *count; records of other channels and types do not count.
 * Blocks the calling thread for the device's whole search: while the device answers that it is
 * still searching, it is asked again after a pause of 100 microseconds, for up to 60 s without a
 * record (since the last one, or since the search began before the first). Returns 0 (also when the
 * device refuses or fails the search: *count then holds what was found, or is untouched when the
 * search could not start, as for a login ID that does not fit 32 bits, which names no session), or
 * NVR_ERR_NO_ROOM for a missing time, entries or count, and for a search cut off after those 60 s:
 * the entries found until then are written and counted in *count, but the list may be incomplete.
 * An index past the device's channels names no channel and finds nothing, and so does one above
 * 2147483647 (indexes are taken as signed 32-bit values). */
NVR_API int64_t SDK_QueryChannelVideoLostLogs(int64_t loginId, uint32_t channelIndex, const HostTime* startTime,
                                              const HostTime* stopTime, VideoLossLogEntry* entries, int32_t capacity,
                                              int32_t* count);

/* ---------------------------------------------------------------------------------------------
 * PTZ
 * ------------------------------------------------------------------------------------------- */

#define NVR_PRESET_LIST_SIZE 256
#define NVR_PRESET_NAME_LEN 256
#define NVR_CRUISE_ROUTES 8
#define NVR_CRUISE_NAME_LEN 64
#define NVR_CRUISE_POINT_SLOTS 64
#define NVR_PATTERN_SLOTS 32
#define NVR_PATTERN_NAME_LEN 32

/* One preset of a channel; positions are the device's raw values. */
typedef struct PresetListEntry {
  uint32_t reserved0;
  uint32_t presetNumber;
  char name[NVR_PRESET_NAME_LEN];
  double pan;
  double tilt;
  double zoom;
  uint8_t reserved1[8];
} PresetListEntry;
NVR_ASSERT_SIZE(PresetListEntry, 296);
NVR_ASSERT_OFFSET(PresetListEntry, presetNumber, 4);
NVR_ASSERT_OFFSET(PresetListEntry, name, 8);
NVR_ASSERT_OFFSET(PresetListEntry, pan, 264);
NVR_ASSERT_OFFSET(PresetListEntry, tilt, 272);
NVR_ASSERT_OFFSET(PresetListEntry, zoom, 280);
NVR_ASSERT_OFFSET(PresetListEntry, reserved1, 288);

/* Filled by SDK_QueryPresetPointInfo: entries 0 to count-1, in preset order. */
typedef struct PresetListRecord {
  uint32_t count;
  uint32_t reserved;
  PresetListEntry entries[NVR_PRESET_LIST_SIZE];
} PresetListRecord;
NVR_ASSERT_SIZE(PresetListRecord, 75784);
NVR_ASSERT_OFFSET(PresetListRecord, entries, 8);

/* One point of a cruise route: the preset's index (its number minus 1), dwell and speed. */
typedef struct CruisePointSlot {
  uint32_t presetIndex;
  uint32_t dwell;
  uint32_t speed;
} CruisePointSlot;
NVR_ASSERT_SIZE(CruisePointSlot, 12);

typedef struct CruiseRouteEntry {
  uint32_t routeNumber;
  char name[NVR_CRUISE_NAME_LEN];
  CruisePointSlot points[NVR_CRUISE_POINT_SLOTS]; /* slot j is point j of the route */
  uint32_t pointCount;
} CruiseRouteEntry;
NVR_ASSERT_SIZE(CruiseRouteEntry, 840);
NVR_ASSERT_OFFSET(CruiseRouteEntry, name, 4);
NVR_ASSERT_OFFSET(CruiseRouteEntry, points, 68);
NVR_ASSERT_OFFSET(CruiseRouteEntry, pointCount, 836);

/* Filled by SDK_QueryLoopInfo: routes[r-1] is route r. */
typedef struct CruiseListRecord {
  CruiseRouteEntry routes[NVR_CRUISE_ROUTES];
  uint32_t routeCount;
} CruiseListRecord;
NVR_ASSERT_SIZE(CruiseListRecord, 6724);
NVR_ASSERT_OFFSET(CruiseListRecord, routeCount, 6720);

typedef struct PatternListEntry {
  uint8_t present;
  char name[NVR_PATTERN_NAME_LEN];
} PatternListEntry;
NVR_ASSERT_SIZE(PatternListEntry, 33);
NVR_ASSERT_OFFSET(PatternListEntry, name, 1);

/* Filled by SDK_QueryPatternInfo: patterns[i] is pattern i+1. */
typedef struct PatternListRecord {
  PatternListEntry patterns[NVR_PATTERN_SLOTS];
  uint32_t count;
} PatternListRecord;
NVR_ASSERT_SIZE(PatternListRecord, 1060);
NVR_ASSERT_OFFSET(PatternListRecord, count, 1056);

/* Moves a camera or acts on its presets, cruise and patterns. command: 1 up, 2 down, 3 left, 4
 * right, 5 up-left, 6 down-left, 7 up-right, 8 down-right, 9 zoom in, 10 zoom out, 11 focus near,
 * 12 focus far, 13 iris open, 14 iris close, 15 go to preset, 16 set preset, 17 clear preset, 18
 * cruise on route 1, 24 light, 27 auxiliary 1, 28 auxiliary 2, 37 start recording a pattern, 38
 * stop recording it, 39 run a pattern, 40 stop it, 49 circular scan; any other code is passed to
 * the device as no command. stop non-zero stops a move or cruise (switches off). For moves
 * speedOrPreset is the speed (above 7 counts as 7); for codes 15 to 17 it is the preset number, and
 * presetName (may be null: an empty name; cut to 31 bytes) becomes that preset's name, going to a
 * preset included. patternNumber is read by codes 37 to 40 only. Returns 0, or NVR_ERR_PTZ when the
 * device refuses (for presets: refuses the name) or for a login ID that does not fit 32 bits or a
 * negative channel index. */
NVR_API int64_t SDK_PtzControl(int64_t loginId, int32_t channelIndex, int32_t command, uint8_t stop,
                               int32_t patternNumber, int64_t speedOrPreset, int64_t unused, const char* presetName);

/* Lists the presets of a channel (those with a non-zero pan and tilt) from entry 0 on; count is
 * written only when at least one is listed. Returns 0, or NVR_FAILED when the device refuses
 * (record untouched), for a null record, a login ID that does not fit 32 bits or a negative
 * channel. */
NVR_API int64_t SDK_QueryPresetPointInfo(int64_t loginId, int32_t channelIndex, PresetListRecord* record);

/* Reads cruise routes 1 to 8 of a channel. Each route read gets its entry written (its name in the
 * system's ANSI code page) and its non-empty points written in their own slots; the route and point
 * counts are added to the values passed in, and entries and slots not read keep what they held.
 * Returns 0 when at least one route was read, else NVR_FAILED (also for a null record, a login ID
 * that does not fit 32 bits or a negative channel index). */
NVR_API int64_t SDK_QueryLoopInfo(int64_t loginId, int32_t channelIndex, CruiseListRecord* record);

/* Fills patterns 1 to 8 (names in the system's ANSI code page) and sets count to 8, without
 * asking the device. Returns 0, or NVR_FAILED for a null record. */
NVR_API int64_t SDK_QueryPatternInfo(int64_t loginId, int32_t channelIndex, PatternListRecord* record);

/* ---------------------------------------------------------------------------------------------
 * Device information
 * ------------------------------------------------------------------------------------------- */

/* Identity, network and layout of a device, filled by SDK_GetDevInfoEx. Every text field holds a
 * NUL-terminated narrow string, the device's own text cut to the field. */
typedef struct DeviceInfoExRecord {
  uint64_t alarmInputCount;
  uint64_t alarmOutputCount;
  uint64_t channelCount; /* leading enabled IP channels */
  uint64_t reserved0;    /* not written */
  uint64_t httpPort;     /* 80 when the device gives none */
  char serialNumber[64];
  char extraText[32]; /* a text of the device's extended configuration, as the device gives it */
  char ipAddress[16];
  char subnetMask[16];
  char gateway[16];
  char macAddress[40]; /* "0A:1B:2C:3D:4E:5F" */
  char deviceTypeName[32];
  char deviceClass[32];      /* "NVR", "IPC" or "Other" */
  char softwareVersion[11];  /* the device's version number in decimal */
  uint8_t reserved1[5];
} DeviceInfoExRecord;
NVR_ASSERT_SIZE(DeviceInfoExRecord, 304);
NVR_ASSERT_OFFSET(DeviceInfoExRecord, alarmOutputCount, 8);
NVR_ASSERT_OFFSET(DeviceInfoExRecord, channelCount, 16);
NVR_ASSERT_OFFSET(DeviceInfoExRecord, httpPort, 32);
NVR_ASSERT_OFFSET(DeviceInfoExRecord, serialNumber, 40);
NVR_ASSERT_OFFSET(DeviceInfoExRecord, extraText, 104);
NVR_ASSERT_OFFSET(DeviceInfoExRecord, ipAddress, 136);
NVR_ASSERT_OFFSET(DeviceInfoExRecord, subnetMask, 152);
NVR_ASSERT_OFFSET(DeviceInfoExRecord, gateway, 168);
NVR_ASSERT_OFFSET(DeviceInfoExRecord, macAddress, 184);
NVR_ASSERT_OFFSET(DeviceInfoExRecord, deviceTypeName, 224);
NVR_ASSERT_OFFSET(DeviceInfoExRecord, deviceClass, 256);
NVR_ASSERT_OFFSET(DeviceInfoExRecord, softwareVersion, 288);

#define NVR_REMOTE_DEVICE_MAX 64

/* One IP camera attached to a recorder, filled by SDK_SVR_GetRemoteDeviceInfo. The password is
 * the camera's own: keep it as carefully as the recorder's. */
typedef struct RemoteDeviceEntry {
  uint64_t reserved; /* not written */
  char address[16];  /* IPv4 text */
  uint32_t port;
  uint8_t valid; /* 1 */
  char user[16];
  char password[147];
} RemoteDeviceEntry;
NVR_ASSERT_SIZE(RemoteDeviceEntry, 192);
NVR_ASSERT_OFFSET(RemoteDeviceEntry, address, 8);
NVR_ASSERT_OFFSET(RemoteDeviceEntry, port, 24);
NVR_ASSERT_OFFSET(RemoteDeviceEntry, valid, 28);
NVR_ASSERT_OFFSET(RemoteDeviceEntry, user, 29);
NVR_ASSERT_OFFSET(RemoteDeviceEntry, password, 45);

/* Fills record from four configuration reads of the device. Returns 0, or NVR_FAILED for a null
 * record, a login ID that does not fit 32 bits or a failed read (what came before it stays
 * written). */
NVR_API int64_t SDK_GetDevInfoEx(int64_t loginId, DeviceInfoExRecord* record);

/* Lists the enabled IP cameras of a recorder into entries (room for NVR_REMOTE_DEVICE_MAX), from
 * entry 0 without gaps; later entries are left untouched and no count is written. Returns 0, or
 * NVR_FAILED for null entries, a login ID that does not fit 32 bits or a failed read. */
NVR_API int64_t SDK_SVR_GetRemoteDeviceInfo(int64_t loginId, int64_t unused, RemoteDeviceEntry* entries);

/* ---------------------------------------------------------------------------------------------
 * Channel names, device time and time zone
 * ------------------------------------------------------------------------------------------- */

#define NVR_CHANNEL_NAME_LEN 32

typedef struct ChannelNameEntry {
  int64_t channelIndex;
  char name[NVR_CHANNEL_NAME_LEN]; /* zero-padded; no terminator when the name fills it */
  uint8_t reserved[224];
} ChannelNameEntry;
NVR_ASSERT_SIZE(ChannelNameEntry, 264);
NVR_ASSERT_OFFSET(ChannelNameEntry, name, 8);

/* Names of one channel (one entry) or of all channels: then the host gives room for as many
 * entries as the device has channels (LoginResult's analog plus IP channel counts). */
typedef struct ChannelNameRecord {
  uint64_t count;
  ChannelNameEntry entries[1];
} ChannelNameRecord;
NVR_ASSERT_SIZE(ChannelNameRecord, 272);
NVR_ASSERT_OFFSET(ChannelNameRecord, entries, 8);

/* Network time and the device's time zone. */
typedef struct TimeZoneRecord {
  uint8_t ntpEnabled; /* 1 or 0 */
  uint8_t reserved[7];
  uint64_t serverPort;     /* low 16 bits sent */
  char serverAddress[64];  /* dotted IPv4 text, for server kind 0 */
  char serverDomain[128];  /* domain name, for any other kind */
  uint64_t serverKind;     /* 0 IPv4 address, 1 domain name; low 32 bits read */
  uint64_t updateInterval; /* low 16 bits sent */
  int64_t timeZoneIndex;   /* 0 to 32, see below; -1 for an offset without index */
} TimeZoneRecord;
NVR_ASSERT_SIZE(TimeZoneRecord, 232);
NVR_ASSERT_OFFSET(TimeZoneRecord, serverPort, 8);
NVR_ASSERT_OFFSET(TimeZoneRecord, serverAddress, 16);
NVR_ASSERT_OFFSET(TimeZoneRecord, serverDomain, 80);
NVR_ASSERT_OFFSET(TimeZoneRecord, serverKind, 208);
NVR_ASSERT_OFFSET(TimeZoneRecord, updateInterval, 216);
NVR_ASSERT_OFFSET(TimeZoneRecord, timeZoneIndex, 224);

/* Reads the name of one channel (index 0 or more, into entry 0, count 1) or, for a negative index,
 * of every channel of the device (entry i for index i; count counts the non-empty names). Returns
 * 0, or NVR_FAILED for a null record, an unknown device (all channels), a login ID or index that
 * does not fit 32 bits, or a failed read (one channel; the record is left untouched). */
NVR_API int64_t SDK_GetChannelName(int64_t loginId, int64_t channelIndex, ChannelNameRecord* record);

/* Renames a channel. name is NUL-terminated text in the device's code page of at most
 * NVR_CHANNEL_NAME_LEN bytes; a longer one is refused before the device is asked, so no name is
 * stored cut (at most one byte past the field is read). Returns 0 or NVR_FAILED. */
NVR_API int64_t SDK_SetChannelName(int64_t loginId, int32_t channelIndex, const char* name);

/* The device clock as seconds since 1970, its calendar fields read as local standard time of
 * this computer. Returns 0, or NVR_ERR_GET_DEVICE_TIME. */
NVR_API int64_t SDK_GetDeviceTime(int64_t loginId, int64_t* time);

/* Sets the device clock to the local calendar time of `time` (seconds since 1970). Returns 0, or
 * NVR_ERR_SET_DEVICE_TIME (also for a time the local-time conversion cannot represent). */
NVR_API int64_t SDK_SetDeviceTime(int64_t loginId, int64_t time);

/* Time zone indexes, UTC offsets in hours:minutes: 0 +0, 1 +1, 2 +2, 3 +3, 4 +3:30, 5 +4,
 * 6 +4:30, 7 +5, 8 +5:30, 9 +5:45, 10 +6, 11 +6:30, 12 +7, 13 +8, 14 +9, 15 +9:30, 16 +10, 17 +11,
 * 18 +12, 19 +13, 20 -1, 21 -2, 22 -3, 23 -3:30, 24 -4, 25 -5, 26 -6, 27 -7, 28 -8, 29 -9, 30 -10,
 * 31 -11, 32 -12. */

/* Reads network time and time zone. Returns 0, or NVR_FAILED for a null record or a failed read. */
NVR_API int64_t SDK_GetTimeZone(int64_t loginId, TimeZoneRecord* record);

/* Writes network time and time zone; an index outside 0 to 32 sends the offset -24 hours -100
 * minutes, which names no time zone. Returns 0, or NVR_FAILED for a null record or a failed write.
 */
NVR_API int64_t SDK_SetTimeZone(int64_t loginId, const TimeZoneRecord* record);

/* ---------------------------------------------------------------------------------------------
 * Record plan
 * ------------------------------------------------------------------------------------------- */

#define NVR_PLAN_DAYS 7
#define NVR_PLAN_SEGMENTS 6

/* One time segment of a day's recording schedule. On read, recordType is the device's type number
 * (its type 4 is reported as 3). On write it is a bit mask of its low 32 bits: 0x100 gives the
 * device type 0 whatever else is set, 0x1 and 0x10 together type 4, 0x1 alone type 1, 0x10 alone
 * type 2, anything else type 0. The second fields are read as 0 and ignored on write; on write a
 * stop hour of -1 means 24 and a stop minute of -1 means 0. */
typedef struct RecordPlanSegment {
  int64_t recordType;
  int64_t startHour;
  int64_t startMinute;
  int64_t startSecond;
  int64_t stopHour;
  int64_t stopMinute;
  int64_t stopSecond;
} RecordPlanSegment;
NVR_ASSERT_SIZE(RecordPlanSegment, 56);
NVR_ASSERT_OFFSET(RecordPlanSegment, startHour, 8);
NVR_ASSERT_OFFSET(RecordPlanSegment, startMinute, 16);
NVR_ASSERT_OFFSET(RecordPlanSegment, startSecond, 24);
NVR_ASSERT_OFFSET(RecordPlanSegment, stopHour, 32);
NVR_ASSERT_OFFSET(RecordPlanSegment, stopMinute, 40);
NVR_ASSERT_OFFSET(RecordPlanSegment, stopSecond, 48);

/* The weekly recording schedule of one channel: six segments for each day from 0. recordTime is
 * the device's post-recording time on read and is sent as its pre-recording time on write, so a
 * plan read and written back unchanged does not keep every value. */
typedef struct RecordPlanRecord {
  RecordPlanSegment segments[NVR_PLAN_DAYS][NVR_PLAN_SEGMENTS];
  int64_t recordTime;
  int64_t redundant;
  int64_t streamType;
} RecordPlanRecord;
NVR_ASSERT_SIZE(RecordPlanRecord, 2376);
NVR_ASSERT_OFFSET(RecordPlanRecord, segments[1][0], 336);
NVR_ASSERT_OFFSET(RecordPlanRecord, segments[0][1], 56);
NVR_ASSERT_OFFSET(RecordPlanRecord, recordTime, 2352);
NVR_ASSERT_OFFSET(RecordPlanRecord, redundant, 2360);
NVR_ASSERT_OFFSET(RecordPlanRecord, streamType, 2368);

/* Reads the recording schedule of a channel (host index, from 0). Returns 0, or NVR_FAILED when the
 * device refuses, the record is null or the login ID or index is out of range (the record is then
 * left as it was). */
NVR_API int64_t SDK_GetRecordPlan(int64_t loginId, int32_t channelIndex, RecordPlanRecord* plan);

/* Replaces the recording schedule of a channel with the plan; the device's current schedule is
 * not read first, and its two further segments of each day are cleared. Returns 0 or NVR_FAILED. */
NVR_API int64_t SDK_SetRecordPlan(int64_t loginId, int32_t channelIndex, const RecordPlanRecord* plan);

/* ---------------------------------------------------------------------------------------------
 * Status, I/O and maintenance
 * ------------------------------------------------------------------------------------------- */

#define NVR_MAX_DISKS 33
#define NVR_MAX_ALARM_OUTPUTS 96
#define NVR_MAX_NET_CHANNELS 1024

/* status, from the device's status word w: 1 when w is 0, else 0 when w has bit 0x1, 2 for bit
 * 0x2 or 0x4, 3 for bit 0x8 or 0x20; any other word leaves the byte as the host had it. */
typedef struct DiskStatusEntry {
  uint64_t capacity;  /* as the device reports it */
  uint64_t freeSpace; /* as the device reports it */
  uint8_t status;
  uint8_t diskNumber; /* the device's disk number, from 0 */
  uint8_t reserved0[2];
  uint32_t reserved1; /* written as 0 */
} DiskStatusEntry;
NVR_ASSERT_SIZE(DiskStatusEntry, 24);
NVR_ASSERT_OFFSET(DiskStatusEntry, freeSpace, 8);
NVR_ASSERT_OFFSET(DiskStatusEntry, status, 16);
NVR_ASSERT_OFFSET(DiskStatusEntry, diskNumber, 17);
NVR_ASSERT_OFFSET(DiskStatusEntry, reserved1, 20);

/* The device's disks in order, up to the first without capacity. */
typedef struct DiskStatusRecord {
  uint32_t count;
  uint8_t reserved[4];
  DiskStatusEntry disks[NVR_MAX_DISKS];
} DiskStatusRecord;
NVR_ASSERT_SIZE(DiskStatusRecord, 800);
NVR_ASSERT_OFFSET(DiskStatusRecord, disks, 8);
NVR_ASSERT_OFFSET(DiskStatusRecord, disks[1].capacity, 32);

typedef struct NetChannelState {
  int64_t channel; /* host channel index */
  int64_t state;   /* 0 enabled, 1 not enabled */
  uint8_t reserved[32];
} NetChannelState;
NVR_ASSERT_SIZE(NetChannelState, 48);
NVR_ASSERT_OFFSET(NetChannelState, state, 8);
NVR_ASSERT_OFFSET(NetChannelState, reserved, 16);

typedef struct NetChannelStateRecord {
  uint64_t count;
  NetChannelState channels[NVR_MAX_NET_CHANNELS];
} NetChannelStateRecord;
NVR_ASSERT_SIZE(NetChannelStateRecord, 49160);
NVR_ASSERT_OFFSET(NetChannelStateRecord, channels, 8);

typedef struct SnapshotRequest {
  int64_t channelIndex; /* host index; its low 32 bits name the channel */
  uint8_t reserved0[8];
  uint16_t pictureSize; /* the device's picture size code */
  uint8_t reserved1[22];
  int64_t hostValue;
} SnapshotRequest;
NVR_ASSERT_SIZE(SnapshotRequest, 48);
NVR_ASSERT_OFFSET(SnapshotRequest, pictureSize, 16);
NVR_ASSERT_OFFSET(SnapshotRequest, hostValue, 40);

#define NVR_SNAPSHOT_KIND 10

/* NVR_MESSAGE_SNAPSHOT: the picture of SDK_ManualSnap. The JPEG bytes are valid during the call
 * only. */
typedef struct SnapshotMessage {
  int64_t hostDeviceId;
  const uint8_t* jpeg;
  uint64_t length;
  uint64_t kind; /* always NVR_SNAPSHOT_KIND */
  int64_t hostValue;
  int64_t channelIndex; /* the request's, whole */
} SnapshotMessage;
NVR_ASSERT_SIZE(SnapshotMessage, 48);
NVR_ASSERT_OFFSET(SnapshotMessage, jpeg, 8);
NVR_ASSERT_OFFSET(SnapshotMessage, length, 16);
NVR_ASSERT_OFFSET(SnapshotMessage, kind, 24);
NVR_ASSERT_OFFSET(SnapshotMessage, hostValue, 32);
NVR_ASSERT_OFFSET(SnapshotMessage, channelIndex, 40);

/* Reads the device's disks. Returns 0, or NVR_FAILED when the device refuses or the record is null.
 */
NVR_API int64_t SDK_GetDiskStatus(int64_t loginId, DiskStatusRecord* disks);

/* Reads the alarm outputs: states[0] = the device's output count n, states[1..n] = the state of
 * outputs 0 to n-1 (at most 96 are written; the array needs room for 97). Returns 0, or NVR_FAILED
 * for a null array, an unknown login or when the device refuses. */
NVR_API int64_t SDK_GetIOStateData(int64_t loginId, int64_t* states);

/* Sets alarm output `output` (the device's number, from 0) to `state`. Returns 0, or NVR_FAILED for
 * a negative login ID or output, a value past 32 bits, or when the device refuses. */
NVR_API int64_t SDK_ControlIOData(int64_t loginId, int64_t output, int64_t state);

/* Lists the channels and whether each is enabled: analog channels first, then the IP channels, at
 * most 1024. Returns 0 (also when the device cannot be read: the count is then 0), or NVR_FAILED
 * for an unknown login or a null record. */
NVR_API int64_t SDK_GetNetChnState(int64_t loginId, NetChannelStateRecord* channels);

/* Restarts the device. Returns 0 or NVR_ERR_REBOOT. */
NVR_API int64_t SDK_RebootDev(int64_t loginId);

/* Restores the device's factory settings. Returns 0 or NVR_FAILED. */
NVR_API int64_t SDK_ResetSystem(int64_t loginId);

/* Saves a picture of an open live stream to a file. Returns 0, or NVR_FAILED for a negative handle,
 * a null path or when the device refuses. */
NVR_API int64_t SDK_CapturePicture(int64_t liveHandle, const char* path);

/* Takes a JPEG picture of a channel (up to 1 MiB) and hands it to the login's message callback as
 * NVR_MESSAGE_SNAPSHOT (SnapshotMessage) on the calling thread before returning. Returns 0 when the
 * device took the picture, whether or not a callback received it, else NVR_FAILED. */
NVR_API int64_t SDK_ManualSnap(int64_t loginId, const SnapshotRequest* request);

/* Device search is not supported: returns NVR_FAILED. hostVector is a std::vector<int64_t>* (host
 * and plug-in must then share one C++ library and heap); its storage is released and it is left
 * empty. A null pointer is left alone. */
NVR_API int64_t SDK_StartSearchDevicesEx(int64_t unused, void* hostVector);

/* Returns 0; reads nothing. */
NVR_API int64_t SDK_GetCameraConfig(void);

/* Not supported: each returns NVR_FAILED at once and touches no argument. */
NVR_API int64_t SDK_CloseNvdWindow(void);
NVR_API int64_t SDK_CloseStrobe(void);
NVR_API int64_t SDK_DownByWithMP4(void);
NVR_API int64_t SDK_DownloadRemoteFile(void);
NVR_API int64_t SDK_ElectronicFocusControl(void);
NVR_API int64_t SDK_ElectronicFocusStatus(void);
NVR_API int64_t SDK_FaceCompareGroupAdd(void);
NVR_API int64_t SDK_FaceCompareGroupArm(void);
NVR_API int64_t SDK_FaceCompareGroupDel(void);
NVR_API int64_t SDK_FaceCompareGroupDisrm(void);
NVR_API int64_t SDK_FaceCompareGroupPersonAdd(void);
NVR_API int64_t SDK_FaceCompareGroupPersonDel(void);
NVR_API int64_t SDK_FaceCompareGroupPersonUpdate(void);
NVR_API int64_t SDK_FaceCompareGroupUpdate(void);
NVR_API int64_t SDK_FileStreamClearTags(void);
NVR_API int64_t SDK_FileStreamGetTags(void);
NVR_API int64_t SDK_FileStreamSetTags(void);
NVR_API int64_t SDK_GetAlarmInName(void);
NVR_API int64_t SDK_GetAlarmOutName(void);
NVR_API int64_t SDK_GetAudioConfig(void);
NVR_API int64_t SDK_GetCameraStreamConfig(void);
NVR_API int64_t SDK_GetFurthestRecordTime(void);
NVR_API int64_t SDK_GetNvdEncodeChan(void);
NVR_API int64_t SDK_GetNvdMatrixCfg(void);
NVR_API int64_t SDK_GetNvdScene(void);
NVR_API int64_t SDK_GetNvdVideoOutCfg(void);
NVR_API int64_t SDK_GetNvdWindowPlay(void);
NVR_API int64_t SDK_GetOverlayConfig(void);
NVR_API int64_t SDK_GetSnapConfig(void);
NVR_API int64_t SDK_IO_Disarm(void);
NVR_API int64_t SDK_IO_Disarm_GetCap(void);
NVR_API int64_t SDK_InitDevAccount(void);
NVR_API int64_t SDK_ModifyIp(void);
NVR_API int64_t SDK_ModifyPsw(void);
NVR_API int64_t SDK_MoveNvdWindow(void);
NVR_API int64_t SDK_OpenNvdWindow(void);
NVR_API int64_t SDK_OpenStrobe(void);
NVR_API int64_t SDK_RestoreDefault(void);
NVR_API int64_t SDK_SVR_GetRemoteDeviceWebPort(void);
NVR_API int64_t SDK_SearchDevicesByIPs(void);
NVR_API int64_t SDK_SetAlarmInName(void);
NVR_API int64_t SDK_SetAlarmOutName(void);
NVR_API int64_t SDK_SetAudioConfig(void);
NVR_API int64_t SDK_SetCameraConfig(void);
NVR_API int64_t SDK_SetCameraStreamConfig(void);
NVR_API int64_t SDK_SetNvdMatrixCfg(void);
NVR_API int64_t SDK_SetNvdPlan(void);
NVR_API int64_t SDK_SetNvdVideoOutCfg(void);
NVR_API int64_t SDK_SetNvdWindowPlay(void);
NVR_API int64_t SDK_SetNvdWindowVideoToor(void);
NVR_API int64_t SDK_SetOverlayConfig(void);
NVR_API int64_t SDK_SetSnapConfig(void);
NVR_API int64_t SDK_SetSplitAudioOuput(void);
NVR_API int64_t SDK_SmartSearchPlayBack(void);
NVR_API int64_t SDK_SnapFromRecord(void);
NVR_API int64_t SDK_StartReverseServer(void);
NVR_API int64_t SDK_StopNvdPlan(void);
NVR_API int64_t SDK_StopReverseServer(void);
NVR_API int64_t SDK_StopSearchDevices(void);
NVR_API int64_t SDK_VideoNvdOutShowName(void);

/* ---------------------------------------------------------------------------------------------
 * Voice talk
 * ------------------------------------------------------------------------------------------- */

/* The audio format a device talks in, filled by SDK_ApplyTalk. Each field is -1 when the device
 * reports a value this plug-in does not know. Codec codes: 1, 2, 4, 5, 6, 8, 9, 10, 12, 21, 22.
 * deviceReserved holds the device's four reserved bytes unchanged; the last four bytes are never
 * written. */
typedef struct TalkAudioFormat {
  int64_t codec;
  int64_t bitRateKbps;
  int64_t samplingRateHz;
  uint32_t deviceReserved;
  uint32_t unused;
} TalkAudioFormat;
NVR_ASSERT_SIZE(TalkAudioFormat, 32);
NVR_ASSERT_OFFSET(TalkAudioFormat, bitRateKbps, 8);
NVR_ASSERT_OFFSET(TalkAudioFormat, samplingRateHz, 16);
NVR_ASSERT_OFFSET(TalkAudioFormat, deviceReserved, 24);

/* Reads the talk audio format of a device (always that of its first channel) into *format. Returns
 * the device's own encoding type (0 to 255), NVR_ERR_TALK_FORMAT when the device cannot tell it,
 * NVR_ERR_TALK_FORMAT_SIZE when its answer has the wrong size (*format is then untouched). Without
 * a format it returns NVR_ERR_TALK_FORMAT. */
NVR_API int64_t SDK_ApplyTalk(int64_t loginId, int64_t unused, TalkAudioFormat* format);

/* Opens a talk session on a channel (host index) at client volume 100; the device's audio is not
 * passed on. Returns the session's voice handle (0 or more), or NVR_ERR_START_TALK (also for a
 * login ID or channel index out of range). */
NVR_API int64_t SDK_StartTalk(int64_t unused0, int64_t loginId, int32_t channelIndex, int64_t unused1, void* user);

/* Closes a talk session. Returns 0 or NVR_ERR_STOP_TALK. */
NVR_API int64_t SDK_StopTalk(int64_t voiceHandle);


/* ---------------------------------------------------------------------------------------------
 * Firmware upgrade
 * ------------------------------------------------------------------------------------------- */

#define NVR_UPGRADE_MESSAGE 23
#define NVR_UPGRADE_PROGRESS 100
#define NVR_UPGRADE_STATE 0

/* One report of an upgrade. kind NVR_UPGRADE_PROGRESS: value is the device's progress (above 0,
 * 100 when done). kind NVR_UPGRADE_STATE: value is -1 while the upgrade runs or once it has
 * succeeded, -2 when it failed or its state cannot be read. */
typedef struct UpgradeReport {
  int64_t upgradeId;
  int64_t kind;
  int64_t value;
} UpgradeReport;
NVR_ASSERT_SIZE(UpgradeReport, 24);
NVR_ASSERT_OFFSET(UpgradeReport, kind, 8);
NVR_ASSERT_OFFSET(UpgradeReport, value, 16);

/* Upgrade reports, on the plug-in's upgrade worker thread; messageType is NVR_UPGRADE_MESSAGE. */
typedef int64_t (*UpgradeCallback)(int32_t messageType, const UpgradeReport* report, void* user);

/* Hands a firmware file (a path in the system's narrow code page) to a device. About once a
 * millisecond, until SDK_StopUpgrade, callback receives a progress report when the device reports
 * progress, then a state report; the last ones repeat once the upgrade has ended. callback may be
 * null. Returns the upgrade handle (1 or more), or NVR_ERR_START_UPGRADE (also without a path). */
NVR_API int64_t SDK_StartUpgrade(int64_t loginId, int64_t upgradeId, const char* firmwarePath, void* user,
                                 UpgradeCallback callback);

/* Ends an upgrade. Once it has returned 0, no call of the upgrade's callback is running or starts:
 * the stop waits for a report in flight, so a host must not call it while holding a lock that its
 * callback takes. Called from inside any callback of the plug-in (this upgrade's or another's), it
 * does not wait for calls on other threads, which may be waiting for it; it only keeps new ones
 * from starting. Returns 0, or NVR_ERR_STOP_UPGRADE when the device refuses (the reports go on). */
NVR_API int64_t SDK_StopUpgrade(int64_t upgradeHandle);


#if defined(__cplusplus)
}
#endif

#endif /* NVR_ADAPTER_H */
