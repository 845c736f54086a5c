/*
 * Learns codec, picture size, frame rate and the first key frame from a byte stream that arrives
 * in blocks of any size, and reads a JPEG's size from its segments. Feed appends a block to the
 * held bytes and lets Scan look for start codes; each new start code closes the NAL unit before
 * it, which Inspect then hands to the parameter set parsers. These read through Bits, whose
 * failure flag stays set, so a run of reads needs one check at its end. An H.265 VPS has to come
 * before the SPS, and an SPS before a key frame counts.
 */
#include "stream_headers.h"

#include <algorithm>

namespace host {

namespace {

constexpr size_t kMaxHeldBytes = 8u << 20;  // a stream that shows no parameter set by then has none
constexpr uint8_t kForbiddenBit = 0x80;
constexpr uint8_t kH264TypeMask = 0x1f;
constexpr uint8_t kH264IdrSlice = 5;
constexpr uint8_t kH264Sps = 7;
constexpr uint8_t kH265Vps = 32;
constexpr uint8_t kH265Sps = 33;
constexpr uint8_t kH265FirstKeyFrame = 16;  // BLA, IDR and CRA pictures
constexpr uint8_t kH265LastKeyFrame = 21;
constexpr uint8_t kH265BaseLayer = 0x01;  // second header byte: layer 0, temporal ID 1

// The type is in the six bits below the forbidden bit: 0x42 gives 0x21, that is 33, a sequence
// parameter set.
uint8_t H265Type(uint8_t firstByte) { return (firstByte >> 1) & 0x3f; }

// The bits of a NAL unit's payload, emulation prevention bytes taken out; reading past the end fails.
class Bits {
 public:
  // Copies the payload once so that the readers need not care about emulation prevention: 00 00 03
  // 01 becomes 00 00 01. The zero count restarts after a dropped 03, since the next 03 needs two
  // zeros of its own.
  Bits(const uint8_t* nal, size_t size, size_t headerBytes) {
    int zeros = 0;
    for (size_t i = headerBytes; i < size; ++i) {
      if (zeros >= 2 && nal[i] == 0x03) {
        zeros = 0;
        continue;
      }
      zeros = nal[i] == 0 ? zeros + 1 : 0;
      bytes_.push_back(nal[i]);
    }
  }

  // Once false it stays false, and further reads yield zero bits, so callers may read on and check
  // later.
  bool Ok() const { return ok_; }

  // Most significant bit first. A count of 0 gives 0, which Ue relies on for the one-bit code.
  uint32_t U(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | Bit();
    return value;
  }
  void Skip(int count) {
    for (int i = 0; i < count; ++i) Bit();
  }
  // Exp-Golomb code: count the zeros before the first 1, then read as many bits. 00101 has two
  // zeros, so the result is 4 - 1 + 1 = 4. More than 31 zeros would not fit 32 bits and count as
  // failure.
  uint32_t Ue() {
    int zeros = 0;
    while (ok_ && Bit() == 0)
      if (++zeros > 31) ok_ = false;
    if (!ok_) return 0;
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + U(zeros));
  }
  // Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 become 1, -1, 2, -2.
  int32_t Se() {
    const uint32_t code = Ue();
    return (code & 1) != 0 ? static_cast<int32_t>((code + 1) / 2) : -static_cast<int32_t>(code / 2);
  }

 private:
  uint32_t Bit() {
    if (position_ >= bytes_.size() * 8) {
      ok_ = false;
      return 0;
    }
    const uint32_t bit = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1;
    ++position_;
    return bit;
  }

  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
  bool ok_ = true;
};

// Only these profiles carry the chroma and scaling fields. A wrong answer here shifts every later
// read in the SPS.
bool HasChromaFormat(uint32_t profile) {
  switch (profile) {
    case 44:
    case 83:
    case 86:
    case 100:
    case 110:
    case 118:
    case 122:
    case 128:
    case 134:
    case 135:
    case 138:
    case 139:
    case 144:
    case 244:
      return true;
    default:
      return false;
  }
}

// The values are not kept but must be worked out, because a list ends early when the next scale
// becomes 0: a first delta of -8 gives (8 - 8 + 256) % 256 = 0 and nothing more is read.
void SkipScalingList(Bits& bits, int size) {
  int32_t last = 8;
  int32_t next = 8;
  for (int j = 0; j < size && next != 0; ++j) {
    next = (last + bits.Se() + 256) % 256;
    if (next != 0) last = next;
  }
}

// Chroma format, and whether its planes are coded apart; sets nothing else.
uint32_t ReadH264Chroma(Bits& bits, uint32_t profile, bool* separatePlanes) {
  // Profiles without the field are 4:2:0, which is format 1.
  uint32_t chroma = 1;
  if (!HasChromaFormat(profile)) return chroma;
  chroma = bits.Ue();
  if (chroma == 3) *separatePlanes = bits.U(1) != 0;
  bits.Ue();  // bit depths
  bits.Ue();
  bits.Skip(1);
  // Each list has its own presence flag; the first six hold 16 entries, the others 64.
  if (bits.U(1) != 0)
    for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i)
      if (bits.U(1) != 0) SkipScalingList(bits, i < 6 ? 16 : 64);
  return chroma;
}

