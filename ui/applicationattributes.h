#pragma once
#include <QCoreApplication>
#include <QtGlobal>

// The application attributes the updater's programs set before their
// application object exists. Qt 5 scales for high-DPI screens and draws
// high-DPI pixmaps only when asked to; Qt 6 always does both and has
// deprecated the two attributes, so there is nothing to set.
inline void setApplicationAttributes()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
}
