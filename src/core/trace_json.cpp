/*
 * Appends JSON text piece by piece to a string the caller owns. One flag, needsComma_, carries the
 * state between calls: a finished value or a closing bracket sets it, an opening bracket or a key
 * clears it, and the next key or opening bracket reads it. Scalars write no comma of their own and
 * count on the key before them.
 */
#include "core/trace_json.h"

#include <cstdio>

namespace trace {

namespace {

// The length of the UTF-8 sequence that starts `bytes`, or 0 when none does.
size_t Utf8SequenceLength(std::string_view bytes) {
  // Needs at least one byte; the loop in Text stops before the view is empty.
  const auto lead = static_cast<unsigned char>(bytes[0]);
  size_t length = 0;
  uint32_t minimum = 0;
  uint32_t code = 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    code = (code << 6) | (next & 0x3F);
  }
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80, and counts as no sequence.
  return code < minimum || code > 0x10FFFF || surrogate ? 0 : length;
}

void AppendEscapedByte(std::string& out, unsigned char byte) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
  out += escaped;
}

}  // namespace

void JsonWriter::BeginObject() {
  if (needsComma_) out_ += ',';
  out_ += '{';
  needsComma_ = false;
}

void JsonWriter::EndObject() {
  out_ += '}';
  needsComma_ = true;
}

void JsonWriter::BeginArray() {
  if (needsComma_) out_ += ',';
  out_ += '[';
  needsComma_ = false;
}

void JsonWriter::EndArray() {
  out_ += ']';
  needsComma_ = true;
}

void JsonWriter::Key(std::string_view key) {
  if (needsComma_) out_ += ',';
  needsComma_ = false;
  Text(key);
  out_ += ':';
  // Text has just set the flag as it does after a value; left set, it would put a comma between
  // the colon and an opening bracket.
  needsComma_ = false;
}

void JsonWriter::Int(int64_t value) {
  out_ += std::to_string(value);
  BeforeValue();
}

void JsonWriter::Unsigned(uint64_t value) {
  out_ += std::to_string(value);
  BeforeValue();
}

void JsonWriter::Bool(bool value) {
  out_ += value ? "true" : "false";
  BeforeValue();
}

void JsonWriter::Null() {
  out_ += "null";
  BeforeValue();
}

void JsonWriter::Text(std::string_view bytes) {
  out_ += '"';
  while (!bytes.empty()) {
    const auto byte = static_cast<unsigned char>(bytes[0]);
    const size_t sequence = Utf8SequenceLength(bytes);
    if (byte == '"' || byte == '\\') {
      out_ += '\\';
      out_ += static_cast<char>(byte);
    } else if (byte < 0x20 || byte == 0x7F || sequence == 0) {
      // A malformed byte is escaped alone and the scan resumes at the next one, so valid text
      // after it survives.
      AppendEscapedByte(out_, byte);
    } else {
      out_.append(bytes.data(), sequence);
      bytes.remove_prefix(sequence);
      continue;
    }
    bytes.remove_prefix(1);
  }
  out_ += '"';
  BeforeValue();
}

}  // namespace trace
