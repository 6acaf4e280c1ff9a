#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The RX330A/B flash unit in its update mode, as the updater meets it over
// USB HID: 64-byte requests in, at most one 64-byte reply out for each.
//
// This class is the unit's behaviour only. It knows no transport, no clock
// and no threads, and needs nothing but the C++ standard library and the
// word CRC (engine/crc.h). A transport drives it like this:
//
//     EmulatedUnit unit(config);
//     // for every output report the host sends, without its report id:
//     EmulatedUnit::Reply reply = unit.receive(packet, packetLength);
//     if (reply.present)
//         /* make reply.bytes (64 bytes) the next input report */;
//
// The hidapi transport (sim/hidapi_sim.cpp) does this under its bus mutex
// and adds pacing, unplugging and its own faults; a gadget program does the
// same with read() and write() on /dev/hidg0 (64-byte reports there, the
// report id is already gone). A transport that sees a malformed report
// (wrong length, report id not 0) tells the unit with noteViolation() so the
// record shows it. Not thread-safe by itself: one owner drives it, or guards
// it with its own lock.
//
// What the unit answers:
//   0x05 product information: byte 0 = 0x05, bytes 8..15 = Config::productInfoBytes.
//   0x09 application information: byte 0 = 0x09, bytes 2..3 = Config::appInfoWord.
//   0x55 start of transfer: byte 0 = 0x55; resets the transfer record.
//   0x5A data: no reply, except one acknowledgement (byte 0 = 0x5A, bytes 2..3
//        = block index) after every 19th data packet.
//   0x02 end check: byte 0 = 0x02, byte 1 = app_valid (applicationWhole()),
//        bytes 8..11 = the request's range start, bytes 12..15 = the
//        request's range end (or its upper 16 bits with Config::shortRangeEnd).
// Every reply carries a correct CRC in bytes 60..63 unless a fault says
// otherwise. A request with a wrong CRC, an unknown command or a length
// other than 64 gets no reply and is noted in the record.
class EmulatedUnit
{
public:
    static constexpr size_t kPacketSize = 64;
    static constexpr uint32_t kFlashCapacity = 0x200000; // largest application accepted
    using Packet = std::array<uint8_t, kPacketSize>;

    struct Config
    {
        // Product information reply bytes 8..15: day, month, year (last two
        // digits), year (first two digits), minute, hour, all BCD, then the
        // alternative minute and hour that count when bytes 12 and 13 are 0.
        // Default: 2022-07-12 13:54.
        std::array<uint8_t, 8> productInfoBytes {0x12, 0x07, 0x22, 0x20, 0x54, 0x13, 0x00, 0x00};
        uint16_t appInfoWord = 0x0109;
        // End check reply: echo the range end whole (false), or only its
        // upper 16 bits in bytes 12..13 (true); the updater accepts both.
        bool shortRangeEnd = false;
    };

    // Scripted misbehaviour. An empty optional disables the knob.
    struct Faults
    {
        std::optional<uint8_t> silentCommand;      // no reply at all to this command
        std::optional<int> silentBlock;            // no acknowledgement of this block (0-based)
        std::optional<uint8_t> badCrcCommand;      // the reply to this command has a wrong CRC
        std::optional<int> badCrcBlock;            // this block's acknowledgement has a wrong CRC
        std::optional<uint8_t> wrongCommandByte;   // the reply to this command has byte 0 = command + 1
        // End check reply: override app_valid and the echoed ranges.
        std::optional<uint8_t> endAppValid;
        std::optional<uint32_t> endRangeStart;
        std::optional<uint32_t> endRangeEnd;       // written to bytes 12..15 as is
    };

    struct Reply
    {
        bool present = false;
        Packet bytes {};
        uint8_t command = 0; // command of the request that this reply answers
        int blockIndex = -1; // block acknowledged by this reply, -1 for other replies
    };

    // Fields of the last start request (0x55).
    struct StartRequest
    {
        bool received = false;
        uint16_t packetCount = 0;
        uint32_t imageLength = 0;
        uint16_t blockSize = 0;
        uint16_t packetsPerBlock = 0;
        uint32_t rangeStart = 0;
        uint32_t rangeEnd = 0;
    };

    // Fields of the last end request (0x02).
    struct EndRequest
    {
        bool received = false;
        Packet bytes {};
        uint16_t version = 0;
        uint32_t rangeStart = 0;
        uint32_t rangeEnd = 0;
    };

    // What happened since the last start request; a new start request begins afresh.
    struct Transfer
    {
        std::vector<uint8_t> payload;     // reassembled blocks, 1024 bytes each, padding included
        std::vector<uint16_t> sequences;  // sequence numbers of the accepted data packets, in order
        int dataPackets = 0;              // data packets accepted (CRC right)
        int blocksAcknowledged = 0;
        int sequenceErrors = 0;           // sequence number not the expected one
        int markerErrors = 0;             // byte 1 not 0x56
        int dataCrcErrors = 0;            // data packets dropped for a wrong CRC
        int tailMismatches = 0;           // packet 18's bytes 20..59 differ from packet 17's
        int overflowPackets = 0;          // data beyond the announced packet count
    };

    // Everything the unit received, for tests and logs.
    struct Record
    {
        std::vector<Packet> requests;     // every request in arrival order (short ones zero-padded)
        StartRequest start;
        Transfer transfer;
        EndRequest end;
        int productInfoRequests = 0;
        int appInfoRequests = 0;
        int startRequests = 0;
        int endRequests = 0;
        int crcErrors = 0;                // requests of any kind with a wrong CRC
        std::vector<std::string> violations; // readable list of every protocol fault seen
    };

    EmulatedUnit();
    explicit EmulatedUnit(const Config &config);

    // One request (the 64 packet bytes) in; the reply, if the unit sends one.
    Reply receive(const uint8_t *request, size_t length);

    // A transport reports a malformed report that never reached receive().
    void noteViolation(const std::string &what);

    Config &config() { return configuration; }
    const Config &config() const { return configuration; }
    Faults &faults() { return activeFaults; }
    const Faults &faults() const { return activeFaults; }
    const Record &record() const { return receivedRecord; }
    void clearRecord();

    // True when the last transfer delivered a whole application: a start
    // request with block size 1024, 19 packets per block, a length of 1 byte
    // to 2 MiB and the packet count that length needs; then exactly that many
    // data packets, in sequence, with the right marker, all acknowledged.
    bool applicationWhole() const;

    // The received application: the reassembled payload cut to the length
    // announced by the start request (empty before any start request).
    std::vector<uint8_t> receivedApplication() const;

private:
    Reply answer(uint8_t command, int blockIndex, Packet bytes);
    void handleStart(const Packet &request);
    Reply handleData(const Packet &request);
    Reply handleEnd(const Packet &request);

    Config configuration;
    Faults activeFaults;
    Record receivedRecord;
    Packet previousData {}; // last accepted data packet, for the packet-18 tail check
};
