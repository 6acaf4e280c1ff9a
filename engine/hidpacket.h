#pragma once
#include "engine/littleendian.h"

#include <cstdint>

// The 64-byte packet that every request and reply travels in: byte 0 is the
// command, bytes 60..63 the word CRC of bytes 0..59 (least significant byte
// first); multi-byte fields are little-endian. On the wire a packet is an
// unnumbered report: written as 65 bytes (report id 0, then the packet),
// read back as 64. The engine and the emulated unit share this layout.

constexpr uint8_t CMD_LOAD_END = 0x02;     // end of transfer and application check
constexpr uint8_t CMD_PRODUCT_INFO = 0x05; // product information
constexpr uint8_t CMD_APP_INFO = 0x09;     // application information
constexpr uint8_t CMD_LOAD_START = 0x55;   // start of transfer
constexpr uint8_t CMD_LOAD_DATA = 0x5A;    // data packet

namespace HidPacket {

constexpr int kPacketSize = 64;
constexpr int kReportSize = kPacketSize + 1; // report id 0 in front
constexpr uint8_t kReportId = 0;
constexpr int kCommandOffset = 0;
constexpr int kCrcOffset = 60;

// Product information reply (0x05).
constexpr int kInfoDayOffset = 8;        // BCD
constexpr int kInfoMonthOffset = 9;      // BCD
constexpr int kInfoYearLowOffset = 10;   // BCD, last two digits
constexpr int kInfoYearHighOffset = 11;  // BCD, first two digits
constexpr int kInfoDateOffset = kInfoDayOffset; // the four as one LE 32-bit value
constexpr int kInfoMinuteOffset = 12;    // BCD
constexpr int kInfoHourOffset = 13;      // BCD
constexpr int kInfoTimeOffset = kInfoMinuteOffset; // bytes 12..15 as one LE 32-bit value
constexpr int kInfoAltMinuteOffset = 14; // used when bytes 12 and 13 are both zero
constexpr int kInfoAltHourOffset = 15;
constexpr int kInfoDateTimeSize = 8;     // bytes 8..15

// Application information reply (0x09).
constexpr int kAppInfoWordOffset = 2;    // LE 16-bit

// End and application check request (0x02).
constexpr int kEndVersionOffset = 2;        // LE 16-bit imageVersion
constexpr int kEndMarkerOffset = 4;         // two bytes 0x06 0x06
constexpr uint8_t kEndMarker = 0x06;
constexpr int kEndVersionTextOffset = 8;    // version text copied here first, then overwritten
constexpr int kEndRangeStartOffset = 8;     // LE 32-bit imageRangeStart
constexpr int kEndRangeEndOffset = 12;      // LE 32-bit imageRangeEnd
constexpr int kEndRangeEndHighOffset = 16;  // most significant byte of imageRangeEnd
// End and application check reply.
constexpr int kEndAppValidOffset = 1;       // non-zero: the unit holds a valid application
constexpr int kEndReplyRangeStartOffset = 8;
constexpr int kEndReplyRangeEndOffset = 12;

// Start of transfer request (0x55).
constexpr int kStartPacketCountOffset = 2;     // LE 16-bit
constexpr int kStartImageLengthOffset = 4;     // LE 32-bit
constexpr int kStartBlockSizeOffset = 8;       // LE 16-bit
constexpr int kStartPacketsPerBlockOffset = 10; // LE 16-bit
constexpr int kStartRangeStartOffset = 16;     // LE 32-bit
constexpr int kStartRangeEndOffset = 20;       // LE 32-bit

// Data packet (0x5A).
constexpr int kDataMarkerOffset = 1;
constexpr uint8_t kDataMarker = 0x56;
constexpr int kDataSequenceOffset = 2;  // LE 16-bit: block * 19 + packet
constexpr int kDataPayloadOffset = 4;
constexpr int kDataPayloadSize = 56;    // 18 * 56 + 16 = 1024
constexpr int kBlockSize = 1024;
constexpr int kPacketsPerBlock = 19;
constexpr int kLastPacketPayloadSize = kBlockSize - (kPacketsPerBlock - 1) * kDataPayloadSize; // 16

// The packet's integers use the tree's one little-endian helper.
using LittleEndian::getLe16;
using LittleEndian::getLe32;
using LittleEndian::putLe16;
using LittleEndian::putLe32;

} // namespace HidPacket
