// The emulated unit on its own, as any transport drives it: what it answers,
// what it refuses, and when it judges the received application whole.
#include "engine/crc.h"
#include "engine/hidpacket.h"
#include "emulatedunit.h"

#include <QtTest>

using namespace HidPacket;

namespace {

// Builds a packet that is zero apart from its command byte. It carries no CRC yet, so callers can
// fill in more fields before send() seals it.
EmulatedUnit::Packet request(uint8_t command)
{
    EmulatedUnit::Packet packet {};
    packet[0] = command;
    return packet;
}

// Takes the packet by value, so sealing changes only the local copy. The CRC has to be added last
// because it covers the fields set before it; with sealed false the packet goes out as it stands.
EmulatedUnit::Reply send(EmulatedUnit &unit, EmulatedUnit::Packet packet, bool sealed = true)
{
    if (sealed)
        crcAppend(packet.data(), 64);
    return unit.receive(packet.data(), packet.size());
}

// Length and packet count are separate arguments so that a test can announce a pair that does not
// agree, such as 3000 bytes in 38 packets.
EmulatedUnit::Packet startRequest(uint32_t imageLength, uint16_t packetCount)
{
    EmulatedUnit::Packet packet = request(CMD_LOAD_START);
    putLe16(packet.data() + kStartPacketCountOffset, packetCount);
    putLe32(packet.data() + kStartImageLengthOffset, imageLength);
    putLe16(packet.data() + kStartBlockSizeOffset, kBlockSize);
    putLe16(packet.data() + kStartPacketsPerBlockOffset, kPacketsPerBlock);
    return packet;
}

EmulatedUnit::Packet dataPacket(int sequence)
{
    EmulatedUnit::Packet packet = request(CMD_LOAD_DATA);
    packet[kDataMarkerOffset] = kDataMarker;
    putLe16(packet.data() + kDataSequenceOffset, uint16_t(sequence));
    // Each payload byte depends on the sequence number and its own offset, so a packet stored in
    // the wrong place shows up: packet 0 starts with 4, packet 19 with 23.
    for (int i = kDataPayloadOffset; i < kCrcOffset; ++i)
        packet[size_t(i)] = uint8_t(sequence + i);
    return packet;
}

// Sends blocks [0, blocks) as the link does; returns the number of acknowledgements.
int sendBlocks(EmulatedUnit &unit, int blocks, int skipSequence = -1, int badSequence = -1)
{
    int acks = 0;
    for (int sequence = 0; sequence < blocks * kPacketsPerBlock; ++sequence) {
        // A skipped packet leaves a gap; the packets after it keep their own numbers.
        if (sequence == skipSequence)
            continue;
        EmulatedUnit::Packet packet = dataPacket(sequence);
        // The packet claims the number after its own but keeps its payload. This happens before
        // sealing, so the CRC is right and the sequence number is the only fault.
        if (sequence == badSequence)
            putLe16(packet.data() + kDataSequenceOffset, uint16_t(sequence + 1));
        // Adds the bool as 0 or 1, one for each reply.
        acks += send(unit, packet).present;
    }
    return acks;
}

} // namespace

class TestEmulatedUnit : public QObject
{
    Q_OBJECT
private slots:
    void answersInformationRequests();
    void ignoresMalformedRequests_data();
    void ignoresMalformedRequests();
    void acknowledgesEveryNineteenthPacket();
    void judgesApplicationWhole_data();
    void judgesApplicationWhole();
};

void TestEmulatedUnit::answersInformationRequests()
{
    EmulatedUnit::Config config;
    // Little-endian BCD: bytes 31 12 99 19 read as 0x19991231, and 59 23 as 0x2359.
    config.productInfoBytes = {0x31, 0x12, 0x99, 0x19, 0x59, 0x23, 0x00, 0x00};
    config.appInfoWord = 0x1234;
    EmulatedUnit unit(config);
    const EmulatedUnit::Reply info = send(unit, request(CMD_PRODUCT_INFO));
    QVERIFY(info.present);
    QCOMPARE(info.bytes[0], uint8_t(CMD_PRODUCT_INFO));
    QCOMPARE(getLe32(info.bytes.data() + kInfoDateOffset), 0x19991231u);
    QCOMPARE(getLe16(info.bytes.data() + kInfoTimeOffset), uint16_t(0x2359));
    QVERIFY(crcCheck(info.bytes.data(), 64));
    const EmulatedUnit::Reply app = send(unit, request(CMD_APP_INFO));
    QCOMPARE(getLe16(app.bytes.data() + kAppInfoWordOffset), uint16_t(0x1234));
    QVERIFY(crcCheck(app.bytes.data(), 64));
    QCOMPARE(unit.record().productInfoRequests, 1);
    QCOMPARE(unit.record().appInfoRequests, 1);
}

