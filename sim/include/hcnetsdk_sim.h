/*
 * Control surface of the device simulator, the stand-in for the vendor's network SDK. The
 * simulator library exports the vendor's NET_DVR_* operations against simulated devices, and
 * these plain C functions for tests and the demo: devices, a journal of every vendor call with
 * its arguments and record bytes, injected failures and device exceptions.
 *
 * The simulator starts with the default site loaded: one recorder at 127.0.0.1:8000 with 4
 * analog channels from 1 and 8 IP channels from 33. It accepts the user in NVR_SIM_USER
 * (default "admin") with the password in NVR_SIM_PASSWORD (default "Sim12345").
 */
#ifndef HCNETSDK_SIM_H
#define HCNETSDK_SIM_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(HCNETSDK_SIM_BUILDING)
#    define SIM_API __declspec(dllexport)
#  else
#    define SIM_API __declspec(dllimport)
#  endif
#else
#  define SIM_API __attribute__((visibility("default")))
#endif

#if defined(__cplusplus)
extern "C" {
#endif

/* Vendor error numbers the simulator answers with. */
#define SIM_ERROR_PASSWORD 1
#define SIM_ERROR_NOT_INITIALISED 3
#define SIM_ERROR_SESSION_LIMIT 5
#define SIM_ERROR_NETWORK 7
#define SIM_ERROR_ORDER 12
#define SIM_ERROR_PARAMETER 17
#define SIM_ERROR_NOT_SUPPORTED 23
#define SIM_ERROR_CHANNEL 18
#define SIM_ERROR_USER_NOT_EXIST 47

typedef struct SimDevice {
  char address[64];
  uint16_t port;
  char user[64];
  char password[64];
  char serialNumber[48]; /* may fill all 48 bytes without a terminator */
  uint8_t alarmInputCount;
  uint8_t alarmOutputCount;
  uint8_t diskCount;
  uint8_t deviceType;
  uint8_t analogChannelCount;
  uint8_t startChannel;
  uint16_t ipChannelCount;
  uint8_t startDigitalChannel;
  int32_t maxSessions; /* 0: no limit */
} SimDevice;

/* Forgets every device, session, stream, fault and journal entry (the SDK's initialisation and
 * callbacks too). */
SIM_API void sim_reset(void);
/* Adds a device; returns its index. */
SIM_API int32_t sim_add_device(const SimDevice* device);
/* Adds the default site's recorder (and whatever else the default site holds). */
SIM_API void sim_load_default_site(void);
/* The default site's recorder, with the credentials it accepts. */
SIM_API void sim_default_device(SimDevice* device);
/* The device at `index` of those simulated now (the default site's recorder, or after
 * NET_DVR_Init the devices of the site NVR_SIM_SITE names, in the file's order), with its first
 * user and that user's password. Returns 0, or -1 without such a device. Journals nothing. */
SIM_API int32_t sim_device_at(int32_t index, SimDevice* device);

/* Makes `operation` (a vendor function name such as "NET_DVR_Logout_V30") fail with `error`:
 * count 1 for the next call, N for the next N calls, -1 for every call, 0 to stop failing. */
SIM_API void sim_fail(const char* operation, int32_t count, uint32_t error);
SIM_API void sim_clear_faults(void);
/* Makes the nth failable vendor call that the calling thread makes from now on fail with `error`
 * (n of 1: the next one; 0 disarms). Failable are all calls but NET_DVR_GetLastError; calls of
 * other threads (the plug-in's workers, the simulator's) neither count nor fail. */
SIM_API void sim_fail_nth_call(int32_t n, uint32_t error);
/* The failable vendor calls the calling thread has made so far. */
SIM_API int64_t sim_call_count(void);

/* Holds the caller of a vendor operation at the point a slow device would: `hook` is called on
 * the caller's thread, with no simulator lock held, each time `operation` has done its work
 * (whatever it answers) and before it returns, with the handle it was given. Operations that
 * offer the point: NET_DVR_CloseUpgradeHandle, NET_DVR_PlayBackControl (the position query) and
 * NET_DVR_Logout_V30 (given the login ID). A null hook removes it; sim_reset removes them all.
 * Setting or removing a hook first waits until no hook call is running, so a hook's user value
 * may go away once the call has returned; it must not be made from inside a hook. */
typedef void (*SimHoldHook)(int32_t handle, void* user);
SIM_API void sim_hold_after(const char* operation, SimHoldHook hook, void* user);

/* The next successful login gets this ID (it may be one in use). */
SIM_API void sim_force_next_login_id(int32_t loginId);
SIM_API int32_t sim_session_count(void);
/* 1 between NET_DVR_Init and NET_DVR_Cleanup. */
SIM_API int32_t sim_initialised(void);

/* Raises a device exception of `type` for a login from a simulator thread and waits until the
 * registered exception callback has returned. Returns 0, or -1 when no callback is registered. */
SIM_API int32_t sim_raise_exception(int32_t loginId, uint32_t type);

/* The journal: one entry per vendor call, in call order. Text results are NUL-terminated and
 * cut to the capacity; each returns the full length (bytes of the record), or -1 for a bad index. */
SIM_API int32_t sim_journal_size(void);
SIM_API int32_t sim_journal_name(int32_t index, char* out, int32_t capacity);
SIM_API int32_t sim_journal_args(int32_t index, char* out, int32_t capacity);
SIM_API int32_t sim_journal_record(int32_t index, void* out, int32_t capacity);
/* 1 when the entry was made on the calling thread, else 0; -1 for a bad index. */
SIM_API int32_t sim_journal_by_this_thread(int32_t index);
SIM_API void sim_journal_clear(void);

#if defined(__cplusplus)
}
#endif

#endif /* HCNETSDK_SIM_H */
