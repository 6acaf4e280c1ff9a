#include "builtinimagefiles.h"

#include "firmware/firmwareimage.h"
#include "testfiles.h"

#include <QDir>

namespace TestSupport {

QString builtInImageFolder()
{
    return QStringLiteral(RX_FIRMWARE_DIR);
}

QStringList builtInImageNames()
{
    return QDir(builtInImageFolder()).entryList({QStringLiteral("*.dfu")}, QDir::Files, QDir::Name);
}

QByteArray builtInImage(const QString &name)
{
    return readFile(QDir(builtInImageFolder()).filePath(name));
}

QByteArray builtInPayload(const QString &name)
{
    return builtInImage(name).mid(ImageHeader::kHeaderSize);
}

} // namespace TestSupport
