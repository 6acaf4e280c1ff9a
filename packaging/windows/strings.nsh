; The installer's own texts in English and Simplified Chinese; MUI2 brings
; the texts of its pages. Read as UTF-8 (see the !include in rx330updater.nsi).

LangString AppName ${LANG_ENGLISH} "RX330A/B Firmware Updater"
LangString AppName ${LANG_SIMPCHINESE} "RX330A/B 固件更新程序"

; The Start-menu entry carries the window's title ("RX330A/B 2018 Updater",
; "RX330A/B 2018 更新程序"): a file name cannot hold the "/", so it is a "-".
; The uninstaller removes both, whichever language installed it.
!define LINK_NAME_EN "RX330A-B 2018 Updater"
!define LINK_NAME_ZH "RX330A-B 2018 更新程序"
LangString LinkName ${LANG_ENGLISH} "${LINK_NAME_EN}"
LangString LinkName ${LANG_SIMPCHINESE} "${LINK_NAME_ZH}"

LangString SecProgramsName ${LANG_ENGLISH} "The updater and rx330ctl"
LangString SecProgramsName ${LANG_SIMPCHINESE} "更新程序和 rx330ctl"
LangString SecProgramsDesc ${LANG_ENGLISH} "The window (rx330updater.exe), the command line (rx330ctl.exe), the Start-menu entry and the uninstaller."
LangString SecProgramsDesc ${LANG_SIMPCHINESE} "窗口程序(rx330updater.exe)、命令行程序(rx330ctl.exe)、开始菜单项和卸载程序。"

LangString SecPathName ${LANG_ENGLISH} "rx330ctl on the PATH"
LangString SecPathName ${LANG_SIMPCHINESE} "rx330ctl 加入 PATH"
LangString SecPathDesc ${LANG_ENGLISH} "Adds the installation folder to the PATH of every user, so that rx330ctl runs from any command prompt. The uninstaller takes it out again."
LangString SecPathDesc ${LANG_SIMPCHINESE} "把安装文件夹加入所有用户的 PATH，以便在任何命令提示符中运行 rx330ctl。卸载时会将其移除。"

LangString PathAdded ${LANG_ENGLISH} "Added to the system PATH: $INSTDIR"
LangString PathAdded ${LANG_SIMPCHINESE} "已加入系统 PATH：$INSTDIR"
LangString PathPresent ${LANG_ENGLISH} "Already on the system PATH, left as it was: $INSTDIR"
LangString PathPresent ${LANG_SIMPCHINESE} "已在系统 PATH 中，保持不变：$INSTDIR"
LangString PathFailed ${LANG_ENGLISH} "The system PATH could not be changed: the folder $INSTDIR was not added to it."
LangString PathFailed ${LANG_SIMPCHINESE} "无法修改系统 PATH：未将文件夹 $INSTDIR 加入其中。"
LangString UnPathFailed ${LANG_ENGLISH} "The system PATH could not be changed: remove the folder $R2 from it by hand."
LangString UnPathFailed ${LANG_SIMPCHINESE} "无法修改系统 PATH：请手动从中删除文件夹 $R2。"
LangString LockFolderFailed ${LANG_ENGLISH} "The folder for the programs' locks could not be made or given its rights (is something else in its place?): ${LOCK_FOLDER}"
LangString LockFolderFailed ${LANG_SIMPCHINESE} "无法创建程序的锁文件夹或设置其权限(其位置是否已被其他东西占用?)：${LOCK_FOLDER}"
LangString ProgramRunning ${LANG_ENGLISH} "$R0 is running: close it, then choose Retry. Nothing has been changed."
LangString ProgramRunning ${LANG_SIMPCHINESE} "$R0 正在运行：请先关闭它，然后选择“重试”。尚未做任何更改。"
