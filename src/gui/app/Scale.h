#pragma once
// The window sizes of the program are drawn at 120 dots per inch; Qt lays widgets out in
// device-independent pixels of 96 per inch and scales them for the screen itself.

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace melodrift {

constexpr int Scaled(int APixels120)
{
    return (APixels120 * 96 + 60) / 120;
}

// A picture of the program's resources at ASize device-independent pixels, sharp on the
// screen AWidget is on: the SVG is rendered at the device pixel ratio, not scaled up.
inline QPixmap Picture(const QString& AResource, QSize ASize, qreal ADevicePixelRatio)
{
    return QIcon(AResource).pixmap(ASize, ADevicePixelRatio);
}

} // namespace melodrift
