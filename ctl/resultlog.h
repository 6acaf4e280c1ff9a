#pragma once
#include <QFile>
#include <QJsonObject>
#include <QString>

namespace Ctl {

// --log FILE: one JSON line per unit verdict, appended. Each line goes out in
// one write and, in a regular file, is flushed to the disk before append
// returns, so a bench keeps its history whatever happens to the terminal or
// the program after. A line cut short (a full disk) is never continued: the
// next record starts on a line of its own, in this run or the next.
class ResultLog
{
public:
    // Opens (creates) `path` for appending; false with `error` set.
    bool open(const QString &path, QString &error);
    bool isOpen() const { return file.isOpen(); }
    // The line with the schema key and the time (UTC, to the second); false
    // when it could not be written or synced, with `error` set.
    bool append(const QJsonObject &line, QString &error);

private:
    QFile file;
    bool insideALine = false; // the last byte written (or found) ends no line
};

} // namespace Ctl
