#pragma once
#include "ctl.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace Ctl {

// The version of every JSON document and line rx330ctl writes (the key
// "schema"): keys may be added under the same number, never changed in meaning.
constexpr int kJsonSchema = 1;

inline QJsonObject withSchema(QJsonObject object)
{
    object.insert(QStringLiteral("schema"), kJsonSchema);
    return object;
}

// Everything rx330ctl prints goes through here. A write to standard output
// that fails (a reader gone, a full disk) is reported once on standard error;
// the run goes on, and its exit code says so (kExitOutputFailed).
class Output
{
public:
    explicit Output(const Io &streams) : io(streams) {}
    void out(const QString &text) { write(text.toUtf8()); }
    void line(const QString &text) { out(text + QLatin1Char('\n')); }
    void err(const QString &text)
    {
        if (text.startsWith(QLatin1String("rx330ctl: ")))
            lastError = text;
        io.err->write((text + QLatin1Char('\n')).toUtf8());
    }
    void json(const QJsonObject &object, bool compact)
    {
        jsonWritten = true;
        QByteArray bytes =
            QJsonDocument(withSchema(object)).toJson(compact ? QJsonDocument::Compact : QJsonDocument::Indented);
        if (compact)
            bytes += '\n';
        write(bytes);
    }
    bool outFailed() const { return failed; }
    // A unit used without its lock (UnitJob::lockFailure, the reason): the
    // notice for standard error the first time in a run, empty after that
    // and for an empty reason.
    QString lockNotice(const QString &reason)
    {
        if (reason.isEmpty() || lockNoticeGiven)
            return QString();
        lockNoticeGiven = true;
        return QStringLiteral("rx330ctl: going on without the unit lock (%1): another program may talk to the "
                              "unit at the same time")
            .arg(reason);
    }
    void noteLockFailure(const QString &reason)
    {
        const QString notice = lockNotice(reason);
        if (!notice.isEmpty())
            err(notice);
    }
    const Io &io;
    // For the JSON error object of a run that ends before its document.
    bool jsonWritten = false;
    QString lastError;

private:
    void write(const QByteArray &bytes)
    {
        if (io.out->write(bytes) == bytes.size() || failed)
            return;
        failed = true;
        err(QStringLiteral("rx330ctl: write error: %1").arg(io.out->errorString()));
    }

    bool failed = false;
    bool lockNoticeGiven = false;
};

// A firmware stamp (YYYYMMDDhhmm, as the JSON fields carry it) in the one
// form text output uses: 2022-07-12 13:54. Other shapes stay as they are.
inline QString stampText(const QString &stamp)
{
    if (stamp.size() != 12)
        return stamp;
    return stamp.left(4) + QLatin1Char('-') + stamp.mid(4, 2) + QLatin1Char('-') + stamp.mid(6, 2) + QLatin1Char(' ')
           + stamp.mid(8, 2) + QLatin1Char(':') + stamp.mid(10, 2);
}

inline QJsonValue textOrNull(const QString &text)
{
    return text.isNull() ? QJsonValue() : QJsonValue(text);
}

} // namespace Ctl
