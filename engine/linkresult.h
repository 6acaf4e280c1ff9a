#pragma once
#include <cstring>

// The result codes of the whole system, named once: every exchange, the
// identification and the transfer return 0 or one of the link's codes; an
// update that stops before its transfer ends with one of the codes below
// them, in every front-end (rx330ctl's verdicts and JSON, the page's
// rx_update). Each front-end words them in one place of its own.
namespace LinkResult {
constexpr int kOk = 0;
// The device link.
constexpr int kWriteFailed = -1; // the request could not be written; the link is lost
constexpr int kReadFailed = -2;  // reading the reply failed; the link is lost
constexpr int kNoReply = -3;     // no reply within the exchange's attempts
constexpr int kBadCrc = -4;      // a reply whose word CRC is wrong
constexpr int kRefused = -5;     // the unit's end check refused the image
constexpr int kStopped = -6;     // a transfer stopped on request between two blocks
// The image record refused the image (its tag is not "0.4"), or there is
// none to send. The window's loadImageRecord has always answered -3 for it,
// which is why it shares its number with kNoReply; it is never the result
// of an exchange.
constexpr int kNoImage = -3;
// Before any transfer (rx330ctl's documented verdict codes; the page's too).
constexpr int kDenied = -10;         // the unit's device node may not be opened
constexpr int kOpenFailed = -11;     // the unit could not be opened for another reason
constexpr int kImageRefused = -12;   // no image of the unit's product, another product's, or older
constexpr int kBusy = -13;           // another program holds the unit's lock
constexpr int kDeclined = -14;       // the user said no at the prompt
constexpr int kNoImageForUnit = -15; // the page: no built-in image of the unit's product
constexpr int kImageNotSupported = -16; // the image record refused the image (kNoImage) before a transfer
constexpr int kUpToDate = 1;         // not sent, the unit's firmware equals the image: a success
constexpr int kNotStarted = -100;    // the bench loop: a run that never came to its unit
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

// What a report says, for a front-end that follows the transfer without
// comparing its texts itself.
enum class Kind { Start, Loading, Ok, Failure };
inline Kind kindOf(const char *text)
{
    if (std::strcmp(text, kStart) == 0)
        return Kind::Start;
    if (std::strcmp(text, kLoading) == 0)
        return Kind::Loading;
    return std::strcmp(text, kOk) == 0 ? Kind::Ok : Kind::Failure;
}

// The result code a final report stands for: 0 for "ok", else the failure's
// code; a failure without one ("hidHandle is NULL") is the link's write
// failure, which it is.
inline int resultCodeOf(const char *text, int value)
{
    if (kindOf(text) == Kind::Ok)
        return LinkResult::kOk;
    return value != 0 ? value : LinkResult::kWriteFailed;
}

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
