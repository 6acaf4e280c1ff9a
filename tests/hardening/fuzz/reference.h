#pragma once
// Independent reference computations for the fuzz oracles: written from the
// bit-level description of the word CRC and of the BCD digits, not from the
// product code, so that a fuzz target compares two implementations.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "referencecrc.h"

namespace Reference {

inline uint32_t le32(const unsigned char *at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

inline void putLe32(unsigned char *at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The packet CRC in bytes 60..63 of a 64-byte packet.
inline bool packetCrcValid(const unsigned char *packet)
{
    return TestSupport::bitwiseWordCrc(packet, 15) == le32(packet + 60);
}

inline void sealPacket(unsigned char *packet)
{
    putLe32(packet + 60, TestSupport::bitwiseWordCrc(packet, 15));
}

inline uint32_t bcdFromDigits(const char *digits)
{
    uint32_t value = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = digits[i];
        if (c == '\0')
            break;
        if (c >= '0' && c <= '9')
            value |= uint32_t(c - '0') << (28 - 4 * i);
    }
    return value;
}

} // namespace Reference

// A broken invariant: print it and abort, so libFuzzer saves the input.
#define FUZZ_REQUIRE(condition, ...)                                                          \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            std::fprintf(stderr, "invariant broken: %s (%s:%d): ", #condition, __FILE__,     \
                         __LINE__);                                                           \
            std::fprintf(stderr, __VA_ARGS__);                                                \
            std::fprintf(stderr, "\n");                                                       \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)
