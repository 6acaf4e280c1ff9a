/*
 * Parses newline-separated JSON into objects, all or nothing, and filters such lists by event and
 * path.
 */
#include "jsonlines.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace TestSupport {

QList<QJsonObject> jsonLines(const QByteArray &text)
{
    QList<QJsonObject> lines;
    for (const QByteArray &line : text.split('\n')) {
        // Output ending in a newline leaves an empty last piece after split().
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        // A line such as [1] parses without error but is no object, so it too empties the result.
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return {};
        lines.append(document.object());
    }
    return lines;
}

QList<QJsonObject> eventsOf(const QList<QJsonObject> &lines, const QString &event, const QString &path)
{
    QList<QJsonObject> found;
    // A line without a path reads as an empty string, so it matches only when path is empty.
    for (const QJsonObject &line : lines)
        if (line.value(QLatin1String("event")).toString() == event
            && (path.isEmpty() || line.value(QLatin1String("path")).toString() == path))
            found.append(line);
    return found;
}

} // namespace TestSupport
