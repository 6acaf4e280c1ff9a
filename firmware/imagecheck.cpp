#include "firmware/imagecheck.h"

#include <QFileInfo>

namespace ImageCheck {

namespace {

// An empty text stays null, as the window and rx330ctl test for it.
QString fromRule(const std::string &text)
{
    return text.empty() ? QString() : QString::fromStdString(text);
}

} // namespace

QString unitStampText(uint32_t fwDate, uint32_t fwTime)
{
    return fromRule(ImageRules::unitStampText(fwDate, fwTime));
}

QString dateText(uint32_t bcdDate)
{
    return fromRule(ImageRules::dateText(bcdDate));
}

QString timeText(uint32_t bcdTimeUpperHalf)
{
    return fromRule(ImageRules::timeText(bcdTimeUpperHalf));
}

ImageRules::FileVerdict examineFile(const QString &path, FirmwareEntry &entry)
{
    // Not a regular file (a folder, a pipe that would block the read): never opened.
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return ImageRules::FileVerdict::CannotOpen;
    return readFirmwareEntryVerdict(path, entry);
}

QString verdictText(ImageRules::FileVerdict verdict)
{
    return fromRule(ImageRules::verdictText(verdict));
}

} // namespace ImageCheck
