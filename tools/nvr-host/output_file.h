// A file a command writes (a download, a stream, a picture). It is written as <path>.part, a file
// made anew, and renamed to <path> only once complete; one left unfinished (a refusal, an error,
// Ctrl-C) is removed. An existing <path> is replaced only with --force, so the tool never
// truncates or deletes a file it did not create.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

namespace host {

struct OutputOptions {
  std::string path;
  bool force = false;
};

// Adds --out (or the option `name`, returned) and --force to a command; an existing file without
// --force is a usage error.
CLI::Option* AddOutputOptions(CLI::App& app, OutputOptions* options, const std::string& description,
                              const std::string& name = "--out");

class OutputFile {
 public:
  // Makes <path>.part; exit 2 when <path> or <path>.part exists without force, exit 1 when the
  // file cannot be made.
  explicit OutputFile(const OutputOptions& options);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& Path() const { return path_; }
  const std::string& PartPath() const { return part_; }
  // The .part open for writing; null once closed.
  std::FILE* Stream() const { return stream_; }
  // Closes the .part, for a file the device writes itself.
  void CloseStream();
  // Closes the .part and renames it into place; exit 1 when either fails.
  void Finish();

 private:
  std::string path_;
  std::string part_;
  bool force_;
  std::FILE* stream_ = nullptr;
  bool finished_ = false;
};

// What refuses an existing file: the message, or empty when `path` may be written.
std::string ExistingFileRefusal(const std::string& path, bool force);

}  // namespace host
