#pragma once
// The window's built-in catalogue (":/fms") swapped for images made by a
// test. Needs RX_RCC_EXECUTABLE, Qt's resource compiler.
#include <QByteArray>
#include <QDir>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QResource>
#include <QString>
#include <QTemporaryDir>

#include "testfiles.h"

// The window's own collection and the built-in images' collection.
inline void dropBuiltInResources()
{
    Q_CLEANUP_RESOURCE(resources);
    Q_CLEANUP_RESOURCE(firmware);
}
inline void restoreBuiltInResources()
{
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(firmware);
}

// Replaces the compiled-in resources by a folder ":/fms" holding the given
// files, for as long as it lives. The files are packed with rcc into a binary
// resource and registered at run time, so the window reads them exactly as it
// reads its own.
class CatalogueMount
{
public:
    explicit CatalogueMount(const QList<QPair<QString, QByteArray>> &files)
    {
        dropBuiltInResources();
        if (files.isEmpty()) {
            mounted = true; // no ":/fms" at all
            return;
        }
        QString qrc = QStringLiteral("<RCC><qresource prefix=\"/fms\">");
        for (const auto &file : files) {
            if (!TestSupport::writeFile(folder.filePath(file.first), file.second))
                return;
            qrc += QStringLiteral("<file>%1</file>").arg(file.first);
        }
        qrc += QStringLiteral("</qresource></RCC>");
        if (!TestSupport::writeFile(folder.filePath(QStringLiteral("test.qrc")), qrc.toUtf8()))
            return;
        rccFile = folder.filePath(QStringLiteral("test.rcc"));
        QProcess rcc;
        rcc.setWorkingDirectory(folder.path());
        rcc.start(QStringLiteral(RX_RCC_EXECUTABLE),
                  {QStringLiteral("-binary"), QStringLiteral("test.qrc"), QStringLiteral("-o"), rccFile});
        mounted = rcc.waitForFinished() && rcc.exitCode() == 0 && QResource::registerResource(rccFile);
    }

    ~CatalogueMount()
    {
        if (mounted && !rccFile.isEmpty())
            QResource::unregisterResource(rccFile);
        restoreBuiltInResources();
    }

    bool ready() const { return mounted; }

private:
    QTemporaryDir folder;
    QString rccFile;
    bool mounted = false;
};
