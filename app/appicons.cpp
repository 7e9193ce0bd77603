/*
 * Draws the program icon and the unit-tree images with QPainter in code, with no image files.
 * ProgramIcon renders one drawing, laid out on a 32-unit grid, at five pixel sizes into a single
 * QIcon. TreeImage wraps an index in a TreeImageEngine, which calls PaintTreeImage, scaled from
 * the 18-unit square, each time it paints or builds a pixmap. PaintTreeImage picks a drawing by
 * index: 1 to 4 have their own shapes, 5 to 11 share DrawUnit with a colour and a label, and every
 * other index gets the grey question mark.
 */
#include "app/appicons.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace qz {
namespace {

// A base unit with radio waves: a dark blue box with a light face and two arcs above it.
QPixmap DrawProgramIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The drawing uses 32-unit coordinates. At size 16, s is 0.5, so the body rectangle (3, 13, 26,
  // 16) lands at (1.5, 6.5) with a size of 13 x 8 pixels.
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
  // Angles are in sixteenths of a degree, so this arc runs from 30 to 150 degrees. Both arcs are
  // centred at (22, 6): 17.5 + 4.5 and 14.5 + 7.5 give 22, and 1.5 + 4.5 and -1.5 + 7.5 give 6.
  // That point is the antenna's top.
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
  // Each size gets its own drawing, so QIcon can pick the nearest one instead of scaling a single
  // bitmap.
  for (int size : {16, 24, 32, 48, 64}) icon.addPixmap(DrawProgramIcon(size));
  return icon;
}

}  // namespace qz

namespace qz {
namespace {

// Fills and outlines the same rounded rectangle, with the outline in the body colour darkened,
// then centres the label on it. The 8-pixel font is set in painter units, so it scales with the
// image.
void DrawUnit(QPainter &p, const QColor &body, const QString &label) {
  QPainterPath path;
  path.addRoundedRect(QRectF(1.5, 3.5, 15, 12), 2.5, 2.5);
  p.fillPath(path, body);
  p.setPen(QPen(body.darker(150), 1));
  p.drawPath(path);
  QFont font;
  font.setPixelSize(8);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRectF(1.5, 3.5, 15, 12), Qt::AlignCenter, label);
}

// A tree image drawn anew for every size and pixel ratio, so that it is sharp at each.
class TreeImageEngine : public QIconEngine {
 public:
  explicit TreeImageEngine(int index) : index_(index) {}

  void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override {
    // For modes other than Normal, painting goes through pixmap() so the style can tint the image.
    // The size is multiplied by the device pixel ratio: an 18 x 18 rect at ratio 2 builds a 36 x
    // 36 image, which then draws into 18 x 18 logical pixels.
    if (mode != QIcon::Normal) {
      const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
      QPixmap image = pixmap(rect.size() * ratio, mode, state);
      image.setDevicePixelRatio(ratio);
      painter->drawPixmap(rect, image);
      return;
    }
    painter->save();
    painter->translate(rect.topLeft());
    // Maps the 18-unit square onto rect. A 36-pixel-wide rect gives a scale of 2.
    painter->scale(rect.width() / qreal(kTreeImageSize), rect.height() / qreal(kTreeImageSize));
    PaintTreeImage(*painter, index_);
    painter->restore();
  }

  QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override {
    QPixmap image(size);
    image.fill(Qt::transparent);
    {
      QPainter p(&image);
      p.scale(size.width() / qreal(kTreeImageSize), size.height() / qreal(kTreeImageSize));
      PaintTreeImage(p, index_);
    }
    // Without a style, other modes get the plain Normal image.
    if (mode != QIcon::Normal && QApplication::style() != nullptr) {
      QStyleOption option;
      option.palette = QApplication::palette();
      image = QApplication::style()->generatedIconPixmap(mode, image, &option);
    }
    return image;
  }

  // Always square. A request for 32 x 24 gives 24 x 24.
  QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override {
    const int side = std::min(size.width(), size.height());
    return QSize(side, side);
  }

