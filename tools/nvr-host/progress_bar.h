// A progress bar for long demo steps: one line redrawn in place on a terminal; elsewhere plain
// lines, at most one a second (and the end), so that a log stays short.
#pragma once

#include <chrono>
#include <cstdint>

namespace host {

class ProgressBar {
 public:
  explicit ProgressBar(bool terminal) : terminal_(terminal) {}

  void Show(uint64_t percent, const char* label);
  // Ends the bar's line before other output.
  void Break();

 private:
  void Redraw(uint64_t percent, const char* label);
  bool PlainLineDue(uint64_t percent);

  bool terminal_;
  bool drawn_ = false;
  uint64_t lastShown_ = UINT64_MAX;
  std::chrono::steady_clock::time_point lastLine_{};
};

}  // namespace host
