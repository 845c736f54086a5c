// What nvr-host check reads from a stream's own headers, on parameter sets written bit by bit
// from the standards' syntax: sizes with cropping, frame rates from the timing information,
// sub-layers, scaling lists, emulation prevention bytes, and the stream cut into blocks anywhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "stream_headers.h"

namespace nvrtest {
namespace {

using host::StreamInspector;
using host::VideoFormat;

// H.265: three temporal sub-layers in the VPS (25 frames/s), two in the SPS, 1920x1088 cut to 1080.
const uint8_t kH265Vps[] = {
    0x40, 0x01, 0x0c, 0x05, 0xff, 0xff, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00,
    0x03, 0x00, 0x78, 0xf0, 0x00, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03,
    0x00, 0x5a, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x5a, 0x97,
    0x2e, 0x5c, 0x0c, 0x00, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0x65, 0x40
};
const uint8_t kH265Sps[] = {
    0x42, 0x01, 0x03, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x78,
    0xc0, 0x00, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x5a, 0xa0,
    0x03, 0xc0, 0x80, 0x11, 0x07, 0xcb, 0x96
};
// H.264 High profile 1920x1088 cut to 1080, 25 frames/s, with scaling lists and the picture order
// of type 1; progressive, and the same as fields.
const uint8_t kH264Sps[] = {
    0x67, 0x64, 0x00, 0x28, 0xad, 0x84, 0x41, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x50, 0xa9, 0x98,
    0xe5, 0x01, 0xe0, 0x08, 0x9f, 0x97, 0xff, 0x00, 0x01, 0x00, 0x01, 0x6a, 0x02, 0x02, 0x03, 0xe0, 0x00, 0x00,
    0x03, 0x00, 0x20, 0x00, 0x00, 0x06, 0x50, 0x40
};
const uint8_t kH264InterlacedSps[] = {
    0x67, 0x64, 0x00, 0x28, 0xad, 0x84, 0x41, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x50, 0xa9, 0x98,
    0xe5, 0x01, 0xe0, 0x11, 0x3f, 0x7f, 0xf8, 0x00, 0x08, 0x00, 0x0b, 0x50, 0x10, 0x10, 0x1f, 0x00, 0x00, 0x03,
    0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x32, 0x82
};

const uint8_t kStartCode[] = {0, 0, 0, 1};

void Append(std::vector<uint8_t>* stream, const uint8_t* nal, size_t size) {
  stream->insert(stream->end(), std::begin(kStartCode), std::end(kStartCode));
  stream->insert(stream->end(), nal, nal + size);
}

TEST(StreamHeaders, ParameterSetsGiveCodecSizeAndFrameRate) {
  struct Case {
    const char* what;
    std::optional<VideoFormat> format;
    VideoFormat expected;
  };
  const Case cases[] = {
      {"H.264 frames", host::ParseH264Sps(kH264Sps, sizeof kH264Sps), {"H.264", 1920, 1080, 25}},
      {"H.264 fields", host::ParseH264Sps(kH264InterlacedSps, sizeof kH264InterlacedSps), {"H.264", 1920, 1080, 25}},
      {"H.265", host::ParseH265Sps(kH265Sps, sizeof kH265Sps), {"H.265", 1920, 1080, 0}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.format.has_value()) << c.what;
    EXPECT_EQ(c.format->codec, c.expected.codec) << c.what;
    EXPECT_EQ(c.format->width, c.expected.width) << c.what;
    EXPECT_EQ(c.format->height, c.expected.height) << c.what;
    EXPECT_EQ(c.format->framesPerSecond, c.expected.framesPerSecond) << c.what;
  }
  EXPECT_EQ(host::ParseH265VpsFrameRate(kH265Vps, sizeof kH265Vps), 25.0);
}

TEST(StreamHeaders, ACutParameterSetIsNoFormat) {
  EXPECT_FALSE(host::ParseH264Sps(kH264Sps, 12).has_value());
  EXPECT_FALSE(host::ParseH265Sps(kH265Sps, 30).has_value());
  EXPECT_FALSE(host::ParseH265VpsFrameRate(kH265Vps, 40).has_value());
  EXPECT_FALSE(host::ParseH264Sps(kH265Sps, sizeof kH265Sps).has_value());
}

// An H.265 stream inside program stream packets, fed in blocks of every size from 1 byte: the
// format is known and the key frame seen in the block that holds its header, and only there.
TEST(StreamHeaders, TheInspectorFindsTheFormatAndTheFirstKeyFrameAcrossBlocks) {
  const uint8_t packHeader[] = {0x00, 0x00, 0x01, 0xba, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xc3, 0xf8};
  const uint8_t pesHeader[] = {0x00, 0x00, 0x01, 0xe0, 0x10, 0x00, 0x80, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
  const uint8_t trailingSlice[] = {0x02, 0x01, 0xd0, 0x10};
  const uint8_t pps[] = {0x44, 0x01, 0xc1, 0x72, 0xb4, 0x62, 0x40};
  const uint8_t idrSlice[] = {0x26, 0x01, 0xaf, 0x06, 0xb8, 0x63, 0xef, 0x3a};
  std::vector<uint8_t> stream(std::begin(packHeader), std::end(packHeader));
  stream.insert(stream.end(), std::begin(pesHeader), std::end(pesHeader));
  Append(&stream, trailingSlice, sizeof trailingSlice);  // before any parameter set: not a key frame
  Append(&stream, kH265Vps, sizeof kH265Vps);
  Append(&stream, kH265Sps, sizeof kH265Sps);
  Append(&stream, pps, sizeof pps);
  const size_t idrHeader = stream.size() + sizeof kStartCode;
  Append(&stream, idrSlice, sizeof idrSlice);
  Append(&stream, trailingSlice, sizeof trailingSlice);
  for (size_t block = 1; block <= stream.size(); ++block) {
    StreamInspector inspector;
    size_t keyFrameBlocks = 0;
    for (size_t at = 0; at < stream.size(); at += block) {
      const size_t size = std::min(block, stream.size() - at);
      if (!inspector.Feed(stream.data() + at, size)) continue;
      ++keyFrameBlocks;
      EXPECT_GE(idrHeader + 1, at) << block;
      EXPECT_LT(idrHeader, at + size) << block;
    }
    EXPECT_EQ(keyFrameBlocks, 1u) << block;
    EXPECT_TRUE(inspector.Done()) << block;
    EXPECT_EQ(inspector.Format().codec, "H.265") << block;
    EXPECT_EQ(inspector.Format().width, 1920u) << block;
    EXPECT_EQ(inspector.Format().height, 1080u) << block;
    EXPECT_EQ(inspector.Format().framesPerSecond, 25.0) << block;
  }
}

TEST(StreamHeaders, JpegSizeComesFromTheFrameHeader) {
  const uint8_t jpeg[] = {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x04, 0x4a, 0x46, 0xff, 0xc0, 0x00, 0x0b,
                          0x08, 0x02, 0xd0, 0x05, 0x00, 0x01, 0x01, 0x11, 0x00, 0xff, 0xd9};
  const std::optional<host::PictureSize> size = host::JpegSize(jpeg, sizeof jpeg);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, 1280u);
  EXPECT_EQ(size->height, 720u);
  EXPECT_FALSE(host::JpegSize(jpeg, 12).has_value());
  const uint8_t notJpeg[] = {'B', 'M', 0, 0, 0, 0};
  EXPECT_FALSE(host::JpegSize(notJpeg, sizeof notJpeg).has_value());
}

}  // namespace
}  // namespace nvrtest
