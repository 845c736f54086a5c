// The fields of the plug-in's vendor requests that the trace writes: what is asked for, of which
// channel and over which time.
#include <cstdio>

#include "vendor/vendor_download.h"
#include "vendor/vendor_sdk.h"

namespace vendor {

namespace {

// Writes vendor request records as JSON for the trace. Each Encode overload turns a null pointer
// into JSON null, and otherwise writes a few chosen fields as an object, passing times through
// TimeText and TimeValue so that they all read alike. Fields left out of an overload do not show
// in the trace.
void TimeValue(trace::JsonWriter& json, const Time& time) {
  // Wide enough for garbage as well: six 32-bit numbers of up to 10 digits, five separators and
  // the NUL need 66 characters.
  char text[80];
  // The widths are minimums, not limits. A zeroed time gives 0000-00-00 00:00:00, and an
  // out-of-range month is written as it stands.
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", time.year, time.month, time.day, time.hour,
                time.minute, time.second);
  json.Text(text);
}

void TimeText(trace::JsonWriter& json, const char* key, const Time& time) {
  json.Key(key);
  TimeValue(json, time);
}

}  // namespace

void Encode(trace::JsonWriter& json, const Time* time) {
  if (time == nullptr) return json.Null();
  TimeValue(json, *time);
}

void Encode(trace::JsonWriter& json, const PreviewInfo* preview) {
  if (preview == nullptr) return json.Null();
  json.BeginObject();
  json.Member("channel", preview->channel);
  json.Member("streamType", preview->streamType);
  json.Member("blocked", preview->blocked);
  json.EndObject();
}

void Encode(trace::JsonWriter& json, const FileCondV40* condition) {
  if (condition == nullptr) return json.Null();
  json.BeginObject();
  json.Member("channel", condition->channel);
  json.Member("fileType", condition->fileType);
  json.Member("useCardNumber", condition->useCardNumber);
  TimeText(json, "startTime", condition->startTime);
  TimeText(json, "stopTime", condition->stopTime);
  json.Member("streamType", condition->streamType);
  json.EndObject();
}

void Encode(trace::JsonWriter& json, const PlaybackCondV40* condition) {
  if (condition == nullptr) return json.Null();
  json.BeginObject();
  // The playback request has no channel of its own; it lies in the embedded stream block.
  json.Member("channel", condition->stream.channel);
  TimeText(json, "startTime", condition->startTime);
  TimeText(json, "stopTime", condition->stopTime);
  json.Member("streamType", condition->streamType);
  json.EndObject();
}

void Encode(trace::JsonWriter& json, const DownloadCond* condition) {
  if (condition == nullptr) return json.Null();
  json.BeginObject();
  json.Member("channel", condition->channel);
  TimeText(json, "startTime", condition->startTime);
  TimeText(json, "stopTime", condition->stopTime);
  json.Member("streamType", condition->streamType);
  json.Member("downloadMode", condition->downloadMode);
  json.EndObject();
}

}  // namespace vendor
