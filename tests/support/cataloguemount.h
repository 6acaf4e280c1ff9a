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
            m_ready = true; // no ":/fms" at all
            return;
        }
        QString qrc = QStringLiteral("<RCC><qresource prefix=\"/fms\">");
        for (const auto &file : files) {
            if (!TestSupport::writeFile(m_dir.filePath(file.first), file.second))
                return;
            qrc += QStringLiteral("<file>%1</file>").arg(file.first);
        }
        qrc += QStringLiteral("</qresource></RCC>");
        if (!TestSupport::writeFile(m_dir.filePath(QStringLiteral("test.qrc")), qrc.toUtf8()))
            return;
        m_rccPath = m_dir.filePath(QStringLiteral("test.rcc"));
        QProcess rcc;
        rcc.setWorkingDirectory(m_dir.path());
        rcc.start(QStringLiteral(RX_RCC_EXECUTABLE),
                  {QStringLiteral("-binary"), QStringLiteral("test.qrc"), QStringLiteral("-o"), m_rccPath});
        m_ready = rcc.waitForFinished() && rcc.exitCode() == 0 && QResource::registerResource(m_rccPath);
    }

    ~CatalogueMount()
    {
        if (m_ready && !m_rccPath.isEmpty())
            QResource::unregisterResource(m_rccPath);
        restoreBuiltInResources();
    }

    bool ready() const { return m_ready; }

private:
    QTemporaryDir m_dir;
    QString m_rccPath;
    bool m_ready = false;
};
