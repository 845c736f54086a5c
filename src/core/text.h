// Bounded copies between fixed-width text fields.
#pragma once

#include <cstddef>
#include <cstring>

namespace core {

// strncpy semantics: copies up to `width` bytes of src (itself at most srcWidth bytes), then pads
// with zeros; no terminator when the text fills the field.
inline void CopyField(char* out, size_t width, const char* src, size_t srcWidth) {
  size_t length = 0;
  while (length < width && length < srcWidth && src[length] != '\0') ++length;
  std::memcpy(out, src, length);
  std::memset(out + length, 0, width - length);
}

// A NUL-terminated copy of a host text field of N bytes that may lack its terminator.
template <size_t N>
struct BoundedText {
  explicit BoundedText(const char (&field)[N]) { CopyField(text, N, field, N), text[N] = '\0'; }
  ~BoundedText() { Wipe(); }
  BoundedText(const BoundedText&) = delete;
  BoundedText& operator=(const BoundedText&) = delete;
  // Overwrites the copy so that no secret outlives its use.
  void Wipe() {
    volatile char* bytes = text;
    for (size_t i = 0; i <= N; ++i) bytes[i] = 0;
  }
  char text[N + 1];
};

}  // namespace core
