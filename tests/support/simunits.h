#pragma once
// Emulated units on the bus (programs that link rxsim).
#include "simbus.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// Firmware date and time as a unit reports them (product-information bytes 8..15).
// 2021-03-01 09:30: older than every built-in image, so each one is an update.
constexpr std::array<uint8_t, 8> kOlderFirmware {0x01, 0x03, 0x21, 0x20, 0x30, 0x09, 0, 0};
// 2022-07-12 13:54: the stamp of rx330ah_fm.dfu, and the emulated unit's own default.
constexpr std::array<uint8_t, 8> kSameAsBuiltIn {0x12, 0x07, 0x22, 0x20, 0x54, 0x13, 0, 0};
// A unit that reports no firmware date.
constexpr std::array<uint8_t, 8> kNoDate {0, 0, 0, 0, 0, 0, 0, 0};

// The bus's default unit but for its USB product string.
inline SimBus::UnitConfig unitNamed(const std::wstring &product)
{
    SimBus::UnitConfig config;
    config.product = product;
    return config;
}

// Returns the unit's id.
inline int attachUnit(const std::wstring &product, const std::wstring &serial,
                      const std::array<uint8_t, 8> &productInfo = kOlderFirmware)
{
    SimBus::UnitConfig config = unitNamed(product);
    config.serial = serial;
    config.unit.productInfoBytes = productInfo;
    return SimBus::attach(config);
}

// The application bytes a unit has received, to compare with a payload.
inline QByteArray receivedBytes(const EmulatedUnit &unit)
{
    const std::vector<uint8_t> bytes = unit.receivedApplication();
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

inline QByteArray receivedBytes(int unitId)
{
    return receivedBytes(SimBus::unitSnapshot(unitId));
}

} // namespace TestSupport
