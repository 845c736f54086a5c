/*
 * Alarms of the device simulator. NET_DVR_SetupAlarmChan_V30 opens a device's alarm channel and
 * NET_DVR_CloseAlarmChan_V30 closes it; messages of an open channel reach the callback set with
 * NET_DVR_SetDVRMessageCallBack_V30, messages to the listener the callback given to
 * NET_DVR_StartListen_V30. A close, a listener stop and NET_DVR_Cleanup wait for the messages in
 * flight of what they stop.
 *
 * The builders write one vendor message into `out` and return its length, or -1 when `capacity`
 * is too small or an argument is out of range. Offsets are those the device sends; all integers
 * little endian.
 */
#ifndef HCNETSDK_SIM_ALARM_H
#define HCNETSDK_SIM_ALARM_H

#include <stdint.h>

#include "hcnetsdk_sim.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* Commands. */
#define SIM_ALARM_STATE 0x1100
#define SIM_ALARM_STATE_V40 0x4000
#define SIM_ALARM_RULE 0x1102
#define SIM_ALARM_EVENT_1151 0x1151
#define SIM_ALARM_EVENT_1150 0x1150
#define SIM_ALARM_EVENT_1130 0x1130
#define SIM_ALARM_PICTURE_EVENT 0x4010

/* Kinds of the two state commands. */
#define SIM_KIND_INPUT 0
#define SIM_KIND_DISK_FULL 1
#define SIM_KIND_VIDEO_LOSS 2
#define SIM_KIND_MOTION 3
#define SIM_KIND_DISK_UNFORMATTED 4
#define SIM_KIND_DISK_ERROR 5
#define SIM_KIND_TAMPER 6
#define SIM_KIND_ILLEGAL_ACCESS 8

/* Lengths of the messages the builders make. */
#define SIM_ALARM_STATE_SIZE 216
#define SIM_ALARM_STATE_V40_SIZE 272
#define SIM_ALARM_RULE_SIZE 352
#define SIM_ALARM_EVENT_SIZE 164
#define SIM_ALARM_PICTURE_EVENT_SIZE 912
#define SIM_ALARM_MAX_SIZE 912

/* Sources of sim_alarm_send, optionally or-ed with SIM_ALARM_NO_ALARMER (a null alarm source
 * record is passed instead of one carrying the login). */
#define SIM_ALARM_FROM_CHANNEL 0
#define SIM_ALARM_FROM_LISTENER 1
#define SIM_ALARM_NO_ALARMER 0x100

typedef int32_t (*SimMessageCallback)(int32_t command, void* alarmer, char* buffer, uint32_t length, void* user);

/* The packed time of rule and picture events. */
SIM_API uint32_t sim_alarm_pack_time(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                                     uint32_t second);

/* An alarm input (kind 0) of command 0x1100 or 0x4000. */
SIM_API int32_t sim_alarm_build_input(int32_t command, uint32_t input, void* out, uint32_t capacity);
/* Channel states of video loss, motion or tamper (kinds 2, 3, 6). Command 0x1100: states[i] is
 * analog channel i (16 at most, each in the low byte of a u32). Command 0x4000: states[i] is vendor
 * channel position i, channel number i + 1 (64 at most). */
SIM_API int32_t sim_alarm_build_channels(int32_t command, uint32_t kind, const uint8_t* states, uint32_t count,
                                         void* out, uint32_t capacity);
/* Disk and other entries (kinds 1, 4, 5, 8): 64 bytes at offset 152 for 0x1100, 33 at offset
 * 232 for 0x4000. */
SIM_API int32_t sim_alarm_build_entries(int32_t command, uint32_t kind, const uint8_t* entries, uint32_t count,
                                        void* out, uint32_t capacity);
/* A rule event (0x1102). The picture (may be null) is carried by address; sim_alarm_send moves it
 * into its own message buffer. */
SIM_API int32_t sim_alarm_build_rule(uint16_t eventType, uint32_t packedTime, uint32_t parameter, uint8_t channel,
                                     uint32_t number, const void* picture, uint32_t pictureLength, void* out,
                                     uint32_t capacity);
/* One of the plain events 0x1151 (with packedTime), 0x1150, 0x1130. */
SIM_API int32_t sim_alarm_build_event(int32_t command, uint8_t channel, uint32_t packedTime, void* out,
                                      uint32_t capacity);
/* An event with a picture (0x4010). */
SIM_API int32_t sim_alarm_build_picture_event(uint8_t channel, uint32_t packedTime, const void* picture,
                                              uint32_t pictureLength, void* out, uint32_t capacity);

/* Sends a message as the device of `loginId` from a simulator thread and waits until the callback
 * has returned. `length` is the length stated to the callback; the buffer (null passes a null
 * buffer) is copied first, and the picture of a rule or picture event is placed after it. From the
 * channel, the login needs an open alarm channel. Returns 1 when it reached a callback, 0 when none
 * is set, -1 without an open channel or a running listener. */
SIM_API int32_t sim_alarm_send(int32_t source, int32_t command, int32_t loginId, const void* buffer,
                               uint32_t length);

/* The callback a source would call, for benchmarks that call it on their own threads. Returns 0,
 * or -1 when there is none. */
SIM_API int32_t sim_alarm_callback(int32_t source, SimMessageCallback* callback, void** user);

/* Open alarm channels, and whether one is open for a login. */
SIM_API int32_t sim_alarm_channel_count(void);
SIM_API int32_t sim_alarm_channel_open(int32_t loginId);

/* Streaming mode: while on, every device with an open alarm channel raises now and then a motion
 * alarm on its first channel (rising, then falling) and a rule event with a small picture, from a
 * simulator thread, about every `periodMs` milliseconds. Off after a reset and NET_DVR_Cleanup. */
SIM_API void sim_alarm_stream(int32_t on, int32_t periodMs);

#if defined(__cplusplus)
}
#endif

#endif /* HCNETSDK_SIM_ALARM_H */
