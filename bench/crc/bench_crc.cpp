// Word CRC throughput: crc32Words over the bytes of the four built-in images
// (about 480 KB, what the catalogue checks at start-up) against a plain
// bitwise form of the same function, written from its definition
// (tests/support/referencecrc.h).
//
//   bench_crc [rounds]     default 200 rounds over the whole buffer

#include "engine/crc.h"
#include "builtinimagefiles.h"
#include "referencecrc.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kDefaultRounds = 200;
constexpr int kReferenceRoundsDivisor = 10; // the bitwise form is slow; fewer rounds suffice

// The bitwise form in crc32Words's shape, so that both run through one timer.
uint32_t referenceCrc(const uint32_t *words, int32_t wordCount)
{
    return TestSupport::bitwiseWordCrc(reinterpret_cast<const unsigned char *>(words), wordCount);
}

QByteArray builtInImages()
{
    QByteArray all;
    for (const QString &name : TestSupport::builtInImageNames())
        all += TestSupport::builtInImage(name);
    return all;
}

template <typename Crc>
double megabytesPerSecond(Crc crc, const std::vector<uint32_t> &words, int rounds, uint32_t *result)
{
    QElapsedTimer timer;
    timer.start();
    volatile uint32_t sink = 0; // keeps every round's call
    for (int round = 0; round < rounds; ++round)
        sink = crc(words.data(), int32_t(words.size()));
    const qint64 elapsedNs = qMax<qint64>(timer.nsecsElapsed(), 1);
    *result = sink;
    const double bytes = double(words.size()) * 4 * rounds;
    return bytes / (double(elapsedNs) / 1e9) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
    const QByteArray images = builtInImages();
    if (images.size() < 4) {
        std::fprintf(stderr, "bench_crc: no built-in images in %s (build the firmware_images target)\n",
                     qPrintable(TestSupport::builtInImageFolder()));
        return 1;
    }
    std::vector<uint32_t> words(size_t(images.size() / 4));
    std::memcpy(words.data(), images.constData(), words.size() * 4);

    // Bit-exact first: whole buffer, and every prefix length up to 64 words.
    for (int32_t count = 0; count <= 64; ++count) {
        const uint32_t expected = referenceCrc(words.data(), count);
        if (crc32Words(words.data(), count) != expected) {
            std::fprintf(stderr, "bench_crc: crc32Words differs from the bitwise form at %d words\n", count);
            return 1;
        }
    }
    uint32_t tableResult = 0;
    uint32_t referenceResult = 0;
    const int referenceRounds = std::max(1, rounds / kReferenceRoundsDivisor);
    const double tableRate = megabytesPerSecond(crc32Words, words, rounds, &tableResult);
    const double referenceRate = megabytesPerSecond(referenceCrc, words, referenceRounds, &referenceResult);
    if (tableResult != referenceResult) {
        std::fprintf(stderr, "bench_crc: results differ over the whole buffer: %08X and %08X\n",
                     unsigned(tableResult), unsigned(referenceResult));
        return 1;
    }
    std::printf("buffer:            %zu bytes (%zu words) from the four built-in images\n", words.size() * 4,
                words.size());
    std::printf("results:           equal, 0x%08X\n", unsigned(tableResult));
    std::printf("crc32Words:        %8.1f MB/s (%d rounds)\n", tableRate, rounds);
    std::printf("bitwise reference: %8.1f MB/s (%d rounds)\n", referenceRate, referenceRounds);
    std::printf("speed-up:          %8.1fx\n", tableRate / referenceRate);
    std::printf("one catalogue check of all four: %.2f ms\n", double(words.size()) * 4 / (tableRate * 1e6) * 1e3);
    return 0;
}
