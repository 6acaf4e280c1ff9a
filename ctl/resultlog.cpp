#include "resultlog.h"

#include "output.h"

#include <QDateTime>
#include <QJsonDocument>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace Ctl {

namespace {

// The platform's part: the file's data on the disk, not only in its cache.
bool syncToDisk(int fd)
{
#if defined(_WIN32)
    return ::_commit(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}

} // namespace

bool ResultLog::open(const QString &path, QString &error)
{
    file.setFileName(path);
    // Unbuffered: each line reaches the system in the one write that append makes.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        error = QStringLiteral("cannot open log %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool ResultLog::append(const QJsonObject &line, QString &error)
{
    QJsonObject stamped = withSchema(line);
    stamped.insert(QStringLiteral("time"),
                   QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
    const QByteArray bytes = QJsonDocument(stamped).toJson(QJsonDocument::Compact) + '\n';
    if (file.write(bytes) != bytes.size() || !syncToDisk(file.handle())) {
        error = QStringLiteral("cannot write log %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

} // namespace Ctl
