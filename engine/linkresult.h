#pragma once

// The result codes of the device link, named once: every exchange, the
// identification and the transfer return 0 or one of these.
namespace LinkResult {
constexpr int kOk = 0;
constexpr int kWriteFailed = -1; // the request could not be written; the link is lost
constexpr int kReadFailed = -2;  // reading the reply failed; the link is lost
constexpr int kNoReply = -3;     // no reply within the exchange's attempts
constexpr int kNoImage = kNoReply; // the image record refused the image, or there is none to send
constexpr int kBadCrc = -4;      // a reply whose word CRC is wrong
constexpr int kRefused = -5;     // the unit's end check refused the image
constexpr int kStopped = -6;     // a transfer stopped on request between two blocks
} // namespace LinkResult

// The texts of the transfer's reports (with a value: percent for "loading",
// the result code for a failure, 0 otherwise) and of the command that starts
// it: the contract between the engine, the device link and every front-end.
namespace TransferReport {
constexpr char kStart[] = "start";
constexpr char kNoHandle[] = "hidHandle is NULL";
constexpr char kLoading[] = "loading";
constexpr char kOk[] = "ok";
constexpr char kWriteFailed[] = "usb driver err, write!";
constexpr char kReadFailed[] = "usb driver err, read!";
constexpr char kNoAck[] = "usb device no ack!";
constexpr char kUpdateFailed[] = "firmware updat fail";
// A transfer stopped on request between two blocks (never sent by the
// window, which never asks for it; any text it does not know is a failure).
constexpr char kStopped[] = "stopped at a block boundary";

// The text of a transfer that ended with the negative result `code`.
inline const char *failureText(int code)
{
    switch (code) {
    case LinkResult::kWriteFailed:
        return kWriteFailed;
    case LinkResult::kReadFailed:
        return kReadFailed;
    case LinkResult::kNoReply:
        return kNoAck;
    case LinkResult::kStopped:
        return kStopped;
    default:
        return kUpdateFailed;
    }
}
} // namespace TransferReport
