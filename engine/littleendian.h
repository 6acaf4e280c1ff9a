#pragma once
#include <cstdint>

// The one little-endian helper of the tree: packets and image headers both
// store multi-byte integers least significant byte first.
namespace LittleEndian {

inline void putLe16(unsigned char *at, uint16_t value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

inline void putLe32(unsigned char *at, uint32_t value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
    at[2] = static_cast<unsigned char>(value >> 16);
    at[3] = static_cast<unsigned char>(value >> 24);
}

inline uint16_t getLe16(const unsigned char *at)
{
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

inline uint32_t getLe32(const unsigned char *at)
{
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8)
        | (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

} // namespace LittleEndian
