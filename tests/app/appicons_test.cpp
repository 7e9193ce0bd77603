// The images of the unit tree: whole, and drawn sharp at every device pixel ratio with the same
// look as at ratio 1.
#include "app/appicons.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>

namespace qz {
namespace {

// Nothing of any image is painted outside its 18 x 18 square (it would be cut off).
TEST(TreeImages, StayInsideTheirSquare) {
  constexpr int kScale = 4;
  constexpr int kMargin = 6;
  const QRect square(kMargin * kScale, kMargin * kScale, kTreeImageSize * kScale,
                     kTreeImageSize * kScale);
  for (int index = 0; index < kTreeImageCount; ++index) {
    QImage canvas((kTreeImageSize + 2 * kMargin) * kScale, (kTreeImageSize + 2 * kMargin) * kScale,
                  QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    p.scale(kScale, kScale);
    p.translate(kMargin, kMargin);
    PaintTreeImage(p, index);
    p.end();
    int outside = 0;
    int inside = 0;
    for (int y = 0; y < canvas.height(); ++y) {
      for (int x = 0; x < canvas.width(); ++x) {
        if (qAlpha(canvas.pixel(x, y)) == 0) continue;
        ++(square.contains(x, y) ? inside : outside);
      }
    }
    EXPECT_EQ(outside, 0) << index;
    EXPECT_GT(inside, 0) << index;
  }
}

// The mean difference per colour channel of two images of one size (0 to 255).
double MeanDifference(const QImage &a, const QImage &b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
             std::abs(qBlue(p) - qBlue(q)) + std::abs(qAlpha(p) - qAlpha(q));
    }
  }
  return sum / (4.0 * a.width() * a.height());
}

TEST(TreeImages, SharpAtEveryRatioWithTheLookOfRatio1) {
  const QSize size(kTreeImageSize, kTreeImageSize);
  const qreal ratios[] = {1.0, 1.5, 2.0, 3.0};
  QImage sheet(QSize(kTreeImageCount * 22, 22 * 4) * 3, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(Qt::white);
  QPainter painter(&sheet);
  for (int index = 0; index < kTreeImageCount; ++index) {
    const QIcon icon = TreeImage(index);
    const QImage one =
        icon.pixmap(size, 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(one.size(), size) << index;
    for (int r = 0; r < 4; ++r) {
      const qreal ratio = ratios[r];
      SCOPED_TRACE(ratio);
      const QPixmap pixmap = icon.pixmap(size, ratio);
      // As many device pixels as the ratio asks for: nothing is enlarged on the way.
      EXPECT_EQ(pixmap.size(), size * ratio) << index;
      EXPECT_EQ(pixmap.devicePixelRatio(), ratio) << index;
      const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
      if (ratio > 1.0) {
        // Drawn at its own resolution, not the picture of ratio 1 enlarged ...
        const QImage enlarged =
            one.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_GT(MeanDifference(image, enlarged), 2.0) << index;
        // ... and the same picture: brought back to 18 x 18 it is close to ratio 1's.
        const QImage reduced = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_LT(MeanDifference(reduced, one), 16.0) << index;
      }
      // A sheet to look at: each image at each ratio, at three times its device size.
      painter.drawImage(QRect(QPoint(index * 22, r * 22) * 3, size * 3), image);
    }
  }
  painter.end();
  const QString folder = QStringLiteral(QZ_BINARY_DIR "/screenshots");
  QDir().mkpath(folder);
  EXPECT_TRUE(sheet.save(folder + QStringLiteral("/TreeImages_at_1_1.5_2_3.png")));
}

}  // namespace
}  // namespace qz
