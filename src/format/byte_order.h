// Frames are little-endian 16-bit words on every host. Packing writes every
// word through this, so it never depends on the host's endianness; reading
// goes byte by byte (frame_layout.h), which has no byte order.
#pragma once

#include <cstdint>

namespace pelorin {

inline void StoreWordLE(std::uint8_t* bytes, std::uint16_t word) {
    bytes[0] = static_cast<std::uint8_t>(word & 0xFF);
    bytes[1] = static_cast<std::uint8_t>(word >> 8);
}

}  // namespace pelorin
