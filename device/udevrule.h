#pragma once

// The udev rule that lets the user at the seat open a unit's hidraw node
// (packaging/70-rx330-updater.rules), and how to put it in place by hand:
// one wording for rx330ctl's permission diagnosis and the web page's. No Qt.
#include "udevruleline.h" // UdevRule::kRuleLine, generated from the rule file

namespace UdevRule {

constexpr const char *kFileName = "70-rx330-updater.rules";
constexpr const char *kRulesFolder = "/etc/udev/rules.d/";
constexpr const char *kPackagedPath = "/usr/lib/udev/rules.d/70-rx330-updater.rules";
constexpr const char *kReload = "udevadm control --reload-rules && udevadm trigger";

} // namespace UdevRule
