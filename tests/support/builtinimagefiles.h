#pragma once
// The built-in firmware images as the build makes them (the files behind the
// programs' ":/fms"), read from the build folder.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace TestSupport {

QString builtInImageFolder();
// The *.dfu names in the folder, in name order.
QStringList builtInImageNames();
// Empty when there is no such image.
QByteArray builtInImage(const QString &name);
// The image without its header.
QByteArray builtInPayload(const QString &name);

} // namespace TestSupport
