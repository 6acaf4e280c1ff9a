#pragma once
// A hidapi backend whose every answer comes from the fuzzer's bytes: the
// enumeration (strings, paths, null strings, over-long paths), opens, write
// results, read results, reply delays, reply lengths and reply contents. It
// also checks how the device link uses the library (handles used after
// close, closed twice, reports that are not 65 bytes with report id 0,
// packets with a wrong CRC) and records what the unit was told, so that the
// fuzz target can judge the link's verdicts.
//
// When the fuzzer's bytes run out every answer becomes the well-behaved one
// (open succeeds, writes succeed, a correct reply comes at once), so each
// input ends in a bounded amount of work.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace HostileBus {

struct BlockRecord
{
    bool acknowledged = false;     // a positive read answered the block
    bool fullLengthAck = false;    // ... of 64 bytes
    bool ackCrcValid = false;      // ... whose CRC is right (bytes missing from a short report count as 0)
};

struct TransferRecord
{
    int startRequests = 0;
    bool startAnswered = false;    // a positive read answered the start request
    std::vector<BlockRecord> blocks;
    int dataPacketsInBlock = 0;
    int endRequests = 0;
    bool endAnswered = false;      // a positive read answered the end request
    bool endAccepts = false;       // that reply (zero beyond a short report) had app_valid set and ranges agreeing
};

struct State
{
    FuzzedDataProvider *input = nullptr;
    std::set<const void *> openHandles;
    int opens = 0;
    int closes = 0;
    int writes = 0;
    bool initFailed = false;
    // Paths of the enumeration that is alive, and whether they pass the maker filter.
    std::vector<std::string> enumeratedPaths;
    std::vector<bool> enumeratedMaker;
    std::vector<std::string> lastEnumeratedPaths; // of the enumeration freed last
    std::vector<bool> lastEnumeratedMaker;
    std::vector<std::string> openedPaths;  // hid_open_path arguments
    int opensWithoutPath = 0;              // hid_open calls
    // Handles closed because a write or a read failed on them.
    int failedWrites = 0;
    int failedReads = 0;
    const void *lastFailedHandle = nullptr;
    TransferRecord transfer;
};

State &state();

// True between a successful hid_init and hid_exit.
extern bool libraryUp;

// Starts one fuzz input: forgets the previous one's records (open handles
// left over by the previous input are an error found by the caller).
void begin(FuzzedDataProvider *input);

} // namespace HostileBus
