// A thin C++ view of the simulator's journal for tests and tools.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hcnetsdk_sim.h"

namespace simclient {

struct Call {
  std::string name;
  std::map<std::string, std::string> args;  // "key=value" pairs of the journal line
  std::string argsText;
  std::vector<uint8_t> record;  // the bytes of the record passed, if any

  // A missing key yields one shared empty string, so the returned reference stays valid; a found
  // value's reference lasts as long as this Call's args.
  const std::string& Arg(const std::string& key) const {
    static const std::string missing;
    auto found = args.find(key);
    return found == args.end() ? missing : found->second;
  }
  // Base 0 accepts decimal, 0x hexadecimal and leading-0 octal. For a missing key std::stoll gets
  // an empty string and throws std::invalid_argument.
  int64_t Int(const std::string& key) const { return std::stoll(Arg(key), nullptr, 0); }
  // Reads little-endian whatever the host's byte order, and counts bytes past the record's end as
  // zero: a record of 34 12 (hex) gives 0x1234 at offset 0.
  uint32_t U32At(size_t offset) const {
    uint32_t value = 0;
    for (size_t i = 0; i < 4 && offset + i < record.size(); ++i) value |= uint32_t{record[offset + i]} << (8 * i);
    return value;
  }
  uint64_t U64At(size_t offset) const {
    uint64_t value = 0;
    for (size_t i = 0; i < 8 && offset + i < record.size(); ++i) value |= uint64_t{record[offset + i]} << (8 * i);
    return value;
  }
};

inline Call Entry(int32_t index) {
  Call call;
  // The null call asks for the length alone; the extra byte leaves room for the terminator, which
  // c_str() below then cuts off again.
  std::string text(static_cast<size_t>(sim_journal_name(index, nullptr, 0)) + 1, '\0');
  sim_journal_name(index, text.data(), static_cast<int32_t>(text.size()));
  call.name = text.c_str();
  text.assign(static_cast<size_t>(sim_journal_args(index, nullptr, 0)) + 1, '\0');
  sim_journal_args(index, text.data(), static_cast<int32_t>(text.size()));
  call.argsText = text.c_str();
  std::istringstream words(call.argsText);
  for (std::string word; words >> word;) {
    // Splits at the first equals sign, so a value may contain more of them. Words without one stay
    // in argsText alone, and a repeated key keeps its last value.
    const auto equals = word.find('=');
    if (equals != std::string::npos) call.args[word.substr(0, equals)] = word.substr(equals + 1);
  }
  call.record.resize(static_cast<size_t>(sim_journal_record(index, nullptr, 0)));
  if (!call.record.empty()) sim_journal_record(index, call.record.data(), static_cast<int32_t>(call.record.size()));
  return call;
}

// Every journalled call, or only those of one operation.
inline std::vector<Call> Calls(const std::string& name = std::string()) {
  std::vector<Call> calls;
  const int32_t size = sim_journal_size();
  for (int32_t i = 0; i < size; ++i) {
    Call call = Entry(i);
    if (name.empty() || call.name == name) calls.push_back(std::move(call));
  }
  return calls;
}

inline std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (const Call& call : Calls()) names.push_back(call.name);
  return names;
}

}  // namespace simclient
