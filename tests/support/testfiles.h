#pragma once
// Files a test writes and reads back whole.
#include <QByteArray>
#include <QString>

class QTemporaryDir;

namespace TestSupport {

// False when the file cannot be written whole.
bool writeFile(const QString &path, const QByteArray &bytes);
// The file's path in `dir`, or an empty string when it cannot be written whole.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes);
// Empty when the file cannot be read.
QByteArray readFile(const QString &path);

} // namespace TestSupport