void SkipH264PictureOrder(Bits& bits) {
  bits.Ue();  // log2 of the frame number's range
  const uint32_t type = bits.Ue();
  if (type == 0) {
    bits.Ue();
  } else if (type == 1) {
    bits.Skip(1);
    bits.Se();
    bits.Se();
    const uint32_t cycle = bits.Ue();
    // The count comes from the stream, so the loop also stops when the bits run out.
    for (uint32_t i = 0; i < cycle && bits.Ok(); ++i) bits.Se();
  }
}

// The frame rate in an H.264 SPS's video usability information; 0 without timing.
double ReadH264Timing(Bits& bits) {
  if (bits.U(1) == 0) return 0;                                         // no usability information
  // Ratio 255 means that width and height follow as two 16-bit numbers.
  if (bits.U(1) != 0 && bits.U(8) == 255) bits.Skip(32);                // sample aspect ratio
  if (bits.U(1) != 0) bits.Skip(1);                                     // overscan
  if (bits.U(1) != 0 && (bits.Skip(4), bits.U(1) != 0)) bits.Skip(24);  // video signal type, colour
  if (bits.U(1) != 0) {                                                 // chroma sample location
    bits.Ue();
    bits.Ue();
  }
  if (bits.U(1) == 0) return 0;
  const uint32_t unitsInTick = bits.U(32);
  const uint32_t timeScale = bits.U(32);
  if (!bits.Ok() || unitsInTick == 0) return 0;
  // With a time scale of 50 and 1 unit in a tick this gives 25 frames a second.
  return static_cast<double>(timeScale) / (2.0 * unitsInTick);  // a tick is a field
}

void SkipH265ProfileTierLevel(Bits& bits, uint32_t subLayers) {
  bits.Skip(2 + 1 + 5 + 32 + 48 + 8);  // general profile, flags and level
  std::vector<bool> profilePresent(subLayers);
  std::vector<bool> levelPresent(subLayers);
  for (uint32_t i = 0; i < subLayers; ++i) {
    profilePresent[i] = bits.U(1) != 0;
    levelPresent[i] = bits.U(1) != 0;
  }
  // With at least one sub-layer the flag pairs are padded to eight: 2 sub-layers leave 6 pairs, or
  // 12 bits, to skip.
  if (subLayers > 0)
    for (uint32_t i = subLayers; i < 8; ++i) bits.Skip(2);
  for (uint32_t i = 0; i < subLayers; ++i) {
    if (profilePresent[i]) bits.Skip(88);
    if (levelPresent[i]) bits.Skip(8);
  }
}

}  // namespace

