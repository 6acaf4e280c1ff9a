#pragma once
// The word CRC written from its bit-level definition, apart from the product's
// table-driven code, so that the tests, the benchmark and the fuzz oracles
// compare two implementations. Plain C++: the fuzz targets use it as well.
#include <cstdint>

namespace TestSupport {

// Register from all ones, polynomial 0x04C11DB7, each little-endian word fed
// from bit 31 down, no reflection, no final inversion.
inline uint32_t bitwiseWordCrc(const unsigned char *bytes, long wordCount)
{
    uint32_t reg = 0xFFFFFFFFu;
    for (long i = 0; i < wordCount; ++i) {
        const unsigned char *at = bytes + 4 * i;
        uint32_t word = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
        for (int bit = 0; bit < 32; ++bit) {
            reg = ((reg ^ word) & 0x80000000u) ? (reg << 1) ^ 0x04C11DB7u : reg << 1;
            word <<= 1;
        }
    }
    return reg;
}

} // namespace TestSupport
