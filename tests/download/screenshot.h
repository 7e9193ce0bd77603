// Screenshots of the download windows (the build folder's screenshots/NAME.png) and the check
// that one is drawn, not blank.
#pragma once

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>

namespace qz::test {

inline bool IsDrawn(const QImage &image) {
  if (image.isNull()) return false;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != first) return true;
  return false;
}

// Shows the window, saves its picture and returns it.
inline QImage Screenshot(QWidget *widget, const QString &name) {
  widget->show();
  QApplication::processEvents();
  QDir().mkpath(QStringLiteral(QZ_BINARY_DIR "/screenshots"));
  const QImage image = widget->grab().toImage();
  image.save(QStringLiteral(QZ_BINARY_DIR "/screenshots/") + name + QStringLiteral(".png"));
  return image;
}

}  // namespace qz::test
