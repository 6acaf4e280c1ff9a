#pragma once
#include <cstdint>

// Word CRC that protects every HID packet and every firmware image:
// polynomial 0x04C11DB7, initial value all ones, no reflection, no final
// inversion, fed with little-endian 32-bit words (CRC-32/MPEG-2 over each
// word's bytes taken most significant first).
uint32_t crc32Words(const uint32_t *words, int32_t wordCount);

// Same CRC over `wordCount` little-endian words starting at `bytes`; needs no
// alignment. crc32Words is this function applied to memory that holds words.
uint32_t crc32WordBytes(const unsigned char *bytes, int32_t wordCount);

// Writes the CRC of the leading (length - 4) / 4 words into the last four
// bytes, least significant byte first (FF FF FF FF when no word is covered).
void crcAppend(unsigned char *buffer, int32_t length);

// True when the last four bytes hold the CRC of the leading words.
bool crcCheck(const unsigned char *buffer, int32_t length);