// The size follows fields of variable length, so each one before it has to be read in order even
// if its value is dropped. Data that ends early, even in the timing part, gives nothing.
std::optional<VideoFormat> ParseH264Sps(const uint8_t* nal, size_t size) {
  if (size < 4 || (nal[0] & kH264TypeMask) != kH264Sps) return std::nullopt;
  Bits bits(nal, size, 1);
  const uint32_t profile = bits.U(8);
  bits.Skip(16);  // constraints and level
  bits.Ue();      // SPS id
  bool separatePlanes = false;
  const uint32_t chroma = ReadH264Chroma(bits, profile, &separatePlanes);
  SkipH264PictureOrder(bits);
  bits.Ue();  // reference frames
  bits.Skip(1);
  const uint32_t widthInMacroblocks = bits.Ue() + 1;
  const uint32_t heightInMapUnits = bits.Ue() + 1;
  const uint32_t framesOnly = bits.U(1);
  if (framesOnly == 0) bits.Skip(1);
  bits.Skip(1);
  uint32_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom
  if (bits.U(1) != 0)
    for (uint32_t& side : crop) side = bits.Ue();
  const double framesPerSecond = ReadH264Timing(bits);
  if (!bits.Ok()) return std::nullopt;
  const bool subsampled = chroma != 0 && !separatePlanes;
  // Cropping is counted in chroma samples, and in pairs of rows when fields are allowed. For 4:2:0
  // frames, 68 map units are 1088 rows, and a bottom crop of 4 takes off 2 * 4 = 8, leaving 1080.
  const uint32_t cropX = subsampled && chroma < 3 ? 2 : 1;
  const uint32_t cropY = (subsampled && chroma == 1 ? 2 : 1) * (2 - framesOnly);
  const uint64_t width = uint64_t{widthInMacroblocks} * 16;
  const uint64_t height = uint64_t{heightInMapUnits} * 16 * (2 - framesOnly);
  const uint64_t cropWidth = uint64_t{cropX} * (crop[0] + crop[1]);
  const uint64_t cropHeight = uint64_t{cropY} * (crop[2] + crop[3]);
  // A crop as large as the picture is refused; the unsigned subtraction below would wrap.
  if (cropWidth >= width || cropHeight >= height) return std::nullopt;
  return VideoFormat{"H.264", static_cast<uint32_t>(width - cropWidth), static_cast<uint32_t>(height - cropHeight),
                     framesPerSecond};
}

// Unlike H.264, the size is stored in samples, not macroblocks. The rate stays 0 here and Inspect
// fills it in from the VPS.
std::optional<VideoFormat> ParseH265Sps(const uint8_t* nal, size_t size) {
  if (size < 4 || H265Type(nal[0]) != kH265Sps) return std::nullopt;
  Bits bits(nal, size, 2);
  bits.Skip(4);  // VPS id
  const uint32_t subLayers = bits.U(3);
  bits.Skip(1);
  SkipH265ProfileTierLevel(bits, subLayers);
  bits.Ue();  // SPS id
  const uint32_t chroma = bits.Ue();
  bool separatePlanes = false;
  if (chroma == 3) separatePlanes = bits.U(1) != 0;
  const uint32_t width = bits.Ue();
  const uint32_t height = bits.Ue();
  uint32_t window[4] = {0, 0, 0, 0};  // left, right, top, bottom
  if (bits.U(1) != 0)
    for (uint32_t& side : window) side = bits.Ue();
  if (!bits.Ok()) return std::nullopt;
  const bool subsampled = chroma != 0 && !separatePlanes;
  const uint64_t cropWidth = uint64_t{subsampled && chroma < 3 ? 2u : 1u} * (window[0] + window[1]);
  const uint64_t cropHeight = uint64_t{subsampled && chroma == 1 ? 2u : 1u} * (window[2] + window[3]);
  if (cropWidth >= width || cropHeight >= height) return std::nullopt;
  return VideoFormat{"H.265", static_cast<uint32_t>(width - cropWidth), static_cast<uint32_t>(height - cropHeight), 0};
}

std::optional<double> ParseH265VpsFrameRate(const uint8_t* nal, size_t size) {
  if (size < 4 || H265Type(nal[0]) != kH265Vps) return std::nullopt;
  Bits bits(nal, size, 2);
  bits.Skip(4 + 1 + 1 + 6);  // VPS id, base layer flags, layers
  const uint32_t subLayers = bits.U(3);
  bits.Skip(1 + 16);
  SkipH265ProfileTierLevel(bits, subLayers);
  const bool orderingForAll = bits.U(1) != 0;
  // Three numbers for each sub-layer, or for the highest one only: with subLayers 2 that is three
  // rounds or one.
  for (uint32_t i = orderingForAll ? 0 : subLayers; i <= subLayers && bits.Ok(); ++i) {
    bits.Ue();
    bits.Ue();
    bits.Ue();
  }
  const uint32_t maxLayerId = bits.U(6);
  const uint32_t layerSets = bits.Ue();
  for (uint32_t i = 0; i < layerSets && bits.Ok(); ++i) bits.Skip(static_cast<int>(maxLayerId) + 1);
  // Checked before the timing flag, since exhausted data reads as 0 and would pass for a set
  // without timing.
  if (!bits.Ok()) return std::nullopt;
  if (bits.U(1) == 0) return 0.0;
  const uint32_t unitsInTick = bits.U(32);
  const uint32_t timeScale = bits.U(32);
  if (!bits.Ok()) return std::nullopt;
  return unitsInTick == 0 ? 0.0 : static_cast<double>(timeScale) / unitsInTick;
}

