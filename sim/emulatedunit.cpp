#include "emulatedunit.h"

#include "engine/crc.h"
#include "engine/hidpacket.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace HidPacket;

namespace {

std::string hexByte(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

} // namespace

EmulatedUnit::EmulatedUnit() = default;

EmulatedUnit::EmulatedUnit(const Config &config)
    : configuration(config)
{
}

// Configuration and faults stay as they are. The start request is forgotten too, so data sent next
// counts as arriving before any start.
void EmulatedUnit::clearRecord()
{
    receivedRecord = Record();
    previousData.fill(0);
}

void EmulatedUnit::noteViolation(const std::string &what)
{
    receivedRecord.violations.push_back(what);
}

EmulatedUnit::Reply EmulatedUnit::receive(const uint8_t *request, size_t length)
{
    // Zero-filled, so a short request is recorded with zero padding and a null one as all zeros;
    // an overlong one is cut to 64 bytes. It is recorded before the checks, so refused requests
    // show up as well.
    Packet packet {};
    if (request)
        std::memcpy(packet.data(), request, std::min(length, kPacketSize));
    receivedRecord.requests.push_back(packet);

    if (!request || length != kPacketSize) {
        noteViolation("request of " + std::to_string(length) + " bytes, not 64");
        return Reply();
    }
    const uint8_t command = packet[kCommandOffset];
    // A data packet dropped here doesn't advance the packet count. If packet 5 is lost this way,
    // the next one carries sequence 6 while 5 is expected, so sequence errors follow as well.
    if (!crcCheck(packet.data(), kPacketSize)) {
        ++receivedRecord.crcErrors;
        if (command == CMD_LOAD_DATA)
            ++receivedRecord.transfer.dataCrcErrors;
        noteViolation("request " + hexByte(command) + " with a wrong CRC");
        return Reply();
    }

    Packet reply {};
    switch (command) {
    case CMD_PRODUCT_INFO:
        ++receivedRecord.productInfoRequests;
        reply[kCommandOffset] = CMD_PRODUCT_INFO;
        std::copy(configuration.productInfoBytes.begin(), configuration.productInfoBytes.end(),
                  reply.begin() + kInfoDateOffset);
        return answer(command, -1, reply);
    case CMD_APP_INFO:
        ++receivedRecord.appInfoRequests;
        reply[kCommandOffset] = CMD_APP_INFO;
        putLe16(reply.data() + kAppInfoWordOffset, configuration.appInfoWord);
        return answer(command, -1, reply);
    case CMD_LOAD_START:
        handleStart(packet);
        reply[kCommandOffset] = CMD_LOAD_START;
        return answer(command, -1, reply);
    case CMD_LOAD_DATA:
        return handleData(packet);
    case CMD_LOAD_END:
        return handleEnd(packet);
    default:
        noteViolation("unknown command " + hexByte(command));
        return Reply();
    }
}

// Begins a new transfer but keeps the request counters and the violations of earlier ones. An
// unexpected block geometry is noted and still answered; applicationWhole() refuses it at the end
// check.
void EmulatedUnit::handleStart(const Packet &request)
{
    ++receivedRecord.startRequests;
    StartRequest &start = receivedRecord.start;
    start.received = true;
    start.packetCount = getLe16(request.data() + kStartPacketCountOffset);
    start.imageLength = getLe32(request.data() + kStartImageLengthOffset);
    start.blockSize = getLe16(request.data() + kStartBlockSizeOffset);
    start.packetsPerBlock = getLe16(request.data() + kStartPacketsPerBlockOffset);
    start.rangeStart = getLe32(request.data() + kStartRangeStartOffset);
    start.rangeEnd = getLe32(request.data() + kStartRangeEndOffset);
    receivedRecord.transfer = Transfer();
    receivedRecord.end = EndRequest();
    previousData.fill(0);
    if (start.blockSize != kBlockSize || start.packetsPerBlock != kPacketsPerBlock)
        noteViolation("start request with block size " + std::to_string(start.blockSize)
                      + " and " + std::to_string(start.packetsPerBlock) + " packets per block");
}

EmulatedUnit::Reply EmulatedUnit::handleData(const Packet &request)
{
    Transfer &transfer = receivedRecord.transfer;
    if (!receivedRecord.start.received)
        noteViolation("data packet before any start request");

    // Position follows from arrival order, so a packet with a wrong sequence number is still
    // stored at the next place.
    const int index = transfer.dataPackets; // the unit counts packets; the sequence number is checked
    const uint16_t sequence = getLe16(request.data() + kDataSequenceOffset);
    if (request[kDataMarkerOffset] != kDataMarker) {
        ++transfer.markerErrors;
        noteViolation("data packet " + std::to_string(index) + " with byte 1 = "
                      + hexByte(request[kDataMarkerOffset]));
    }
    // The cast makes the comparison wrap at 65536 as the 16-bit field does. A full 2 MiB image
    // needs 2048 * 19 = 38912 packets and stays below that.
    if (sequence != static_cast<uint16_t>(index)) {
        ++transfer.sequenceErrors;
        noteViolation("data packet " + std::to_string(index) + " carries sequence "
                      + std::to_string(sequence));
    }
    if (receivedRecord.start.received && index >= receivedRecord.start.packetCount) {
        ++transfer.overflowPackets;
        noteViolation("data packet " + std::to_string(index) + " beyond the announced "
                      + std::to_string(receivedRecord.start.packetCount));
    }
    transfer.sequences.push_back(sequence);
    ++transfer.dataPackets;

    // A block of 1024 bytes is 18 packets of 56 bytes and a last one of 16. Packet 37 is number 18
    // of block 1: offset 1024 + 18 * 56 = 2032, and its 16 bytes end the block at 2048.
    const int block = index / kPacketsPerBlock;
    const int packetInBlock = index % kPacketsPerBlock;
    const size_t offset = static_cast<size_t>(block) * kBlockSize
        + static_cast<size_t>(packetInBlock) * kDataPayloadSize;
    const size_t count = packetInBlock == kPacketsPerBlock - 1 ? kLastPacketPayloadSize : kDataPayloadSize;
    // Data past the flash capacity is not stored, though the packet still counts and its block is
    // acknowledged. The payload grows by whole zero-filled blocks, so the copy stays inside it.
    if (offset + count <= kFlashCapacity) {
        if (transfer.payload.size() < offset + count)
            transfer.payload.resize(static_cast<size_t>(block + 1) * kBlockSize, 0);
        std::memcpy(transfer.payload.data() + offset, request.data() + kDataPayloadOffset, count);
    }
    if (packetInBlock == kPacketsPerBlock - 1) {
        // The last packet fills bytes 20..59 with what packet 17 carried there.
        const size_t tail = kDataPayloadOffset + kLastPacketPayloadSize;
        // A difference is counted only; it is no violation and doesn't affect applicationWhole().
        if (!std::equal(request.begin() + tail, request.begin() + kCrcOffset, previousData.begin() + tail))
            ++transfer.tailMismatches;
    }
    // Must come after the comparison, or the packet would be compared with itself.
    previousData = request;

    if (packetInBlock != kPacketsPerBlock - 1)
        return Reply();
    // Counted before answer() can silence the reply, so a silentBlock fault leaves this count as
    // it is.
    ++transfer.blocksAcknowledged;
    Packet reply {};
    reply[kCommandOffset] = CMD_LOAD_DATA;
    putLe16(reply.data() + kDataSequenceOffset, static_cast<uint16_t>(block));
    return answer(CMD_LOAD_DATA, block, reply);
}

EmulatedUnit::Reply EmulatedUnit::handleEnd(const Packet &request)
{
    ++receivedRecord.endRequests;
    EndRequest &end = receivedRecord.end;
    end.received = true;
    end.bytes = request;
    end.version = getLe16(request.data() + kEndVersionOffset);
    end.rangeStart = getLe32(request.data() + kEndRangeStartOffset);
    end.rangeEnd = getLe32(request.data() + kEndRangeEndOffset);

    Packet reply {};
    reply[kCommandOffset] = CMD_LOAD_END;
    // A scripted value wins over the real verdict: with endAppValid set to 0, even a complete
    // transfer is refused.
    reply[kEndAppValidOffset] = activeFaults.endAppValid.value_or(applicationWhole() ? 1 : 0);
    putLe32(reply.data() + kEndReplyRangeStartOffset, activeFaults.endRangeStart.value_or(end.rangeStart));
    // With shortRangeEnd, 0x13540000 is echoed as 0x1354. An endRangeEnd fault is written
    // unshifted.
    const uint32_t rangeEnd = configuration.shortRangeEnd ? end.rangeEnd >> 16 : end.rangeEnd;
    putLe32(reply.data() + kEndReplyRangeEndOffset, activeFaults.endRangeEnd.value_or(rangeEnd));
    return answer(CMD_LOAD_END, -1, reply);
}

// Last step of each reply. A silenced reply undoes nothing: the request has already taken effect
// in the record.
EmulatedUnit::Reply EmulatedUnit::answer(uint8_t command, int blockIndex, Packet bytes)
{
    const bool isAck = blockIndex >= 0;
    // An acknowledgement obeys both the block and the command fault, other replies the command
    // fault alone. An empty optional equals no value, so an unset fault doesn't match.
    if (isAck ? activeFaults.silentBlock == blockIndex || activeFaults.silentCommand == command
              : activeFaults.silentCommand == command)
        return Reply();
    // Changed before the CRC is computed, so the host sees a valid packet with the wrong command.
    // The CRC fault comes after crcAppend() for the opposite reason: it would be overwritten
    // otherwise.
    if (activeFaults.wrongCommandByte == command)
        bytes[kCommandOffset] = static_cast<uint8_t>(command + 1);
    crcAppend(bytes.data(), kPacketSize);
    if (isAck ? activeFaults.badCrcBlock == blockIndex || activeFaults.badCrcCommand == command
              : activeFaults.badCrcCommand == command)
        bytes[kCrcOffset] ^= 0xFF;

    Reply reply;
    reply.present = true;
    reply.bytes = bytes;
    reply.command = command;
    reply.blockIndex = blockIndex;
    return reply;
}

bool EmulatedUnit::applicationWhole() const
{
    const StartRequest &start = receivedRecord.start;
    const Transfer &transfer = receivedRecord.transfer;
    if (!start.received || start.blockSize != kBlockSize || start.packetsPerBlock != kPacketsPerBlock)
        return false;
    if (start.imageLength == 0 || start.imageLength > kFlashCapacity)
        return false;
    // Rounded up: 1025 bytes need 2 blocks, so 38 packets must have been announced. The length was
    // bounded above, so the sum can't overflow.
    const uint32_t blocks = (start.imageLength + kBlockSize - 1) / kBlockSize;
    if (start.packetCount != blocks * kPacketsPerBlock)
        return false;
    // Checks counts and errors, not the content of the application.
    return transfer.dataPackets == start.packetCount
        && transfer.blocksAcknowledged == static_cast<int>(blocks)
        && transfer.sequenceErrors == 0 && transfer.markerErrors == 0
        && transfer.dataCrcErrors == 0 && transfer.overflowPackets == 0;
}

std::vector<uint8_t> EmulatedUnit::receivedApplication() const
{
    if (!receivedRecord.start.received)
        return {};
    std::vector<uint8_t> application = receivedRecord.transfer.payload;
    // min() keeps resize from growing the data when the transfer stopped early. With 1025 bytes
    // announced, two stored blocks are cut from 2048 to 1025; after a partial block the result can
    // hold zeros not yet overwritten.
    application.resize(std::min<size_t>(application.size(), receivedRecord.start.imageLength));
    return application;
}
