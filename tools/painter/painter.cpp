// Draws the updater's pictures: the lens line drawing shown in the About box
// and the window icon (the same lens with two orange circular arrows), and
// the icon at the sizes an installed web app asks for: plain, and maskable
// (on the page's background, the drawing inside the middle 80 % that a
// launcher's mask always keeps).
// Usage: rx330painter OUTPUT_FOLDER   (writes lens_image.png, lens_update_png.png,
//        lens_update.ico for the Windows programs' resource, icon-192.png,
//        icon-512.png, icon-maskable-192.png, icon-maskable-512.png)
#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cstdint>
#include <cstdio>
#include <iterator>

namespace {

constexpr int kPictureSize = 256;
const QColor kOutline(0x26, 0x2a, 0x30);
const QColor kBody(0xff, 0xff, 0xff);
const QColor kGlass(0xe8, 0xf0, 0xf8);
const QColor kArrow(0xf2, 0x8c, 0x1c);
// The web page's background (web/style.css), behind the maskable icons.
const QColor kPageBackground(0xec, 0xec, 0xec);
constexpr int kAppIconSizes[] = {192, 512};
// A maskable icon's safe zone: a circle of 40 % of its size around the middle.
constexpr qreal kMaskableSafeShare = 0.8;

QImage blankPicture()
{
    QImage image(kPictureSize, kPictureSize, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// A lens barrel lying on its side, front element to the right, seen a little
// from the front so the glass shows as an ellipse.
void drawLens(QPainter &painter)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen outline(kOutline, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(outline);

    // Mount at the back.
    painter.setBrush(kBody);
    painter.drawRoundedRect(QRectF(40, 92, 26, 72), 5, 5);

    // Barrel.
    QPainterPath barrel;
    barrel.moveTo(66, 80);
    barrel.lineTo(172, 66);
    barrel.lineTo(172, 190);
    barrel.lineTo(66, 176);
    barrel.closeSubpath();
    painter.drawPath(barrel);

    // Focus ring with its grip ridges.
    painter.drawRect(QRectF(100, 72, 40, 112));
    QPen ridge(kOutline, 3, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(ridge);
    for (int x = 108; x <= 132; x += 8)
        painter.drawLine(QPointF(x, 80), QPointF(x, 176));
    painter.setPen(outline);

    // Front: the hood rim and the glass.
    painter.setBrush(kBody);
    painter.drawEllipse(QRectF(150, 52, 56, 152));
    painter.setBrush(kGlass);
    painter.drawEllipse(QRectF(160, 70, 38, 116));
    painter.setBrush(Qt::NoBrush);
    QPen thin(kOutline, 3);
    painter.setPen(thin);
    painter.drawEllipse(QRectF(168, 92, 22, 72));
    // A highlight on the glass.
    painter.drawArc(QRectF(172, 84, 18, 50), 90 * 16, 60 * 16);
}

// One circular arrow: an arc of the given span with a filled head at its end.
void drawCircularArrow(QPainter &painter, const QPointF &center, qreal radius,
                       qreal startDegrees, qreal spanDegrees)
{
    const QRectF box(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
    QPen pen(kArrow, 14, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(box, int(startDegrees * 16), int(spanDegrees * 16));

    // Qt's angles run counter-clockwise with y pointing down.
    const qreal endDegrees = startDegrees + spanDegrees;
    const qreal endRadians = qDegreesToRadians(endDegrees);
    const QPointF tip(center.x() + radius * qCos(endRadians), center.y() - radius * qSin(endRadians));
    const qreal direction = spanDegrees > 0 ? 1.0 : -1.0;
    const QPointF tangent(-qSin(endRadians) * direction, -qCos(endRadians) * direction);
    const QPointF normal(qCos(endRadians), -qSin(endRadians));
    QPainterPath head;
    head.moveTo(tip + tangent * 24);
    head.lineTo(tip + normal * 20);
    head.lineTo(tip - normal * 20);
    head.closeSubpath();
    painter.setPen(QPen(kArrow, 2));
    painter.setBrush(kArrow);
    painter.drawPath(head);
}

// The window icon: the lens and the two arrows, on a 256-pixel canvas.
void drawIcon(QPainter &painter)
{
    drawLens(painter);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QPointF center(128, 128);
    drawCircularArrow(painter, center, 110, 100, 140);
    drawCircularArrow(painter, center, 110, 280, 140);
}

// The icon drawn afresh at `size` pixels (not a scaled bitmap, so edges stay
// sharp); `maskable` puts it on the page's background inside the safe zone.
QImage appIcon(int size, bool maskable)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(maskable ? kPageBackground : QColor(Qt::transparent));
    QPainter painter(&image);
    const qreal share = maskable ? kMaskableSafeShare : 1.0;
    const qreal scale = share * size / kPictureSize;
    painter.translate((size - scale * kPictureSize) / 2, (size - scale * kPictureSize) / 2);
    painter.scale(scale, scale);
    drawIcon(painter);
    painter.end();
    // A few colours and their blends: a palette keeps each file under a quarter of the size.
    return image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::PreferDither);
}

bool save(const QImage &image, const QString &path)
{
    if (image.save(path, "PNG"))
        return true;
    std::fprintf(stderr, "rx330painter: cannot write %s\n", qPrintable(path));
    return false;
}

// A Windows icon file holding PNG images (read by Windows Vista and later):
// a 6-byte header, a 16-byte entry per image, then the images.
constexpr uint16_t kIconFileType = 1;
constexpr int kIconHeaderSize = 6;
constexpr int kIconEntrySize = 16;
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 256}; // what Explorer and the task bar pick from

void appendLittleEndian(QByteArray &bytes, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

bool saveIcon(const QImage &picture, const QString &path)
{
    QByteArray header;
    QByteArray images;
    appendLittleEndian(header, 0, 2); // reserved
    appendLittleEndian(header, kIconFileType, 2);
    appendLittleEndian(header, uint32_t(std::size(kIconSizes)), 2);
    const int imagesStart = kIconHeaderSize + kIconEntrySize * int(std::size(kIconSizes));
    for (int size : kIconSizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(&buffer, "PNG"))
            return false;
        const int sizeByte = size >= 256 ? 0 : size; // 0 stands for 256
        appendLittleEndian(header, uint32_t(sizeByte), 1); // width
        appendLittleEndian(header, uint32_t(sizeByte), 1); // height
        appendLittleEndian(header, 0, 2);                  // no palette, reserved
        appendLittleEndian(header, 1, 2);                  // colour planes
        appendLittleEndian(header, 32, 2);                 // bits per pixel
        appendLittleEndian(header, uint32_t(png.size()), 4);
        appendLittleEndian(header, uint32_t(imagesStart + images.size()), 4);
        images += png;
    }
    QFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(header + images) == header.size() + images.size())
        return true;
    std::fprintf(stderr, "rx330painter: cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: rx330painter OUTPUT_FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);

    QImage lens = blankPicture();
    {
        QPainter painter(&lens);
        drawLens(painter);
    }

    QImage icon = blankPicture();
    {
        QPainter painter(&icon);
        drawIcon(painter);
    }

    bool ok = save(lens, folder + QStringLiteral("/lens_image.png"))
              && save(icon, folder + QStringLiteral("/lens_update_png.png"))
              && saveIcon(icon, folder + QStringLiteral("/lens_update.ico"));
    for (const int size : kAppIconSizes) {
        ok = ok && save(appIcon(size, false), folder + QStringLiteral("/icon-%1.png").arg(size))
             && save(appIcon(size, true), folder + QStringLiteral("/icon-maskable-%1.png").arg(size));
    }
    return ok ? 0 : 1;
}