  QIconEngine *clone() const override { return new TreeImageEngine(index_); }
  QString key() const override { return QStringLiteral("qz800treeimage"); }

 private:
  int index_;
};

}  // namespace

QIcon TreeImage(int index) {
  return QIcon(new TreeImageEngine(index));
}

void PaintTreeImage(QPainter &p, int index) {
  // Saving and restoring keeps the pen, brush and antialiasing set here from leaking into the
  // caller's painter.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  switch (index) {
    case 1:
    case 2: {
      // Base unit: a box with a face and an antenna; the variant is drawn in teal.
      const QColor body = index == 2 ? QColor(0x1F, 0x4E, 0x8C) : QColor(0x1B, 0x7A, 0x7A);
      p.fillRect(QRectF(1, 7, 16, 10), body);
      p.fillRect(QRectF(3, 9, 12, 4), QColor(0xE8, 0xF1, 0xFB));
      p.setPen(QPen(body, 1.5));
      p.drawLine(QPointF(13, 7), QPointF(13, 1.5));
      p.setPen(QPen(QColor(0xD9, 0x3F, 0x2E), 1.2));
      // Lowered so that the stroke stays inside the image.
      p.drawArc(QRectF(9.5, 0.8, 7, 6), 30 * 16, 120 * 16);
      break;
    }
    case 3: {
      // Group: a folder.
      p.setPen(QPen(QColor(0xB0, 0x80, 0x10), 1));
      p.setBrush(QColor(0xF6, 0xC8, 0x4C));
      QPainterPath folder;
      folder.moveTo(1.5, 4.5);
      folder.lineTo(7, 4.5);
      folder.lineTo(8.5, 6.5);
      folder.lineTo(16.5, 6.5);
      folder.lineTo(16.5, 15.5);
      folder.lineTo(1.5, 15.5);
      folder.closeSubpath();
      p.drawPath(folder);
      break;
    }
    case 4: {
      // Relay: a mast with waves on both sides.
      const QColor green(0x2E, 0x8B, 0x3E);
      p.setPen(QPen(green, 1.6));
      p.drawLine(QPointF(9, 5), QPointF(5, 17));
      p.drawLine(QPointF(9, 5), QPointF(13, 17));
      p.drawLine(QPointF(6.5, 12.5), QPointF(11.5, 12.5));
      p.setPen(QPen(QColor(0xD9, 0x3F, 0x2E), 1.2));
      // The first arc covers 110 to 250 degrees and opens to the left. The next covers -70 to 70
      // degrees and opens to the right of the mast.
      p.drawArc(QRectF(1, 1, 7, 8), 110 * 16, 140 * 16);
      p.drawArc(QRectF(10, 1, 7, 8), -70 * 16, 140 * 16);
      break;
    }
    case 5:
      DrawUnit(p, QColor(0xC0, 0x50, 0x30), QStringLiteral("21"));
      break;
    case 6:
      DrawUnit(p, QColor(0xA0, 0x40, 0x90), QStringLiteral("22"));
      break;
    case 7:
      DrawUnit(p, QColor(0x30, 0x70, 0xB0), QStringLiteral("26"));
      break;
    case 8:
      DrawUnit(p, QColor(0xD0, 0x90, 0x10), QStringLiteral("52"));
      break;
    case 9:
      DrawUnit(p, QColor(0x40, 0x80, 0x40), QStringLiteral("28"));
      break;
    case 10:
      DrawUnit(p, QColor(0x50, 0x60, 0x70), QStringLiteral("57"));
      break;
    case 11:
      DrawUnit(p, QColor(0x80, 0x50, 0x30), QStringLiteral("31"));
      break;
    // Index 0 and any index outside 1 to 11 land here.
    default: {
      // Unknown kind: a grey box with a question mark.
      DrawUnit(p, QColor(0x90, 0x90, 0x90), QStringLiteral("?"));
      break;
    }
  }
  p.restore();
}

}  // namespace qz
