#pragma once
#include <cstdint>

// The firmware images the page carries. They come in a file of their own
// beside the page (kImagesFileName): the images' bytes one after the other,
// in this table's order, which the build writes (imagesfile.mjs) with this
// table of what the file holds. The engine takes the file only whole and as
// this build wrote it, and the catalogue checks each image as it checks any.
struct BuiltInImage {
    const char *fileName;
    int size;
    uint32_t crc; // the CRC word of its header (ImageHeader::kCrcOffset)
};

extern const char kImagesFileName[];
extern const BuiltInImage kBuiltInImages[];
extern const int kBuiltInImageCount;