void TestEmulatedUnit::ignoresMalformedRequests_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("sealed");
    QTest::addColumn<int>("command");
    // Unsealed, the packet has zeros where its CRC belongs.
    QTest::newRow("wrong CRC") << 64 << false << int(CMD_PRODUCT_INFO);
    QTest::newRow("63 bytes") << 63 << true << int(CMD_PRODUCT_INFO);
    QTest::newRow("unknown command") << 64 << true << 0x33;
}

void TestEmulatedUnit::ignoresMalformedRequests()
{
    QFETCH(int, length);
    QFETCH(bool, sealed);
    QFETCH(int, command);
    EmulatedUnit unit;
    EmulatedUnit::Packet packet = request(uint8_t(command));
    // The CRC is made for all 64 bytes even in the 63-byte row, where only the length handed to
    // receive() is short.
    if (sealed)
        crcAppend(packet.data(), 64);
    QVERIFY(!unit.receive(packet.data(), size_t(length)).present);
    // A refused request gets no reply but is still recorded, once as a request and once as a
    // violation.
    QCOMPARE(int(unit.record().violations.size()), 1);
    QCOMPARE(int(unit.record().requests.size()), 1);
}

void TestEmulatedUnit::acknowledgesEveryNineteenthPacket()
{
    EmulatedUnit unit;
    QVERIFY(send(unit, startRequest(2048, 38)).present);
    for (int sequence = 0; sequence < 38; ++sequence) {
        const EmulatedUnit::Reply reply = send(unit, dataPacket(sequence));
        // Only the last packet of a block is answered: numbers 18 and 37 here, which give block
        // indexes 0 and 1.
        QCOMPARE(reply.present, sequence % 19 == 18);
        if (reply.present) {
            QCOMPARE(reply.blockIndex, sequence / 19);
            QVERIFY(crcCheck(reply.bytes.data(), 64));
        }
    }
    QVERIFY(unit.applicationWhole());
    // Nineteen payloads hold more than a 1024-byte block, so the surplus of each block's last
    // packet must not reach the application. Otherwise block 1 would not start at index 1024.
    QCOMPARE(int(unit.receivedApplication().size()), 2048);
    QCOMPARE(unit.receivedApplication()[0], uint8_t(0 + 4));      // packet 0's first byte
    QCOMPARE(unit.receivedApplication()[1024], uint8_t(19 + 4));  // block 1 starts with packet 19
}

void TestEmulatedUnit::judgesApplicationWhole_data()
{
    QTest::addColumn<uint>("imageLength");
    QTest::addColumn<int>("packetCount");
    QTest::addColumn<int>("blocksSent");
    QTest::addColumn<int>("skipSequence");
    QTest::addColumn<int>("badSequence");
    QTest::addColumn<bool>("whole");
    // 3000 bytes need three blocks of 1024, the last one partly filled, and 3 * 19 gives the 57
    // packets.
    QTest::newRow("all blocks") << 3000u << 57 << 3 << -1 << -1 << true;
    QTest::newRow("a block missing") << 3000u << 57 << 2 << -1 << -1 << false;
    QTest::newRow("a packet missing") << 3000u << 57 << 3 << 20 << -1 << false;
    QTest::newRow("a sequence number wrong") << 3000u << 57 << 3 << -1 << 40 << false;
    // All 38 announced packets arrive, but 3000 bytes need 57, so a complete transfer is not
    // enough when the announced numbers disagree.
    QTest::newRow("packet count not the length's") << 3000u << 38 << 2 << -1 << -1 << false;
    QTest::newRow("empty application") << 0u << 0 << 0 << -1 << -1 << false;
}

void TestEmulatedUnit::judgesApplicationWhole()
{
    QFETCH(uint, imageLength);
    QFETCH(int, packetCount);
    QFETCH(int, blocksSent);
    QFETCH(int, skipSequence);
    QFETCH(int, badSequence);
    QFETCH(bool, whole);
    EmulatedUnit unit;
    // The replies are not looked at here; the rows differ only in the final judgement.
    send(unit, startRequest(imageLength, uint16_t(packetCount)));
    sendBlocks(unit, blocksSent, skipSequence, badSequence);
    QCOMPARE(unit.applicationWhole(), whole);

    // The end check says the same and echoes the ranges it was sent.
    EmulatedUnit::Packet end = request(CMD_LOAD_END);
    putLe32(end.data() + kEndRangeStartOffset, 0x20220712);
    putLe32(end.data() + kEndRangeEndOffset, 0x13540000);
    const EmulatedUnit::Reply reply = send(unit, end);
    // The end request is answered even when the application is not whole. The verdict is in the
    // valid byte, not in the presence of a reply.
    QVERIFY(reply.present);
    QCOMPARE(reply.bytes[kEndAppValidOffset], uint8_t(whole ? 1 : 0));
    QCOMPARE(getLe32(reply.bytes.data() + kEndReplyRangeStartOffset), 0x20220712u);
    QCOMPARE(getLe32(reply.bytes.data() + kEndReplyRangeEndOffset), 0x13540000u);
}

QTEST_APPLESS_MAIN(TestEmulatedUnit)
#include "tst_emulatedunit.moc"
