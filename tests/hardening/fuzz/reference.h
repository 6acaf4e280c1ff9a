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

// Packed BCD read as what it is, a hexadecimal number whose digits are all
// decimal: the eight characters become an eight-digit hexadecimal text (a
// character that is not a digit, and every place from a NUL on, gives '0'),
// and the C library reads that text.
inline uint32_t bcdFromDigits(const char *digits)
{
    char hexText[9] = "00000000";
    const size_t length = strnlen(digits, 8);
    for (size_t place = 0; place < length; ++place)
        if (std::strchr("0123456789", digits[place]))
            hexText[place] = digits[place];
    return uint32_t(std::strtoul(hexText, nullptr, 16));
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
