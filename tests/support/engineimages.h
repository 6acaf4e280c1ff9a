#pragma once
// Test images for what is built without Qt (the engine's own test, natively
// and under Node): the same header fields as testimages.h, as plain bytes.
#include "engine/littleendian.h"
#include "engine/imageheader.h"

#include <string>
#include <vector>

namespace TestSupport {

// After a test changed an image's bytes: the CRC made right again.
inline void plainResealCrc(std::vector<unsigned char> &image)
{
    LittleEndian::putLe32(image.data() + ImageHeader::kCrcOffset,
                          ImageHeader::computeCrc(image.data(), int64_t(image.size())));
}

// A long-form image from the engine's writer: header with product name,
// stamp and label, a payload that differs per seed, and its CRC.
inline std::vector<unsigned char> plainLongImage(const std::string &productName, const std::string &stamp,
                                                 const std::string &label, size_t payloadSize, unsigned seed = 1)
{
    std::vector<unsigned char> payload(payloadSize);
    unsigned value = seed;
    for (unsigned char &byte : payload) {
        value = value * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(value >> 16);
    }
    ImageHeader::Fields fields;
    fields.productName = productName;
    fields.stamp = stamp;
    fields.label = label;
    return ImageHeader::encode(fields, payload.data(), payload.size());
}

} // namespace TestSupport
