#include "resultlog.h"

#include "output.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace Ctl {

namespace {

// The platform's part: one write of the whole buffer, going on after a short
// one; the bytes written, with `error` (an errno value) set when fewer.
qint64 writeAll(int fd, const char *bytes, qint64 size, int &error)
{
    qint64 written = 0;
    while (written < size) {
#if defined(_WIN32)
        const qint64 count = ::_write(fd, bytes + written, unsigned(size - written));
#else
        const qint64 count = ::write(fd, bytes + written, size_t(size - written));
#endif
        if (count > 0) {
            written += count;
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            error = count < 0 ? errno : EIO;
            break;
        }
    }
    return written;
}

// The file's data on the disk, not only in its cache. Only a regular file has
// a disk to reach: a pipe (`--log >(cat > x)`) or a terminal cannot be synced
// and need not be. 0, or the errno value.
int syncRegularFile(int fd)
{
#if defined(_WIN32)
    struct _stat info = {};
    if (::_fstat(fd, &info) != 0)
        return errno;
    if ((info.st_mode & _S_IFMT) != _S_IFREG)
        return 0;
    return ::_commit(fd) == 0 ? 0 : errno;
#else
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode))
        return 0;
    return ::fsync(fd) == 0 ? 0 : errno;
#endif
}

// True when a regular file at `path` does not end with a line feed: the last
// record of an earlier run was cut short (a full disk), and the next one
// must not be glued onto it.
bool endsInsideALine(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0 || !file.seek(file.size() - 1))
        return false;
    char last = '\n';
    return file.getChar(&last) && last != '\n';
}

} // namespace

bool ResultLog::open(const QString &path, QString &error)
{
    file.setFileName(path);
    // Unbuffered: each line reaches the system in the one write that append
    // makes. A pipe or a terminal is written as it is: appending would seek,
    // which they cannot.
    const QFileInfo info(path);
    const bool stream = info.exists() && !info.isFile();
    if (!file.open(QIODevice::WriteOnly | (stream ? QIODevice::NotOpen : QIODevice::Append) | QIODevice::Unbuffered)) {
        error = QStringLiteral("cannot open log %1: %2").arg(path, file.errorString());
        return false;
    }
    insideALine = endsInsideALine(path);
    return true;
}

bool ResultLog::append(const QJsonObject &line, QString &error)
{
    QJsonObject stamped = withSchema(line);
    stamped.insert(QStringLiteral("time"),
                   QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
    QByteArray bytes = QJsonDocument(stamped).toJson(QJsonDocument::Compact) + '\n';
    if (insideALine)
        bytes.prepend('\n'); // the cut record keeps a line of its own
    int failure = 0;
    const qint64 written = writeAll(file.handle(), bytes.constData(), bytes.size(), failure);
    if (written > 0)
        insideALine = bytes.at(int(written) - 1) != '\n';
    if (failure == 0)
        failure = syncRegularFile(file.handle());
    if (failure != 0) {
        error = QStringLiteral("cannot write log %1: %2").arg(file.fileName(), qt_error_string(failure));
        return false;
    }
    return true;
}

} // namespace Ctl
