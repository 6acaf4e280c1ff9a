#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Layout of a firmware image file (.dfu): a 76-byte header, then the payload.
// All integers little-endian; all texts ASCII and NUL-terminated within their
// field. Plain C++: the window, rx330ctl, the image tool and the web page
// share the reader, and the image tool and the tests the writer.
namespace ImageHeader {

constexpr int kCrcOffset = 0;            // word CRC of the words from offset 4 on
constexpr int kTagOffset = 4;            // "0.4" and its NUL
constexpr int kTagSize = 4;
constexpr int kPayloadLengthOffset = 8;  // written by the builder, never read
constexpr int kProductNameOffset = 12;
constexpr int kProductNameSize = 32;
constexpr int kVersionAreaOffset = 44;
constexpr int kVersionAreaSize = 32;
constexpr int kHeaderSize = 76;
constexpr int kPayloadOffset = kHeaderSize;
constexpr int kMaxPayloadSize = 0x200000;

// Inside the version area. Byte 55 non-zero selects the long form.
constexpr int kFormSelectorOffset = 55;
constexpr int kLongStampOffset = 44;       // YYYYMMDDhhmm
constexpr int kLongStampSize = 12;
constexpr int kLongTimeOffset = 52;        // hhmm of the stamp
constexpr int kLongLabelOffset = 57;       // version label, up to 17 characters
constexpr int kShortVersionOffset = 44;    // version text, up to 11 characters
constexpr int kShortRangeStartOffset = 56; // 8 digits or NULs
constexpr int kShortRangeEndOffset = 64;   // 8 digits or NULs
constexpr int kMaxVersionTextLength = 31;  // what the readers keep of the text at 44

constexpr char kVersionTag[kTagSize] = {'0', '.', '4', '\0'};

// Up to eight ASCII digits to packed BCD, most significant nibble first;
// a NUL ends the scan, any other non-digit leaves its nibble 0.
uint32_t bcdFromDigits(const char *digits);

// Sizes that the readers accept: the header plus 1 byte to 2 MiB of payload.
bool isAcceptedSize(int64_t fileSize);

// The word CRC over the (size / 4) - 1 words from offset 4 equals the value
// at offset 0. Needs size >= 8.
bool crcMatches(const unsigned char *image, int64_t size);
uint32_t computeCrc(const unsigned char *image, int64_t size);

// The four bytes at offset 4 are exactly "0.4" and NUL. Needs size >= 8.
bool hasVersionTag(const unsigned char *image);

// Values derived from a header; `image` holds at least kHeaderSize bytes.
// Texts are the header's bytes, each cut at its NUL or its field's end.
struct Values {
    bool longForm = false;
    std::string productName;   // text at 12, at most the 32 bytes of its field
    std::string versionText;   // text at 44, at most 31 characters
    std::string versionLabel;  // text at 57 (at most up to byte 75) when byte 57 is set, else versionText
    bool hasLabel = false;     // byte 57 is not 0
    uint16_t version = 0;
    uint32_t rangeStart = 0;
    uint32_t rangeEnd = 0;
};
Values decode(const unsigned char *image);

// A catalogue entry's display text: the product name, two spaces and the
// version label, as the firmware line shows it.
inline std::string entryDisplayText(const Values &header)
{
    return header.productName + "  " + header.versionLabel;
}

// What the image tool and the tests build images from.
struct Fields {
    std::string productName;   // at most 31 characters
    bool longForm = true;
    std::string stamp;         // long form: 12 digits YYYYMMDDhhmm
    std::string label;         // long form: at most 17 characters
    std::string versionText;   // short form: at most 11 characters
    std::string rangeStart;    // short form: 8 digits or empty
    std::string rangeEnd;      // short form: 8 digits or empty
};
// Returns the whole image (header with CRC, then the `payloadSize` bytes at
// `payload`), or an empty vector with `error` set when a field does not fit
// or the payload size is outside the accepted range. Texts must be printable
// ASCII; the stamp and range values digits; the short form's version text
// digits and '.'.
std::vector<unsigned char> encode(const Fields &fields, const unsigned char *payload, size_t payloadSize,
                                  std::string *error = nullptr);

} // namespace ImageHeader
