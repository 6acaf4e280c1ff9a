#pragma once
// Helpers for driving the updater window through its real widgets: find them
// by object name, answer the warning boxes it raises, and swap the built-in
// catalogue for images made by a test.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QResource>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include "boxcatcher.h"
#include "firmware/firmwareimage.h"

// A valid image (tag "0.4", matching CRC) for the given product.
inline QByteArray makeImage(const QByteArray &product, int payloadSize, bool longForm = true)
{
    FirmwareImage::ImageFields fields;
    fields.productName = product;
    fields.longForm = longForm;
    fields.stamp = "202207121354";
    fields.label = "V109";
    fields.versionText = "0109";
    QByteArray payload(payloadSize, '\0');
    for (int i = 0; i < payloadSize; ++i)
        payload[i] = char((i * 7 + 3) & 0xff);
    return FirmwareImage::encodeImage(fields, payload);
}

// The same image with another version tag and a CRC that matches again.
inline QByteArray retagImage(QByteArray image, const char tag[4])
{
    memcpy(image.data() + FirmwareImage::kTagOffset, tag, 4);
    const uint32_t crc = FirmwareImage::computeCrc(reinterpret_cast<const unsigned char *>(image.constData()),
                                                   image.size());
    for (int i = 0; i < 4; ++i)
        image[FirmwareImage::kCrcOffset + i] = char((crc >> (8 * i)) & 0xff);
    return image;
}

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
            QFile out(m_dir.filePath(file.first));
            if (!out.open(QIODevice::WriteOnly) || out.write(file.second) != file.second.size())
                return;
            qrc += QStringLiteral("<file>%1</file>").arg(file.first);
        }
        qrc += QStringLiteral("</qresource></RCC>");
        QFile qrcFile(m_dir.filePath(QStringLiteral("test.qrc")));
        if (!qrcFile.open(QIODevice::WriteOnly))
            return;
        qrcFile.write(qrc.toUtf8());
        qrcFile.close();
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
