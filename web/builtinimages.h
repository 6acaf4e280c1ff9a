#pragma once

// The firmware images the page carries, compiled in by the build
// (embedimages.cmake writes their bytes); the catalogue checks them at start.
struct BuiltInImage {
    const char *fileName;
    const unsigned char *bytes;
    int size;
};

extern const BuiltInImage kBuiltInImages[];
extern const int kBuiltInImageCount;
