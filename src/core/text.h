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

// The same into a field that must stay NUL-terminated: at most width - 1 bytes of text.
inline void CopyTerminated(char* out, size_t width, const char* src, size_t srcWidth) {
  CopyField(out, width - 1, src, srcWidth);
  out[width - 1] = '\0';
}

// Zeroes memory that held a secret, in a way the compiler cannot drop as a dead store.
inline void WipeBytes(void* memory, size_t size) {
  volatile unsigned char* bytes = static_cast<unsigned char*>(memory);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

// A NUL-terminated copy of a host text field of N bytes that may lack its terminator.
template <size_t N>
struct BoundedText {
  explicit BoundedText(const char (&field)[N]) { CopyField(text, N, field, N), text[N] = '\0'; }
  ~BoundedText() { Wipe(); }
  BoundedText(const BoundedText&) = delete;
  BoundedText& operator=(const BoundedText&) = delete;
  // Overwrites the copy so that no secret outlives its use.
  void Wipe() { WipeBytes(text, sizeof text); }
  char text[N + 1];
};

}  // namespace core
