#include "emulatedunit.h"

#include "base/crc.h"
#include "device/hidpacket.h"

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
    : m_config(config)
{
}

void EmulatedUnit::clearRecord()
{
    m_record = Record();
    m_previousData.fill(0);
}

void EmulatedUnit::noteViolation(const std::string &what)
{
    m_record.violations.push_back(what);
}

EmulatedUnit::Reply EmulatedUnit::receive(const uint8_t *request, size_t length)
{
    Packet packet {};
    if (request)
        std::memcpy(packet.data(), request, std::min(length, kPacketSize));
    m_record.requests.push_back(packet);

    if (!request || length != kPacketSize) {
        noteViolation("request of " + std::to_string(length) + " bytes, not 64");
        return Reply();
    }
    const uint8_t command = packet[kCommandOffset];
    if (!crcCheck(packet.data(), kPacketSize)) {
        ++m_record.crcErrors;
        if (command == CMD_LOAD_DATA)
            ++m_record.transfer.dataCrcErrors;
        noteViolation("request " + hexByte(command) + " with a wrong CRC");
        return Reply();
    }

    Packet reply {};
    switch (command) {
    case CMD_PRODUCT_INFO:
        ++m_record.productInfoRequests;
        reply[kCommandOffset] = CMD_PRODUCT_INFO;
        std::copy(m_config.productInfoBytes.begin(), m_config.productInfoBytes.end(),
                  reply.begin() + kInfoDateOffset);
        return answer(command, -1, reply);
    case CMD_APP_INFO:
        ++m_record.appInfoRequests;
        reply[kCommandOffset] = CMD_APP_INFO;
        putLe16(reply.data() + kAppInfoWordOffset, m_config.appInfoWord);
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

void EmulatedUnit::handleStart(const Packet &request)
{
    ++m_record.startRequests;
    StartRequest &start = m_record.start;
    start.received = true;
    start.packetCount = getLe16(request.data() + kStartPacketCountOffset);
    start.imageLength = getLe32(request.data() + kStartImageLengthOffset);
    start.blockSize = getLe16(request.data() + kStartBlockSizeOffset);
    start.packetsPerBlock = getLe16(request.data() + kStartPacketsPerBlockOffset);
    start.rangeStart = getLe32(request.data() + kStartRangeStartOffset);
    start.rangeEnd = getLe32(request.data() + kStartRangeEndOffset);
    m_record.transfer = Transfer();
    m_record.end = EndRequest();
    m_previousData.fill(0);
    if (start.blockSize != kBlockSize || start.packetsPerBlock != kPacketsPerBlock)
        noteViolation("start request with block size " + std::to_string(start.blockSize)
                      + " and " + std::to_string(start.packetsPerBlock) + " packets per block");
}

EmulatedUnit::Reply EmulatedUnit::handleData(const Packet &request)
{
    Transfer &transfer = m_record.transfer;
    if (!m_record.start.received)
        noteViolation("data packet before any start request");

    const int index = transfer.dataPackets; // the unit counts packets; the sequence number is checked
    const uint16_t sequence = getLe16(request.data() + kDataSequenceOffset);
    if (request[kDataMarkerOffset] != kDataMarker) {
        ++transfer.markerErrors;
        noteViolation("data packet " + std::to_string(index) + " with byte 1 = "
                      + hexByte(request[kDataMarkerOffset]));
    }
    if (sequence != static_cast<uint16_t>(index)) {
        ++transfer.sequenceErrors;
        noteViolation("data packet " + std::to_string(index) + " carries sequence "
                      + std::to_string(sequence));
    }
    if (m_record.start.received && index >= m_record.start.packetCount) {
        ++transfer.overflowPackets;
        noteViolation("data packet " + std::to_string(index) + " beyond the announced "
                      + std::to_string(m_record.start.packetCount));
    }
    transfer.sequences.push_back(sequence);
    ++transfer.dataPackets;

    const int block = index / kPacketsPerBlock;
    const int packetInBlock = index % kPacketsPerBlock;
    const size_t offset = static_cast<size_t>(block) * kBlockSize
        + static_cast<size_t>(packetInBlock) * kDataPayloadSize;
    const size_t count = packetInBlock == kPacketsPerBlock - 1 ? kLastPacketPayloadSize : kDataPayloadSize;
    if (offset + count <= kFlashCapacity) {
        if (transfer.payload.size() < offset + count)
            transfer.payload.resize(static_cast<size_t>(block + 1) * kBlockSize, 0);
        std::memcpy(transfer.payload.data() + offset, request.data() + kDataPayloadOffset, count);
    }
    if (packetInBlock == kPacketsPerBlock - 1) {
        // The last packet fills bytes 20..59 with what packet 17 carried there.
        const size_t tail = kDataPayloadOffset + kLastPacketPayloadSize;
        if (!std::equal(request.begin() + tail, request.begin() + kCrcOffset, m_previousData.begin() + tail))
            ++transfer.tailMismatches;
    }
    m_previousData = request;

    if (packetInBlock != kPacketsPerBlock - 1)
        return Reply();
    ++transfer.blocksAcknowledged;
    Packet reply {};
    reply[kCommandOffset] = CMD_LOAD_DATA;
    putLe16(reply.data() + kDataSequenceOffset, static_cast<uint16_t>(block));
    return answer(CMD_LOAD_DATA, block, reply);
}

EmulatedUnit::Reply EmulatedUnit::handleEnd(const Packet &request)
{
    ++m_record.endRequests;
    EndRequest &end = m_record.end;
    end.received = true;
    end.bytes = request;
    end.version = getLe16(request.data() + kEndVersionOffset);
    end.rangeStart = getLe32(request.data() + kEndRangeStartOffset);
    end.rangeEnd = getLe32(request.data() + kEndRangeEndOffset);

    Packet reply {};
    reply[kCommandOffset] = CMD_LOAD_END;
    reply[kEndAppValidOffset] = m_faults.endAppValid.value_or(applicationWhole() ? 1 : 0);
    putLe32(reply.data() + kEndReplyRangeStartOffset, m_faults.endRangeStart.value_or(end.rangeStart));
    const uint32_t rangeEnd = m_config.shortRangeEnd ? end.rangeEnd >> 16 : end.rangeEnd;
    putLe32(reply.data() + kEndReplyRangeEndOffset, m_faults.endRangeEnd.value_or(rangeEnd));
    return answer(CMD_LOAD_END, -1, reply);
}

EmulatedUnit::Reply EmulatedUnit::answer(uint8_t command, int blockIndex, Packet bytes)
{
    const bool isAck = blockIndex >= 0;
    if (isAck ? m_faults.silentBlock == blockIndex || m_faults.silentCommand == command
              : m_faults.silentCommand == command)
        return Reply();
    if (m_faults.wrongCommandByte == command)
        bytes[kCommandOffset] = static_cast<uint8_t>(command + 1);
    crcAppend(bytes.data(), kPacketSize);
    if (isAck ? m_faults.badCrcBlock == blockIndex || m_faults.badCrcCommand == command
              : m_faults.badCrcCommand == command)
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
    const StartRequest &start = m_record.start;
    const Transfer &transfer = m_record.transfer;
    if (!start.received || start.blockSize != kBlockSize || start.packetsPerBlock != kPacketsPerBlock)
        return false;
    if (start.imageLength == 0 || start.imageLength > kFlashCapacity)
        return false;
    const uint32_t blocks = (start.imageLength + kBlockSize - 1) / kBlockSize;
    if (start.packetCount != blocks * kPacketsPerBlock)
        return false;
    return transfer.dataPackets == start.packetCount
        && transfer.blocksAcknowledged == static_cast<int>(blocks)
        && transfer.sequenceErrors == 0 && transfer.markerErrors == 0
        && transfer.dataCrcErrors == 0 && transfer.overflowPackets == 0;
}

std::vector<uint8_t> EmulatedUnit::receivedApplication() const
{
    if (!m_record.start.received)
        return {};
    std::vector<uint8_t> application = m_record.transfer.payload;
    application.resize(std::min<size_t>(application.size(), m_record.start.imageLength));
    return application;
}
