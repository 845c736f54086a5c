// A program's printed output as lines, without their line ends (\n or \r\n).
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace nvrtest {

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace nvrtest
