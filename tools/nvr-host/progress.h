// The progress of a long job: one line redrawn in place on a terminal; elsewhere a plain line, or
// a JSON object, at most once a second, so that logs stay readable.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "console.h"

namespace host {

// What both kinds of progress share: the pace of their lines and how a line is shown.
class PacedLine {
 public:
  PacedLine(Console& console, std::string job);
  double Seconds() const;

 protected:
  // Whether the latest state is shown now: the first always, then at the redraw or the plain
  // pace; the final one when it has not been shown yet.
  bool ShowNow(bool final);
  // A text line: redrawn in place on a terminal, printed plainly elsewhere.
  void Draw(const std::string& line);
  // A line of a job with an end: on a terminal a bar takes what room the figures leave.
  void DrawPercent(double percent, const std::string& figures);
  void Shown();

  Console& console_;
  const std::string job_;

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point start_;
  Clock::time_point lastShown_;
  bool shown_ = false;
  bool pending_ = true;  // the latest state has not been shown
};

// A job with an end: percent, bar, bytes, rate and time left.
class Progress : public PacedLine {
 public:
  using PacedLine::PacedLine;

  // percent 0 to 100 (a later value may be lower, after a seek); bytes so far.
  void Update(double percent, uint64_t bytes);
  // The last state, shown whatever the pace, and the line closed.
  void Finish();

 private:
  void Show();
  double Rate() const;  // bytes per second
  double SecondsLeft() const;
  std::string Figures() const;

  double percent_ = 0;
  uint64_t bytes_ = 0;
};

// A job that lasts a given time (a talk session held open): percent, bar, and the seconds gone of
// the whole.
class TimedProgress : public PacedLine {
 public:
  TimedProgress(Console& console, std::string job, double totalSeconds);

  // Shows the time gone; true once all of it has.
  bool Update();
  void Finish();

 private:
  void Show();

  double total_;
  double elapsed_ = 0;
};

// A job without an end (live view): seconds, blocks, bytes and bit rate.
class Meter : public PacedLine {
 public:
  using PacedLine::PacedLine;
  void Update(uint64_t blocks, uint64_t bytes);
  void Finish();

 private:
  void Show();

  uint64_t blocks_ = 0;
  uint64_t bytes_ = 0;
};

struct JobState {
  uint64_t percent;
  uint64_t bytes;
  bool failed = false;  // the device says the job has failed
};

// Shows a job's progress until it reaches 100 %. Ends the command with exit 4 when the job has
// failed or neither its percent nor its bytes move for half a minute, with exit 130 when
// interrupted (143 on SIGTERM) and `stopAsked`, when given, agrees.
void FollowToEnd(Console& console, const std::string& job, const std::function<JobState()>& state,
                 bool (*stopAsked)() = nullptr);

// "1.5 MiB", "320 KiB", "12 B".
std::string ByteText(double bytes);

}  // namespace host
