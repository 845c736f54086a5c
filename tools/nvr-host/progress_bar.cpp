#include "progress_bar.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace host {

namespace {

constexpr uint64_t kWhole = 100;
constexpr int kWidth = 40;

}  // namespace

void ProgressBar::Show(uint64_t percent, const char* label) {
  if (terminal_) {
    Redraw(percent, label);
  } else if (percent / 10 != lastTenth_) {
    lastTenth_ = percent / 10;
    std::printf("  %s %3llu%%  %s\n", what_, static_cast<unsigned long long>(percent), label);
  }
  std::fflush(stdout);
}

void ProgressBar::Break() {
  if (terminal_ && drawn_) std::printf("\n");
  drawn_ = false;
}

void ProgressBar::Redraw(uint64_t percent, const char* label) {
  const int filled = static_cast<int>(std::min(percent, kWhole) * kWidth / kWhole);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '-');
  std::printf("\r  [%s] %3llu%%  %-10s", bar.c_str(), static_cast<unsigned long long>(percent), label);
  drawn_ = true;
}

}  // namespace host
