// The plug-in's console lines come from several threads at once: download blocks arrive on the
// vendor's threads, each printing its size line. Through the exports a line split by another
// thread's shows only now and then, so this suite prints from many threads straight away.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/platform.h"

namespace {

constexpr int kThreads = 8;
constexpr int kLinesEach = 4000;

std::string LineOf(int thread) { return "console line of thread " + std::to_string(thread); }

TEST(ConsoleLinesTest, LinesPrintedOnSeveralThreadsAtOnceComeOutWhole) {
  testing::internal::CaptureStdout();
  std::vector<std::thread> printers;
  for (int thread = 0; thread < kThreads; ++thread) {
    printers.emplace_back([thread] {
      const std::string line = LineOf(thread);
      for (int i = 0; i < kLinesEach; ++i) platform::PrintLine(line);
    });
  }
  for (std::thread& printer : printers) printer.join();
  std::istringstream printed(testing::internal::GetCapturedStdout());

  std::set<std::string> expected;
  for (int thread = 0; thread < kThreads; ++thread) expected.insert(LineOf(thread));
  int lines = 0;
  int split = 0;
  for (std::string line; std::getline(printed, line); ++lines) split += expected.count(line) == 0 ? 1 : 0;
  EXPECT_EQ(split, 0);
  EXPECT_EQ(lines, kThreads * kLinesEach);
}

}  // namespace
