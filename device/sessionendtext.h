#pragma once

// Why the programs refuse the end of the user's session (a sign-out, a
// restart, a shutdown) while a transfer runs, in both languages. The system
// shows it beside the program's name. The window (ui/texts.h) and rx330ctl
// (its Windows platform file) give the same reason, so it is kept here, below
// both.
namespace SessionEndText {

constexpr char kChinese[] = "正在更新固件, 现在注销或关机会使设备停留在更新模式。";
constexpr char kEnglish[] = "The firmware is being updated; signing out or shutting down now leaves the unit in update "
                            "mode.";

} // namespace SessionEndText
