/*
 * Computes a 32-bit CRC over little-endian words and keeps it in the last four bytes of a buffer.
 * crcAppend() writes it there and crcCheck() compares it; both take their range from
 * coveredWords(), so they agree on the bytes covered. Each byte goes through a table that is built
 * at compile time.
 */
#include "crc.h"

#include <array>

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7u;
constexpr uint32_t kInitialValue = 0xFFFFFFFFu;
constexpr int32_t kCrcSize = 4;

// Table of the MSB-first (unreflected) CRC for every value of the top byte.
constexpr std::array<uint32_t, 256> makeTable()
{
    std::array<uint32_t, 256> table {};
    for (uint32_t value = 0; value < 256; ++value) {
        // The value starts in the top byte, and eight shifts move it out, one bit at a time.
        uint32_t reg = value << 24;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x80000000u) ? (reg << 1) ^ kPolynomial : reg << 1;
        table[value] = reg;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();

inline uint32_t feedByte(uint32_t reg, unsigned char byte)
{
    return (reg << 8) ^ kTable[((reg >> 24) ^ byte) & 0xFFu];
}

int32_t coveredWords(int32_t length)
{
    // Division drops a partial word: length 10 gives (10 - 4) / 4 = 1, so bytes 4 and 5 lie
    // outside the CRC.
    return (length - kCrcSize) / 4;
}

} // namespace

uint32_t crc32WordBytes(const unsigned char *bytes, int32_t wordCount)
{
    uint32_t reg = kInitialValue;
    for (int32_t word = 0; word < wordCount; ++word) {
        const unsigned char *at = bytes + 4 * word;
        // A little-endian word enters most significant byte first.
        reg = feedByte(reg, at[3]);
        reg = feedByte(reg, at[2]);
        reg = feedByte(reg, at[1]);
        reg = feedByte(reg, at[0]);
    }
    // Returned as it stands, without a final inversion.
    return reg;
}

uint32_t crc32Words(const uint32_t *words, int32_t wordCount)
{
    // Read through bytes so that the words count as little-endian on any host.
    return crc32WordBytes(reinterpret_cast<const unsigned char *>(words), wordCount);
}

void crcAppend(unsigned char *buffer, int32_t length)
{
    if (length < kCrcSize)
        return; // no room for the CRC itself
    const int32_t words = coveredWords(length);
    // Lengths 4 to 7 hold no whole word, so the initial value itself is stored.
    const uint32_t crc = words > 0 ? crc32WordBytes(buffer, words) : kInitialValue;
    unsigned char *at = buffer + length - kCrcSize;
    at[0] = static_cast<unsigned char>(crc);
    at[1] = static_cast<unsigned char>(crc >> 8);
    at[2] = static_cast<unsigned char>(crc >> 16);
    at[3] = static_cast<unsigned char>(crc >> 24);
}

bool crcCheck(const unsigned char *buffer, int32_t length)
{
    // Too short to hold a CRC, so it counts as a mismatch.
    if (length < kCrcSize)
        return false;
    const int32_t words = coveredWords(length);
    const uint32_t crc = words > 0 ? crc32WordBytes(buffer, words) : kInitialValue;
    const unsigned char *at = buffer + length - kCrcSize;
    const uint32_t stored = static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8)
        | (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
    return stored == crc;
}
