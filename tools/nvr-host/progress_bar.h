// A progress bar for long demo steps.
#pragma once

#include <cstdint>

namespace host {

// Redrawn in place on a terminal; elsewhere a plain line at every tenth of the way.
class ProgressBar {
 public:
  ProgressBar(bool terminal, const char* what) : terminal_(terminal), what_(what) {}

  void Show(uint64_t percent, const char* label);
  // Ends the bar's line before other output.
  void Break();

 private:
  void Redraw(uint64_t percent, const char* label);

  bool terminal_;
  const char* what_;  // names the figure on plain lines
  bool drawn_ = false;
  uint64_t lastTenth_ = UINT64_MAX;
};

}  // namespace host
