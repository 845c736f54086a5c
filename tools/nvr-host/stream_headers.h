// What a stream says about itself in its own headers: codec, picture size and frame rate from the
// parameter sets of an H.264 or H.265 byte stream (bare, or packed in a program stream, whose own
// start codes are told apart by their forbidden bit), and the size of a JPEG picture. Nothing is
// decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct VideoFormat {
  std::string codec;  // "H.264" or "H.265"
  uint32_t width = 0;
  uint32_t height = 0;
  double framesPerSecond = 0;  // 0 when the headers carry no timing
};

// One NAL unit without its start code, emulation prevention bytes still in.
std::optional<VideoFormat> ParseH264Sps(const uint8_t* nal, size_t size);
std::optional<VideoFormat> ParseH265Sps(const uint8_t* nal, size_t size);
// The frame rate of an H.265 video parameter set's timing; 0 without one.
std::optional<double> ParseH265VpsFrameRate(const uint8_t* nal, size_t size);

// Reads a stream block by block until it knows the format and has seen the first key frame.
// Callers serialise Feed.
class StreamInspector {
 public:
  // True when this block holds the stream's first key frame.
  bool Feed(const uint8_t* data, size_t size);
  bool Done() const { return done_; }
  bool SawKeyFrame() const { return keyFrame_; }
  // Empty codec until a sequence parameter set was read.
  const VideoFormat& Format() const { return format_; }

 private:
  // Looks at the NAL units that start at or past `from`; true when one is the first key frame.
  bool Scan(size_t from);
  void Inspect(size_t start, size_t end);
  bool IsKeyFrame(size_t start) const;

  std::vector<uint8_t> bytes_;    // the stream so far, until done
  size_t pendingNal_ = SIZE_MAX;  // start of the last NAL unit, whose end has not arrived yet
  size_t scanned_ = 0;
  bool hevc_ = false;
  bool keyFrame_ = false;
  bool done_ = false;
  double vpsFrameRate_ = 0;
  VideoFormat format_;
};

struct PictureSize {
  uint32_t width;
  uint32_t height;
};

// The size in a JPEG's start-of-frame segment; nothing when the bytes are not a JPEG with one.
std::optional<PictureSize> JpegSize(const uint8_t* data, size_t size);

}  // namespace host
