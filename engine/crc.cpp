#include "engine/crc.h"

#include "engine/littleendian.h"

#include <array>
#include <cstddef>

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7u;
constexpr uint32_t kInitialValue = 0xFFFFFFFFu;
constexpr int32_t kCrcSize = 4;

// Slicing by four: table[k][v] is the register after the byte v, standing
// k bytes above the bottom of the register, has been shifted out together
// with the k + 1 bytes below it. One word then costs four independent
// look-ups instead of four dependent byte steps.
using CrcTables = std::array<std::array<uint32_t, 256>, 4>;

constexpr CrcTables makeTables()
{
    CrcTables tables {};
    for (uint32_t value = 0; value < 256; ++value) {
        uint32_t reg = value << 24;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x80000000u) ? (reg << 1) ^ kPolynomial : reg << 1;
        tables[0][value] = reg;
    }
    for (std::size_t slice = 1; slice < 4; ++slice)
        for (uint32_t value = 0; value < 256; ++value) {
            const uint32_t previous = tables[slice - 1][value];
            tables[slice][value] = (previous << 8) ^ tables[0][previous >> 24];
        }
    return tables;
}

constexpr CrcTables kTables = makeTables();

int32_t coveredWords(int32_t length)
{
    return (length - kCrcSize) / 4;
}

} // namespace

uint32_t crc32WordBytes(const unsigned char *bytes, int32_t wordCount)
{
    uint32_t reg = kInitialValue;
    for (int32_t word = 0; word < wordCount; ++word) {
        const unsigned char *at = bytes + 4 * word;
        // The little-endian word enters most significant bit first.
        reg ^= LittleEndian::getLe32(at);
        reg = kTables[3][reg >> 24] ^ kTables[2][(reg >> 16) & 0xFFu]
            ^ kTables[1][(reg >> 8) & 0xFFu] ^ kTables[0][reg & 0xFFu];
    }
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
    const uint32_t crc = words > 0 ? crc32WordBytes(buffer, words) : kInitialValue;
    LittleEndian::putLe32(buffer + length - kCrcSize, crc);
}

bool crcCheck(const unsigned char *buffer, int32_t length)
{
    if (length < kCrcSize)
        return false;
    const int32_t words = coveredWords(length);
    const uint32_t crc = words > 0 ? crc32WordBytes(buffer, words) : kInitialValue;
    return LittleEndian::getLe32(buffer + length - kCrcSize) == crc;
}
