/*
 * Turns call arguments into the JSON values of a trace record. EncodeArguments takes one name per
 * argument from a list with NextName, writes it as the key and lets the argument's type choose the
 * Encode overload; a const char* whose name IsSecretName recognises goes to the Secret overload
 * instead. The pointer overloads write null for a null pointer before they read anything. Host
 * records become objects, with Field and TimeText writing their fixed-width texts and times.
 */
#include "core/trace_arguments.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace trace {

namespace {

constexpr const char* kSet = "set";

// Gives the full bound when there is no terminator, so a field filled to its last byte is read
// whole and not beyond. All bound bytes must be readable, unlike in TerminatedLength.
size_t BoundedLength(const char* text, size_t bound) {
  const void* end = std::memchr(text, '\0', bound);
  return end == nullptr ? bound : static_cast<size_t>(static_cast<const char*>(end) - text);
}

// Reads a terminated text byte by byte, so that nothing past its terminator is touched.
size_t TerminatedLength(const char* text, size_t limit) {
  size_t length = 0;
  while (length < limit && text[length] != '\0') ++length;
  return length;
}

// The width comes from the array type, so this takes the record's own array and not a pointer to
// it.
template <size_t N>
void Field(JsonWriter& json, std::string_view key, const char (&field)[N]) {
  json.Key(key);
  json.Text(std::string_view(field, BoundedLength(field, N)));
}

void TimeText(JsonWriter& json, const HostTime& time) {
  // Wide enough for six 32-bit values of any size, since the host's numbers are written as they
  // are, without a range check.
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(time.year),
                static_cast<int>(time.month), static_cast<int>(time.day), static_cast<int>(time.hour),
                static_cast<int>(time.minute), static_cast<int>(time.second));
  json.Text(text);
}

}  // namespace

void Encode(JsonWriter& json, const void* pointer) {
  if (pointer == nullptr) return json.Null();
  json.Text(kSet);
}

// Without this overload a char* would convert to const char*, and the trace would read a buffer
// that the callee has not filled yet.
void Encode(JsonWriter& json, char* buffer) { Encode(json, static_cast<const void*>(buffer)); }

void Encode(JsonWriter& json, const char* text) {
  if (text == nullptr) return json.Null();
  json.Text(std::string_view(text, TerminatedLength(text, kUnboundedTextLimit)));
}

void Encode(JsonWriter& json, Text text) {
  if (text.text == nullptr) return json.Null();
  json.Text(std::string_view(text.text, TerminatedLength(text.text, text.bound)));
}

void Encode(JsonWriter& json, Secret secret) {
  if (secret.text == nullptr) return json.Null();
  // The bound is tested first, so a text of no width is not read at all; otherwise only the first
  // byte is looked at.
  json.Text(secret.bound > 0 && secret.text[0] != '\0' ? "given" : "empty");
}

void Encode(JsonWriter& json, const LoginRecord* login) {
  if (login == nullptr) return json.Null();
  json.BeginObject();
  Field(json, "address", login->address);
  json.Member("port", login->port);
  Field(json, "user", login->user);
  json.Key("password");
  Encode(json, Secret{login->password, sizeof login->password});
  json.EndObject();
}

void Encode(JsonWriter& json, const HostTime* time) {
  if (time == nullptr) return json.Null();
  TimeText(json, *time);
}

void Encode(JsonWriter& json, const IvaListenParams* params) {
  if (params == nullptr) return json.Null();
  json.BeginObject();
  json.Member("option", params->option);
  json.Member("pictures", params->pictures);
  json.EndObject();
}

void Encode(JsonWriter& json, const RecordFileEntry* entry) {
  if (entry == nullptr) return json.Null();
  json.BeginObject();
  json.Member("channelIndex", entry->channelIndex);
  json.Member("fileType", entry->fileType);
  Field(json, "name", entry->name);
  json.Key("startTime");
  TimeText(json, entry->startTime);
  json.Key("stopTime");
  TimeText(json, entry->stopTime);
  json.EndObject();
}

void Encode(JsonWriter& json, const LogQuery* query) {
  if (query == nullptr) return json.Null();
  json.BeginObject();
  json.Key("startTime");
  TimeText(json, query->startTime);
  json.Key("stopTime");
  TimeText(json, query->stopTime);
  json.EndObject();
}

void Encode(JsonWriter& json, const TimeZoneRecord* record) {
  if (record == nullptr) return json.Null();
  json.BeginObject();
  json.Member("ntpEnabled", record->ntpEnabled);
  json.Member("serverKind", record->serverKind);
  Field(json, "serverAddress", record->serverAddress);
  Field(json, "serverDomain", record->serverDomain);
  json.Member("serverPort", record->serverPort);
  json.Member("updateInterval", record->updateInterval);
  json.Member("timeZoneIndex", record->timeZoneIndex);
  json.EndObject();
}

void Encode(JsonWriter& json, const SnapshotRequest* request) {
  if (request == nullptr) return json.Null();
  json.BeginObject();
  json.Member("channelIndex", request->channelIndex);
  json.Member("pictureSize", request->pictureSize);
  json.EndObject();
}

// From "(a, b)" the first call returns "a" and leaves ", b)", the second returns "b" and leaves
// ")", and a third returns an empty name. The names are views into the caller's list, which must
// outlive them.
std::string_view NextName(std::string_view& names) {
  const auto separator = [](char c) { return c == ',' || c == ' ' || c == '(' || c == ')'; };
  while (!names.empty() && separator(names.front())) names.remove_prefix(1);
  size_t end = 0;
  while (end < names.size() && !separator(names[end])) ++end;
  const std::string_view name = names.substr(0, end);
  names.remove_prefix(end);
  return name;
}

// Matches the word anywhere and in any case, so "oldPassword" counts as well.
bool IsSecretName(std::string_view name) {
  std::string lowered(name);
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered.find("password") != std::string::npos;
}

}  // namespace trace
