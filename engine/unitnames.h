#pragma once
#include <cstdint>

// What identifies the maker's units and where the built-in images live: the
// names the window and rx330ctl both need, kept once. (Packets per block are
// part of the packet layout: HidPacket::kPacketsPerBlock.)
namespace UnitNames {

// A unit in update mode enumerates with these USB ids ...
constexpr uint16_t kVendorId = 0x0250;
constexpr uint16_t kProductId = 0x0250;
// ... and this manufacturer string, compared without regard to case.
constexpr char kMakerName[] = "TORVANE";
// The resource folder of the built-in firmware images (the rxfirmware collection).
constexpr char kBuiltInImageFolder[] = ":/fms";

} // namespace UnitNames
