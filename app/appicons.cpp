#include "app/appicons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace qz {
namespace {

// A base unit with radio waves: a dark blue box with a light face and two arcs above it.
QPixmap DrawProgramIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size / 32.0;
  p.scale(s, s);
  // Body of the base unit.
  QPainterPath body;
  body.addRoundedRect(QRectF(3, 13, 26, 16), 3, 3);
  p.fillPath(body, QColor(0x1F, 0x4E, 0x8C));
  p.fillRect(QRectF(6, 16, 20, 7), QColor(0xE8, 0xF1, 0xFB));
  // Two status lamps.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x3C, 0xC8, 0x5A));
  p.drawEllipse(QPointF(9, 26), 1.5, 1.5);
  p.setBrush(QColor(0xF5, 0xB0, 0x29));
  p.drawEllipse(QPointF(14, 26), 1.5, 1.5);
  // Antenna and radio waves.
  QPen pen(QColor(0x1F, 0x4E, 0x8C), 2.0, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  p.drawLine(QPointF(22, 13), QPointF(22, 6));
  p.setBrush(Qt::NoBrush);
  pen.setColor(QColor(0xD9, 0x3F, 0x2E));
  pen.setWidthF(1.6);
  p.setPen(pen);
  p.drawArc(QRectF(17.5, 1.5, 9, 9), 30 * 16, 120 * 16);
  p.drawArc(QRectF(14.5, -1.5, 15, 15), 40 * 16, 100 * 16);
  // A simple graph line on the face.
  pen.setColor(QColor(0x1F, 0x4E, 0x8C));
  pen.setWidthF(1.2);
  p.setPen(pen);
  const QPointF line[] = {{7, 21.5}, {11, 18.5}, {15, 20.5}, {19, 17.5}, {25, 19}};
  p.drawPolyline(line, 5);
  return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64}) icon.addPixmap(DrawProgramIcon(size));
  return icon;
}

}  // namespace qz
