// The text the host shows for the (major type, minor type) pair of a device log record.
#pragma once

#include <cstdint>
#include <string_view>

namespace devlog {

// The pair's text as UTF-16, or "错误" for a pair the devices do not define.
std::u16string_view LogTypeText(uint32_t majorType, uint32_t minorType);

}  // namespace devlog
