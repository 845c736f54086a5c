// The local time zone of the test process, switched for one test and back.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace nvrtest {

class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    const char* old = std::getenv("TZ");
    hadZone_ = old != nullptr;
    if (hadZone_) old_ = old;
    Set(zone);
  }
  ~LocalZone() { Set(hadZone_ ? old_.c_str() : nullptr); }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  static void Set(const char* zone) {
#if defined(_WIN32)
    _putenv_s("TZ", zone != nullptr ? zone : "");
    _tzset();
#else
    if (zone != nullptr) {
      setenv("TZ", zone, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
#endif
  }

  bool hadZone_ = false;
  std::string old_;
};

}  // namespace nvrtest
