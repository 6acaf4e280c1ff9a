#pragma once
// rx330ctl's --json output: one object a line.
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace TestSupport {

// Empty when any line but an empty one is not one JSON object.
QList<QJsonObject> jsonLines(const QByteArray &text);
inline QList<QJsonObject> jsonLines(const QString &text) { return jsonLines(text.toUtf8()); }

// The lines of `event`, of every unit when `path` is empty.
QList<QJsonObject> eventsOf(const QList<QJsonObject> &lines, const QString &event, const QString &path = QString());

} // namespace TestSupport
