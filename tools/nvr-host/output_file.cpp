/*
 * Decides whether an output file may be written, creates its .part and moves it into place.
 * ExistingFileRefusal runs twice: as the option's check during parsing and again in the
 * constructor, since a file may have appeared in between. The caller writes through the stream
 * until CloseStream or Finish closes it. Only Finish sets finished_, and without that the
 * destructor removes the .part.
 */
#include "output_file.h"

#include <filesystem>
#include <system_error>

#include "host_platform.h"
#include "session.h"

namespace host {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPartSuffix = ".part";

bool Exists(const std::string& path) {
  std::error_code error;
  // exists follows a link, so it is false for one whose target is gone; is_symlink catches that
  // case, as the name is taken all the same.
  return fs::exists(fs::u8path(path), error) || fs::is_symlink(fs::u8path(path), error);
}

}  // namespace

std::string ExistingFileRefusal(const std::string& path, bool force) {
  if (force) return std::string();
  if (Exists(path)) return path + " exists; add --force to replace it";
  const std::string part = path + kPartSuffix;
  if (Exists(part)) return part + " exists (left by an unfinished run?); remove it, or add --force";
  return std::string();
}

// --force is defined first: CLI11 stores options in their order of definition, so its value is
// known when --out is checked, wherever it stands on the command line.
CLI::Option* AddOutputOptions(CLI::App& app, OutputOptions* options, const std::string& description,
                              const std::string& name) {
  CLI::Option* force = app.add_flag("--force", options->force,
                                    "Replace an existing " + name + " file (and a .part one left beside it)");
  CLI::Option* out = app.add_option(name, options->path, description)->check([options](const std::string& path) {
    return ExistingFileRefusal(path, options->force);
  });
  // Given without the output option, --force is a usage error.
  force->needs(out);
  return out;
}

OutputFile::OutputFile(const OutputOptions& options)
    : path_(options.path), part_(options.path + kPartSuffix), force_(options.force) {
  const std::string refusal = ExistingFileRefusal(path_, force_);
  if (!refusal.empty()) Fail(kExitUsage, refusal);
  std::error_code ignored;
  // CreateNewFile takes only a free name, so a leftover .part has to go first. The result can be
  // ignored: if the removal fails, the creation below fails and reports it.
  if (force_) fs::remove(fs::u8path(part_), ignored);
  std::string error;
  stream_ = CreateNewFile(part_, &error);
  if (stream_ == nullptr) Fail(kExitFailure, "cannot write " + error);
}

OutputFile::~OutputFile() {
  if (finished_) return;
  if (stream_ != nullptr) std::fclose(stream_);
  std::error_code ignored;
  fs::remove(fs::u8path(part_), ignored);
}

void OutputFile::CloseStream() {
  if (stream_ == nullptr) return;
  const bool closed = std::fclose(stream_) == 0;
  // fclose ends the stream even when it fails, so the pointer is cleared before Fail and the
  // destructor cannot close it a second time.
  stream_ = nullptr;
  if (!closed) Fail(kExitFailure, "cannot write " + part_);
}

void OutputFile::Finish() {
  // Closing flushes the buffered data, so an error such as a full disk shows before anything takes
  // the final name.
  CloseStream();
  std::string error;
  if (!RenameFile(part_, path_, force_, &error)) Fail(kExitFailure, "cannot rename " + part_ + " into place: " + error);
  finished_ = true;
}

}  // namespace host
