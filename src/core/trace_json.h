// A small writer of one JSON object into a string: the trace's records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace trace {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // Starts a member; its value follows with one of the calls below.
  void Key(std::string_view key);

  void Int(int64_t value);
  void Unsigned(uint64_t value);
  void Bool(bool value);
  void Null();
  // Bytes as a JSON string: valid UTF-8 passes unchanged, every other byte comes out as \u00XX.
  void Text(std::string_view bytes);

  template <class Value>
  void Member(std::string_view key, const Value& value);

 private:
  void BeforeValue();

  std::string& out_;
  bool needsComma_ = false;
};

inline void JsonWriter::BeforeValue() { needsComma_ = true; }

template <class Value>
void JsonWriter::Member(std::string_view key, const Value& value) {
  Key(key);
  if constexpr (std::is_same_v<Value, bool>) {
    Bool(value);
  } else if constexpr (std::is_integral_v<Value> && std::is_signed_v<Value>) {
    Int(value);
  } else if constexpr (std::is_integral_v<Value>) {
    Unsigned(value);
  } else {
    Text(value);
  }
}

}  // namespace trace
