#pragma once

// What the protocol engine needs of a HID link, and nothing more: the
// desktop answers it with hidapi, the web page with WebHID, tests with a
// scripted fake. Calls come from one thread at a time.
class HidTransport
{
public:
    virtual ~HidTransport() = default;

    // Writes one output report: `report` holds `length` bytes (always
    // HidPacket::kReportSize: report id 0, then the 64-byte packet, as
    // hid_write takes it). Returns the number of bytes written, or -1 when
    // the link failed (no unit, unplugged, refused).
    virtual int writeReport(const unsigned char *report, int length) = 0;

    // Reads one input report of at most `length` bytes (the 64-byte packet,
    // no report id) into `packet`, waiting at most `timeoutMs` for one to
    // arrive; 0 means return at once (the desktop's non-blocking read).
    // Returns the number of bytes read, 0 when none arrived, -1 when the
    // link failed. Reports that arrive between reads must be kept in order.
    virtual int readReport(unsigned char *packet, int length, int timeoutMs) = 0;

    // Pauses the engine for `durationMs`; the unit's pace depends on it.
    virtual void sleepMs(unsigned long durationMs) = 0;
};
