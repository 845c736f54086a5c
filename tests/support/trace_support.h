// Switching the plug-in's trace on and reading what it wrote, for the suites that trace a run.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace nvrtest {

// The plug-in reads its environment at SDK_Init through the operating system, so the variable is
// set there and not only in this program's C runtime.
inline void SetVariable(const char* name, const std::string& value) {
#if defined(_WIN32)
  SetEnvironmentVariableA(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

inline void ClearVariable(const char* name) {
#if defined(_WIN32)
  SetEnvironmentVariableA(name, nullptr);
#else
  unsetenv(name);
#endif
}

// Switches the trace on for the plug-in started next, into `path`, at `level`.
class TraceSwitch {
 public:
  TraceSwitch(const std::string& path, const std::string& level, const std::string& maxMebibytes = "") {
    std::remove(path.c_str());
    std::remove((path + ".1").c_str());
    SetVariable("NVR_ADAPTER_TRACE", path);
    SetVariable("NVR_ADAPTER_TRACE_LEVEL", level);
    if (maxMebibytes.empty()) {
      ClearVariable("NVR_ADAPTER_TRACE_MAX_MIB");
    } else {
      SetVariable("NVR_ADAPTER_TRACE_MAX_MIB", maxMebibytes);
    }
  }
  ~TraceSwitch() {
    ClearVariable("NVR_ADAPTER_TRACE");
    ClearVariable("NVR_ADAPTER_TRACE_LEVEL");
    ClearVariable("NVR_ADAPTER_TRACE_MAX_MIB");
  }
  TraceSwitch(const TraceSwitch&) = delete;
  TraceSwitch& operator=(const TraceSwitch&) = delete;
};

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every line of a trace file as JSON; a line that is not a JSON object fails the test.
inline std::vector<nlohmann::json> TraceRecords(const std::string& path) {
  std::vector<nlohmann::json> records;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    EXPECT_TRUE(record.is_object()) << "not a JSON object: " << line;
    if (record.is_object()) records.push_back(std::move(record));
  }
  return records;
}

inline std::vector<nlohmann::json> RecordsOfType(const std::vector<nlohmann::json>& records, const std::string& type) {
  std::vector<nlohmann::json> found;
  for (const nlohmann::json& record : records) {
    if (record.value("type", "") == type) found.push_back(record);
  }
  return found;
}

}  // namespace nvrtest