// Returns true at most once in the inspector's life. After that, or after giving up on too many
// held bytes, blocks are ignored and the format stays readable.
bool StreamInspector::Feed(const uint8_t* data, size_t size) {
  if (done_ || data == nullptr || size == 0) return false;
  bytes_.insert(bytes_.end(), data, data + size);
  const bool keyFrame = Scan(scanned_);
  if ((keyFrame_ && !format_.codec.empty()) || bytes_.size() > kMaxHeldBytes) {
    done_ = true;
    // Swapping with an empty vector gives the memory back; clear would keep the capacity.
    std::vector<uint8_t>().swap(bytes_);
  }
  return keyFrame;
}

// The last four bytes stay unexamined until more arrive, so a start code split between two blocks
// is still found, and a key frame is reported with the block that completes its header.
bool StreamInspector::Scan(size_t from) {
  bool keyFrame = false;
  size_t at = from;
  for (; at + 4 < bytes_.size(); ++at) {  // a start code and two header bytes
    if (bytes_[at] != 0 || bytes_[at + 1] != 0 || bytes_[at + 2] != 1) continue;
    // Must run before the key frame test below, which needs the format this unit may supply.
    if (pendingNal_ != SIZE_MAX) Inspect(pendingNal_, at);
    pendingNal_ = at + 3;
    if (!keyFrame_ && IsKeyFrame(pendingNal_)) keyFrame = keyFrame_ = true;
    at += 2;
  }
  scanned_ = at;
  // What lies before the last NAL unit's start is read: only the rest is kept.
  const size_t keep = pendingNal_ == SIZE_MAX ? scanned_ : std::min(pendingNal_, scanned_);
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(keep));
  // Both offsets index bytes_ and move back by what was erased; a pending unit then starts at 0.
  scanned_ -= keep;
  if (pendingNal_ != SIZE_MAX) pendingNal_ -= keep;
  return keyFrame;
}

// Without a format the codec is unknown and the header can't be judged. 0x65 is an H.264 IDR slice
// (type 5); 0x26 is H.265 type 19.
bool StreamInspector::IsKeyFrame(size_t start) const {
  if (format_.codec.empty()) return false;
  const uint8_t header = bytes_[start];
  if ((header & kForbiddenBit) != 0) return false;
  if (!hevc_) return (header & kH264TypeMask) == kH264IdrSlice;
  const uint8_t type = H265Type(header);
  return type >= kH265FirstKeyFrame && type <= kH265LastKeyFrame;
}

void StreamInspector::Inspect(size_t start, size_t end) {
  if (!format_.codec.empty() || end < start + 2) return;
  const uint8_t* nal = bytes_.data() + start;
  const size_t size = end - start;
  if ((nal[0] & kForbiddenBit) != 0) return;  // a program stream's own start code
  // The VPS is what tells H.265 apart. Its first byte 0x40 is type 0 in H.264, so it is not taken
  // for an H.264 SPS.
  if (nal[1] == kH265BaseLayer && H265Type(nal[0]) == kH265Vps) {
    hevc_ = true;
    vpsFrameRate_ = ParseH265VpsFrameRate(nal, size).value_or(0);
    return;
  }
  const std::optional<VideoFormat> format = hevc_ ? ParseH265Sps(nal, size) : ParseH264Sps(nal, size);
  if (!format) return;
  format_ = *format;
  if (hevc_) format_.framesPerSecond = vpsFrameRate_;
}

// Walks from segment to segment after the two opening bytes until a start-of-frame marker appears.
std::optional<PictureSize> JpegSize(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
  size_t at = 2;
  while (at + 4 <= size) {
    if (data[at] != 0xFF) return std::nullopt;
    const uint8_t marker = data[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    const size_t length = (size_t{data[at + 2]} << 8) | data[at + 3];
    // C4, C8 and CC lie in the same range but are not frame headers.
    const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (startOfFrame) {
      if (length < 7 || at + 9 > size) return std::nullopt;
      // Height is stored before width: 04 38 07 80 is 1920 by 1080.
      return PictureSize{(uint32_t{data[at + 7]} << 8) | data[at + 8], (uint32_t{data[at + 5]} << 8) | data[at + 6]};
    }
    if (marker == 0xD9 || marker == 0xDA || length < 2) return std::nullopt;  // no frame header before the data
    // The length counts its own two bytes but not the marker's two.
    at += 2 + length;
  }
  return std::nullopt;
}

}  // namespace host
