// Frames are little-endian 16-bit words on every host. All byte order goes
// through this pair, so packing never depends on the host's endianness.
#pragma once

#include <cstdint>

namespace pelorin {

inline void StoreWordLE(std::uint8_t* bytes, std::uint16_t word) {
    bytes[0] = static_cast<std::uint8_t>(word & 0xFF);
    bytes[1] = static_cast<std::uint8_t>(word >> 8);
}

inline std::uint16_t LoadWordLE(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

}  // namespace pelorin
