#pragma once

// Every text the updater shows, in Chinese (UTF-8) and English. Shared by the
// window, the About box and the web page, so each text lives once. Needs no Qt.
#include "device/sessionendtext.h"

namespace Texts {

// One text in both languages.
struct TextPair {
    const char *chinese;
    const char *english;
};

inline const char *choose(const TextPair &text, int isEnglish)
{
    return isEnglish == 1 ? text.english : text.chinese;
}

// Main window.
constexpr TextPair kLoadButton = {"更新(U)", "Update"};
constexpr TextPair kAboutButton = {"关于(A)", "About"};
constexpr TextPair kTitle = {"RX330A/B 2018 更新程序", "RX330A/B 2018 Updater "};
constexpr TextPair kDeviceCaption = {"设备信息", "Device Infor:"};
constexpr TextPair kFirmwareCaption = {"固件信息", "Firmware Infor:"};
constexpr TextPair kNotConnected = {"未连接", "Not connnect"};
constexpr TextPair kNotSpecified = {"未指定", "Not specified"};
constexpr TextPair kLinkCaption = {"请从TORVANE官网获取最新固件:", "Please Get latest updates at:"};
constexpr TextPair kAboutTitle = {"关于", "About"};

// The box at start-up when the HID library cannot start because Windows is
// older than it needs (Windows 7); every other failure keeps "USB ERR!".
constexpr TextPair kNeedsWindows8 = {"此程序需要Windows 8或更高版本才能访问USB设备。",
                                     "This program needs Windows 8 or later to reach USB devices."};

// Status line.
constexpr TextPair kUpdating = {"升级中", "Updating"};
constexpr TextPair kUpdated = {"升级完成", "Updated successfully"};
constexpr TextPair kUpdateFailed = {"升级失败", "Updated failed"};

// Given to the system while a transfer runs: why the session should not end
// now (rx330ctl gives the same).
constexpr TextPair kSessionEndDuringUpdate = {SessionEndText::kChinese, SessionEndText::kEnglish};

// Warnings.
constexpr TextPair kWarningTitle = {"警告", "Warning"};
constexpr TextPair kErrorTitle = {"错误", "err"};
constexpr TextPair kNoDevice = {"设备未连接!", "DEVICE NOT FOUND!"};
constexpr TextPair kNoFirmware = {"未选择固件!", "No firmware selected!"};
constexpr TextPair kNotSupported = {"文件不支持!", "File is not supported!"};
constexpr TextPair kCheckUsb = {"请检查USB链接!", "Check USB connect!"};

// The hidden check box's caption per locale language.
constexpr const char *kControlCaption = "EnableControl";
constexpr const char *kAutoControlEnglish = "EnableAutoControl";
constexpr const char *kAutoControlChinese = "允许自动控制环模式";

constexpr const char *kMakerUrl = "https://www.example.com/";
constexpr const char *kMakerLink = "<a href=\"https://www.example.com/\">www.example.com</a>";

// Operating guide, one step a line.
constexpr const char *kEnglishGuide =
    "1. Open the update software.\r\n"
    "2. Connect the lens to the computer with USB cable.\r\n"
    "3. Hold KEY [MODE] and Power ON .\r\n"
    "4. Click [Start] to update the firmware.\r\n"
    "5. Please waiting for upgrading finished.\r\n"
    "6. Disconnect USB cable.\r\n";

constexpr const char *kChineseGuide =
    "1、打开更新软件;\r\n"
    "2、通过USB线将镜头连接到电脑;\r\n"
    "3、按住[MODE]键开机;\r\n"
    "4、点击\"更新(U)\"开始固件更新;\r\n"
    "5、更新过程中，升级界面将提示更新进度，请等待更新完成;\r\n"
    "6、断开产品与USB线的连接;\r\n";

// About box. The version is the project's, project(... VERSION) in the top
// CMakeLists.txt: each build that compiles this header defines it from there.
#ifndef RX_PROJECT_VERSION
#error "RX_PROJECT_VERSION: the build defines it from project(... VERSION) in CMakeLists.txt"
#endif
constexpr TextPair kAppName = {"TORVANE 固件更新工具 版本: " RX_PROJECT_VERSION,
                               "TORVANE Fimrware Update Tool  Version: " RX_PROJECT_VERSION};
constexpr TextPair kCompany = {"托尔万影像有限公司", "TORVANE Imaging Co., Ltd."};

// The web page only.
constexpr TextPair kConnectButton = {"连接", "Connect"};
constexpr TextPair kNoWebHid = {
    "此浏览器无法访问USB设备(WebHID)。请在电脑上用Chrome、Edge、Opera或Brave打开本页(通过HTTPS或本机地址)。",
    "This browser cannot reach USB devices (WebHID). Open this page in Chrome, Edge, Opera or Brave on a computer, "
    "over HTTPS or from this computer."};
constexpr TextPair kLeaveDuringUpdate = {"正在更新固件, 离开页面会使设备停留在更新模式。",
                                         "The firmware is being updated; leaving now leaves the unit in update mode."};
// The device line while another tab of the page holds the unit.
constexpr TextPair kUnitBusy = {"正在另一页面中使用, 等待中", "In use in another tab; waiting"};

// The firmware line until the built-in images have come, which the page
// fetches once it is up; and why no update can go when they could not be had.
constexpr TextPair kImagesLoading = {"正在载入内置固件…", "Loading the built-in firmware…"};
constexpr TextPair kImagesFailed = {"无法载入内置固件, 因此无法更新设备。请重新载入本页再试。",
                                    "The built-in firmware could not be loaded, so no unit can be updated. Reload the "
                                    "page to try again."};

// Without WebHID, what works on the system the page runs on (kNoWebHid where
// the page cannot tell).
constexpr TextPair kNoWebHidWindows = {"此浏览器无法访问USB设备(WebHID)。在Windows上请用Chrome或Edge打开本页。",
                                       "This browser cannot reach USB devices (WebHID). On Windows, open this page in "
                                       "Chrome or Edge."};
constexpr TextPair kNoWebHidMac = {"此浏览器无法访问USB设备(WebHID)。在macOS上请用Chrome打开本页。",
                                   "This browser cannot reach USB devices (WebHID). On macOS, open this page in Chrome."};
constexpr TextPair kNoWebHidChromeOs = {"此浏览器无法访问USB设备(WebHID)。在ChromeOS上请用Chrome打开本页。",
                                        "This browser cannot reach USB devices (WebHID). On ChromeOS, open this page in "
                                        "Chrome."};
constexpr TextPair kNoWebHidLinux = {"此浏览器无法访问USB设备(WebHID)。在Linux上请用Chrome打开本页。",
                                     "This browser cannot reach USB devices (WebHID). On Linux, open this page in Chrome."};
constexpr TextPair kNoWebHidPhone = {
    "设备需要通过USB连接到电脑才能更新: 请在电脑上用Chrome(Windows上也可用Edge)打开本页。",
    "The unit is updated from a computer over USB: open this page in Chrome on a computer (or Edge on Windows)."};
// Opened over plain HTTP from another host: the browser keeps USB from pages
// that are not a secure context.
constexpr TextPair kNeedsHttps = {
    "本页通过HTTP从其他主机打开, 浏览器不允许这样的页面访问USB设备。请通过HTTPS打开本页, "
    "或在连接设备的电脑上用本机地址(localhost)打开。",
    "This page came over plain HTTP from another computer, and browsers let only secure pages reach USB devices. "
    "Open it over HTTPS, or on the computer the unit is attached to at its own address (localhost)."};
// Linux: the browser may not open the unit's hidraw node. Followed by the
// udev rule and where it goes (device/udevrule.h).
constexpr TextPair kOpenDenied = {
    "浏览器无权打开设备: 当前用户不能读写它的hidraw设备文件。请以root身份安装下面这条udev规则"
    "(软件包会安装它), 然后重新插入设备。",
    "The browser may not open the unit: the user may not read and write its hidraw device. Install this udev rule "
    "as root (the package installs it), then plug the unit in again."};
constexpr TextPair kOpenDeniedRuleFile = {"写入文件:", "Write it to:"};
constexpr TextPair kOpenDeniedReload = {"然后执行:", "then run:"};

// The page as an installed app, and for screen readers.
constexpr TextPair kShortName = {"RX330更新", "RX330 Updater"};
constexpr TextPair kGuideCaption = {"操作指南", "Operating guide"};
constexpr TextPair kProgressCaption = {"更新进度", "Update progress"};
constexpr TextPair kNewVersion = {"新版本已就绪。", "A new version is ready."};
constexpr TextPair kReloadButton = {"重新载入", "Reload"};
// What a search engine shows of the page.
constexpr TextPair kDescription = {"在浏览器中通过USB更新RX330A和RX330B设备的固件。",
                                   "Updates the firmware of RX330A and RX330B units over USB, in the browser."};

} // namespace Texts
