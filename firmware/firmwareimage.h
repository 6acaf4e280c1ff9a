#pragma once
#include "engine/imageheader.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

// The image format for Qt code: the engine's header reader with Qt's byte
// arrays, and the writer that the image tool and the tests build images with.
namespace FirmwareImage {

// The layout and the header helpers are the engine's (engine/imageheader.h).
using ImageHeader::kCrcOffset;
using ImageHeader::kTagOffset;
using ImageHeader::kTagSize;
using ImageHeader::kPayloadLengthOffset;
using ImageHeader::kProductNameOffset;
using ImageHeader::kProductNameSize;
using ImageHeader::kVersionAreaOffset;
using ImageHeader::kVersionAreaSize;
using ImageHeader::kHeaderSize;
using ImageHeader::kPayloadOffset;
using ImageHeader::kMaxPayloadSize;
using ImageHeader::kFormSelectorOffset;
using ImageHeader::kLongStampOffset;
using ImageHeader::kLongStampSize;
using ImageHeader::kLongTimeOffset;
using ImageHeader::kLongLabelOffset;
using ImageHeader::kShortVersionOffset;
using ImageHeader::kShortRangeStartOffset;
using ImageHeader::kShortRangeEndOffset;
using ImageHeader::kVersionTag;

using ImageHeader::bcdFromDigits;
using ImageHeader::isAcceptedSize;
using ImageHeader::crcMatches;
using ImageHeader::computeCrc;
using ImageHeader::hasVersionTag;

// Values derived from a header; `image` holds at least kHeaderSize bytes.
struct HeaderValues {
    bool longForm = false;
    QByteArray productName;   // text at 12, at most the 32 bytes of its field
    QByteArray versionText;   // text at 44, at most 31 characters
    QByteArray versionLabel;  // text at 57 (at most up to byte 75) when byte 57 is set, else versionText
    bool hasLabel = false;    // byte 57 is not 0
    uint16_t version = 0;
    uint32_t rangeStart = 0;
    uint32_t rangeEnd = 0;
};
HeaderValues decodeHeader(const unsigned char *image);

// What the image tool and the tests build images from.
struct ImageFields {
    QByteArray productName;   // at most 31 characters
    bool longForm = true;
    QByteArray stamp;         // long form: 12 digits YYYYMMDDhhmm
    QByteArray label;         // long form: at most 17 characters
    QByteArray versionText;   // short form: at most 11 characters
    QByteArray rangeStart;    // short form: 8 digits or empty
    QByteArray rangeEnd;      // short form: 8 digits or empty
};
// Returns the whole image (header with CRC, then payload), or an empty array
// with `error` set when a field does not fit or the payload size is outside
// the accepted range. Texts must be printable ASCII; the stamp and range
// values digits; the short form's version text digits and '.'.
QByteArray encodeImage(const ImageFields &fields, const QByteArray &payload, QString *error = nullptr);

} // namespace FirmwareImage
