#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "graph/dc.h"
#include "graph/gdidraw.h"

namespace qz {
namespace {

constexpr QRgb kWhite = 0xFFFFFFFF;

QImage Canvas(int w, int h, QRgb fill = kWhite) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(fill);
  return img;
}

std::set<std::pair<int, int>> Changed(const QImage &img, QRgb background = kWhite) {
  std::set<std::pair<int, int>> out;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixel(x, y) != background) out.insert({x, y});
  return out;
}

TEST(Colour, ColorrefToQColor) {
  const QColor c = ToQColor(0x00332211);
  EXPECT_EQ(c.red(), 0x11);
  EXPECT_EQ(c.green(), 0x22);
  EXPECT_EQ(c.blue(), 0x33);
  EXPECT_EQ(Rgb(0x11, 0x22, 0x33), 0x00332211u);
  EXPECT_EQ(FromQColor(QColor(1, 2, 3)), Rgb(1, 2, 3));
  EXPECT_EQ(ToQColor(0x0000FF), QColor(255, 0, 0));
}

TEST(AlignRect, Table) {
  struct Case {
    std::uint8_t align;
    Rect expected;
  };
  const Rect in{10, 20, 31, 40};
  const Case cases[] = {
      {0x22, {0, 10, 21, 30}}, {0x44, {-11, 0, 10, 20}}, {0x11, {10, 20, 31, 40}},
      {0x21, {0, 20, 21, 40}}, {0x14, {10, 0, 31, 20}},  {0x00, {10, 20, 31, 40}},
      {0x62, {0, 10, 21, 30}},  // centre wins over right
  };
  for (const Case &c : cases) EXPECT_EQ(AlignRect(in, c.align), c.expected) << int(c.align);
  // Halves are truncated toward zero.
  EXPECT_EQ(AlignRect({0, 0, -5, -3}, 0x22), (Rect{2, 1, -3, -2}));
}

TEST(DcLine, ThinLineCoversClassicPixels) {
  struct Case {
    Point a, b;
    std::set<std::pair<int, int>> pixels;
  };
  const Case cases[] = {
      {{0, 5}, {6, 5}, {{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}},
      {{3, 6}, {3, 2}, {{3, 6}, {3, 5}, {3, 4}, {3, 3}}},
      {{1, 1}, {5, 5}, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
      {{1, 1}, {8, 4}, {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {6, 3}, {7, 4}}},
      {{8, 4}, {1, 1}, {{8, 4}, {7, 4}, {6, 3}, {5, 3}, {4, 2}, {3, 2}, {2, 1}}},
      {{2, 2}, {2, 2}, {}},
  };
  for (const Case &c : cases) {
    QImage img = Canvas(16, 10);
    {
      Dc dc(&img);
      dc.SelectPen(SolidPen(1, 0));
      dc.MoveTo(c.a.x, c.a.y);
      dc.LineTo(c.b.x, c.b.y);
    }
    EXPECT_EQ(Changed(img), c.pixels) << c.a.x << "," << c.a.y << " -> " << c.b.x << "," << c.b.y;
  }
}

TEST(DcLine, WindowOriginShiftsAndFarEndsAreClipped) {
  QImage img = Canvas(10, 10);
  {
    Dc dc(&img);
    dc.SetWindowOrg(-2, -3);
    dc.SelectPen(SolidPen(1, 0));
    dc.MoveTo(0, 0);
    dc.LineTo(3, 0);
    // A line from far outside the int range's middle must neither hang nor overflow.
    dc.MoveTo(-2000000000, 4);
    dc.LineTo(2000000000, 4);
  }
  std::set<std::pair<int, int>> expected{{2, 3}, {3, 3}, {4, 3}};
  for (int x = 0; x < 10; ++x) expected.insert({x, 7});
  EXPECT_EQ(Changed(img), expected);
}

TEST(DcLine, PolylineMatchesLineToSequence) {
  const std::vector<Point> pts{{1, 1}, {8, 4}, {8, 9}, {2, 6}, {14, 2}, {14, 2}, {3, 3}};
  for (int width : {1, 2}) {
    QImage a = Canvas(16, 10), b = Canvas(16, 10);
    {
      Dc dc(&a);
      dc.SelectPen(SolidPen(width, 0));
      dc.Polyline(pts);
    }
    {
      Dc dc(&b);
      dc.SelectPen(SolidPen(width, 0));
      dc.MoveTo(pts[0].x, pts[0].y);
      for (size_t i = 1; i < pts.size(); ++i) dc.LineTo(pts[i].x, pts[i].y);
    }
    EXPECT_EQ(a, b) << width;
  }
}

TEST(DcLine, WideLineHasFlatEnds) {
  QImage img = Canvas(16, 10);
  {
    Dc dc(&img);
    dc.SelectPen(SolidPen(3, 0));
    dc.MoveTo(2, 5);
    dc.LineTo(12, 5);
  }
  std::set<std::pair<int, int>> expected;
  for (int x = 2; x < 12; ++x)
    for (int y = 4; y <= 6; ++y) expected.insert({x, y});
  EXPECT_EQ(Changed(img), expected);
}

TEST(GdiDrawRect, OutlineAndFillPixels) {
  QImage img = Canvas(14, 12);
  GdiDrawRect r;
  r.SetPenColor(0x0000FF);
  r.SetFillColor(0x00FF00);
  {
    Dc dc(&img);
    r.Draw(&dc, {2, 2, 10, 8});
  }
  const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 14; ++x) {
      const bool inside = x >= 2 && x < 10 && y >= 2 && y < 8;
      const bool edge = inside && (x == 2 || x == 9 || y == 2 || y == 7);
      const QRgb want = !inside ? kWhite : (edge ? red : green);
      EXPECT_EQ(img.pixel(x, y), want) << x << "," << y;
    }
}

TEST(GdiDrawRect, FillWithoutOutlineAndNothingAtAll) {
  QImage img = Canvas(12, 12);
  GdiDrawRect none;
  none.SetPenColor(kNoColor);
  GdiDrawRect fill;
  fill.SetPenColor(kNoColor);
  fill.SetFillColor(0xFF0000);
  {
    Dc dc(&img);
    none.Draw(&dc, {0, 0, 12, 12});
    EXPECT_TRUE(Changed(img).empty());
    fill.Draw(&dc, {2, 3, 6, 5});
  }
  std::set<std::pair<int, int>> expected;
  for (int x = 2; x < 6; ++x)
    for (int y = 3; y < 5; ++y) expected.insert({x, y});
  EXPECT_EQ(Changed(img), expected);
}

TEST(GdiDrawRect, GradientLeavesCallersClipInForce) {
  for (bool rounded : {false, true}) {
    QImage img = Canvas(20, 20);
    GdiDrawRect r;
    r.SetPenColor(kNoColor);
    r.SetGradient(0x000000, 0x0000FF);
    if (rounded) r.SetCorner(4, 4);
    {
      Dc dc(&img);
      const QRegion clip(QRect(0, 0, 10, 10));
      dc.SelectClipRgn(clip);
      r.Draw(&dc, {0, 0, 20, 20});
      ASSERT_TRUE(dc.GetClipRgn().has_value());
      EXPECT_EQ(*dc.GetClipRgn(), clip);
      dc.FillSolidRect({0, 0, 20, 20}, 0x00FF00);  // still clipped
    }
    EXPECT_EQ(img.pixel(15, 15), kWhite) << rounded;
    EXPECT_EQ(img.pixel(15, 5), kWhite) << rounded;
    EXPECT_EQ(img.pixel(5, 5), qRgb(0, 255, 0)) << rounded;
  }
}

TEST(GdiDrawRect, GradientEnds) {
  QImage img = Canvas(40, 4);
  GdiDrawRect r;
  r.SetPenColor(kNoColor);
  r.SetGradient(0x000064, 0x0000FF);
  {
    Dc dc(&img);
    r.Draw(&dc, {0, 0, 40, 4});
  }
  EXPECT_EQ(img.pixel(0, 2), qRgb(0x64, 0, 0));
  EXPECT_EQ(img.pixel(39, 2), qRgb(0xFF, 0, 0));
  EXPECT_LT(qRed(img.pixel(10, 2)), qRed(img.pixel(30, 2)));
}

TEST(GdiDrawRect, ShadowDarkensOnlyItsBand) {
  const QRgb grey = qRgb(200, 200, 200);
  QImage img = Canvas(20, 20, grey);
  GdiDrawRect r;
  r.SetPenColor(kNoColor);
  r.SetShadow(3);
  {
    Dc dc(&img);
    r.Draw(&dc, {2, 2, 12, 10});
  }
  // Right band: x 12..14, y 5..12; bottom band: y 10..12, x 5..14.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool right = x >= 12 && x < 15 && y >= 5 && y < 13;
      const bool bottom = y >= 10 && y < 13 && x >= 5 && x < 15;
      if (right || bottom)
        EXPECT_LT(qRed(img.pixel(x, y)), 200) << x << "," << y;
      else
        EXPECT_EQ(img.pixel(x, y), grey) << x << "," << y;
    }
  EXPECT_LT(qRed(img.pixel(12, 6)), qRed(img.pixel(13, 6)));
  EXPECT_LT(qRed(img.pixel(13, 6)), qRed(img.pixel(14, 6)));
  EXPECT_EQ(qRed(img.pixel(12, 6)), 100);  // half brightness next to the rectangle
}

TEST(GdiDrawRect, ShadowDepthLimitedByNarrowRectangle) {
  const QRgb grey = qRgb(200, 200, 200);
  QImage img = Canvas(20, 20, grey);
  GdiDrawRect r;
  r.SetPenColor(kNoColor);
  r.SetShadow(3);
  {
    Dc dc(&img);
    r.Draw(&dc, {2, 2, 4, 12});
  }
  EXPECT_LT(qRed(img.pixel(5, 8)), 200);
  EXPECT_EQ(img.pixel(6, 8), grey);
}

TEST(DrawingManager, GreyAndHighlight) {
  QImage img = Canvas(10, 10, qRgb(200, 40, 90));
  {
    Dc dc(&img);
    DrawingManager dm(dc);
    dm.GrayRect({0, 0, 5, 10});
    dm.HighlightRect({5, 0, 10, 5}, 120);
    dm.GrayRect({5, 5, 10, 10}, 80);
  }
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 5; ++x) {
      const QRgb c = img.pixel(x, y);
      EXPECT_TRUE(qRed(c) == qGreen(c) && qGreen(c) == qBlue(c)) << x << "," << y;
    }
  EXPECT_EQ(img.pixel(7, 2), qRgb(240, 48, 108));
  const QRgb darkGrey = img.pixel(7, 7), grey = img.pixel(2, 2);
  EXPECT_EQ(qRed(darkGrey), qBlue(darkGrey));
  EXPECT_LT(qRed(darkGrey), qRed(grey));
}

TEST(GdiDrawLine, SettersNotifyTwoOnlyOnChange) {
  struct Rec : Observer {
    std::vector<int> flags;
    void Update(Subject *, int f) override { flags.push_back(f); }
  } rec;
  GdiDrawLine line(&rec);
  line.SetColor(0);
  line.SetWidth(1);
  EXPECT_TRUE(rec.flags.empty());
  line.SetColor(0x123456);
  line.SetWidth(2);
  EXPECT_EQ(rec.flags, (std::vector<int>{2, 2}));
  GdiDrawStr str(&rec);
  str.SetColor(0xC0C0C0);
  str.SetAlign(0x11);
  str.SetFont(LogFont{});
  EXPECT_EQ(rec.flags.size(), 2u);
  str.SetAlign(0x22);
  LogFont big;
  big.height = -20;
  str.SetFont(big);
  str.SetColor(0);
  EXPECT_EQ(rec.flags, (std::vector<int>{2, 2, 4, 4, 2}));
}

TEST(GdiDrawLine, OpenArrowHasTwoStrokesAtThirtyDegrees) {
  QImage img = Canvas(40, 20);
  GdiDrawLine line;
  line.SetEndMarker(GdiDrawLine::kOpenArrow, 3);
  {
    Dc dc(&img);
    line.Draw(&dc, 10, 10, 30, 10);
  }
  const auto px = Changed(img);
  // Wings end at (25, 13) and (25, 7), each drawn from the tip without its last pixel.
  for (auto p :
       {std::pair{29, 11}, {28, 11}, {27, 12}, {26, 12}, {29, 9}, {28, 9}, {27, 8}, {26, 8}})
    EXPECT_TRUE(px.count(p)) << p.first << "," << p.second;
  EXPECT_FALSE(px.count({25, 13}));
  EXPECT_TRUE(px.count({30, 10}));  // the tip is the first pixel of each stroke
  for (const auto &p : px) EXPECT_GE(p.first, 10);
}

TEST(GdiDrawLineGraph, OnePointIsOnePixelAndOneSymbol) {
  QImage img = Canvas(20, 20);
  GdiDrawLineGraph g;
  {
    Dc dc(&img);
    dc.SelectBrush(NullBrush());
    g.Draw(&dc, {{{10, 10, 0.0, 0.0}}});
  }
  const auto px = Changed(img);
  EXPECT_TRUE(px.count({10, 10}));
  EXPECT_GT(px.size(), 4u);  // the symbol's outline
  for (const auto &p : px) {
    EXPECT_GE(p.first, 8);
    EXPECT_LE(p.first, 11);
    EXPECT_GE(p.second, 8);
    EXPECT_LE(p.second, 11);
  }
}

// A dense anti-aliased curve: its symbols (line-coloured rings with the context's white fill)
// end as drawing each one after the other with the painter leaves them, so where they overlap
// the later rings lie over the earlier fills and the curve shows no white core.
TEST(GdiDrawLineGraph, AntialiasedSymbolsEndAsDrawnOneAfterTheOther) {
  constexpr COLORREF kGreen = 0x00FF00;
  Polyline line;
  for (int x = 6; x < 54; ++x) {
    const int y = 14 + static_cast<int>(std::lround(6 * std::sin(x / 4.0)));
    line.push_back({x, y, 0.0, 0.0});
    line.push_back({x, y + 1, 0.0, 0.0});  // a second kept point in the column
  }
  const QRgb ground = 0xFF400000u;
  QImage got = Canvas(60, 30, ground), want = Canvas(60, 30, ground);
  GdiDrawLineGraph g;
  g.SetColor(kGreen);
  {
    Dc dc(&got);
    dc.SetAntialias(true);
    g.Draw(&dc, {line});
  }
  {
    Dc dc(&want);
    dc.SetAntialias(true);
    dc.SelectPen(SolidPen(1, kGreen));
    std::vector<Point> pts;
    for (const PlotPoint &p : line) pts.push_back({p.x, p.y});
    dc.Polyline(pts);
    dc.Painter().setRenderHint(QPainter::Antialiasing, true);
    for (const Point &p : pts) dc.Ellipse({p.x - 2, p.y - 2, p.x + 2, p.y + 2});
  }
  int worst = 0;
  for (int y = 0; y < got.height(); ++y)
    for (int x = 0; x < got.width(); ++x) {
      const QRgb a = got.pixel(x, y), b = want.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                        std::abs(qBlue(a) - qBlue(b))});
    }
  EXPECT_LE(worst, 2);
}

TEST(GdiDrawStr, MeasureSkipsEmptyLinesAndNeverWrapsItsOwnText) {
  GdiDrawStr str;
  QImage img = Dc::MeasureImage();
  Dc dc(&img);
  const Rect one = str.Measure(&dc, "AB");
  const Rect two = str.Measure(&dc, "AB\n\nCD");
  EXPECT_GT(one.Height(), 0);
  EXPECT_EQ(two.Height(), 2 * one.Height());
  EXPECT_EQ(str.Measure(&dc, "").Width(), 0);
  dc.SelectFont(str.GetFont());
  for (QString text : {QString("1.25"), QString("2026/12/14 05:30"), QString("温度 23.5℃"),
                       QString("a longer label with words")}) {
    const Rect m = str.Measure(&dc, text);
    Rect calc{0, 0, m.Width(), 0};
    dc.DrawText(text, &calc, DT_CALCRECT | DT_NOPREFIX | DT_WORDBREAK);
    EXPECT_EQ(calc.Height(), m.Height()) << text.toStdString();
  }
}

TEST(GdiDrawStr, MeasurePlacedByAlignment) {
  GdiDrawStr str;
  QImage img = Dc::MeasureImage();
  Dc dc(&img);
  const Rect m = str.Measure(&dc, "XYZ");
  str.SetAlign(0x44);
  EXPECT_EQ(str.Measure(&dc, "XYZ"), (Rect{-m.Width(), -m.Height(), 0, 0}));
}

TEST(GdiDrawStr, BottomAlignedTextStaysInsideItsRectangle) {
  QImage img = Canvas(100, 60, qRgb(0, 0, 0));
  GdiDrawStr str;
  str.SetAlign(0x14);  // left, bottom
  {
    Dc dc(&img);
    str.Draw(&dc, "Wg", {10, 10, 90, 50});
    EXPECT_FALSE(dc.GetClipRgn().has_value());
  }
  const auto px = Changed(img, qRgb(0, 0, 0));
  ASSERT_FALSE(px.empty());
  int maxY = 0;
  for (const auto &p : px) {
    EXPECT_GE(p.first, 10);
    EXPECT_LT(p.first, 90);
    EXPECT_GE(p.second, 10);
    EXPECT_LT(p.second, 50);
    maxY = std::max(maxY, p.second);
  }
  EXPECT_GT(maxY, 40);  // pushed down to the bottom
}

TEST(DcText, SameTextInAnotherFontOrColourIsDrawnAgain) {
  // Texts are kept once drawn; the kept picture must match the font and colour in force.
  const QString text = QStringLiteral("kept text 01");
  const Rect box{0, 0, 200, 60};
  auto draw = [&](int pixels, COLORREF colour) {
    QImage img = Canvas(200, 60, qRgb(0, 0, 0));
    Dc dc(&img);
    LogFont lf;
    lf.height = -pixels;
    dc.SelectFont(MakeFont(lf));
    dc.SetTextColor(colour);
    Rect r = box;
    dc.DrawText(text, &r, DT_LEFT | DT_SINGLELINE);
    return img;
  };
  const QImage small = draw(10, 0xFFFFFF), large = draw(30, 0xFFFFFF), red = draw(10, 0x0000FF);
  int smallBottom = 0, largeBottom = 0;
  for (const auto &p : Changed(small, qRgb(0, 0, 0))) smallBottom = std::max(smallBottom, p.second);
  for (const auto &p : Changed(large, qRgb(0, 0, 0))) largeBottom = std::max(largeBottom, p.second);
  EXPECT_GT(largeBottom, smallBottom + 10);
  bool anyRed = false;
  for (const auto &p : Changed(red, qRgb(0, 0, 0))) {
    const QRgb c = red.pixel(p.first, p.second);
    EXPECT_EQ(qGreen(c), 0);
    anyRed = anyRed || qRed(c) > 128;
  }
  EXPECT_TRUE(anyRed);
  EXPECT_EQ(draw(10, 0xFFFFFF), small);  // and the kept picture is the one drawn
}

// Fonts that differ in any one setting are told apart, with more fonts in use than a context
// keeps keys for: each shows its own picture, the same one each time.
TEST(DcText, EveryFontInUseKeepsItsOwnPicture) {
  std::vector<LogFont> fonts;
  for (int px = 10; px < 20; ++px) {
    LogFont lf;
    lf.height = -px;
    fonts.push_back(lf);
  }
  LogFont bold, italic, underlined;
  bold.weight = 700;
  italic.italic = true;
  underlined.underline = true;
  fonts.insert(fonts.end(), {bold, italic, underlined});
  auto draw = [](const LogFont &lf) {
    QImage img = Canvas(200, 40, qRgb(0, 0, 0));
    Dc dc(&img);
    dc.SelectFont(MakeFont(lf));
    dc.SetTextColor(0xFFFFFF);
    Rect r{0, 0, 200, 40};
    dc.DrawText(QStringLiteral("Ag 12"), &r, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    return img;
  };
  std::vector<QImage> first;
  for (const LogFont &lf : fonts) first.push_back(draw(lf));
  for (size_t i = 0; i < fonts.size(); ++i) {
    for (size_t j = 0; j < i; ++j) EXPECT_NE(first[i], first[j]) << i << " " << j;
    EXPECT_EQ(draw(fonts[i]), first[i]) << i;
  }
}

// A text clipped to a rectangle it fits in shows exactly as the same text drawn unclipped,
// however it is aligned or broken into lines, at every ratio; the height drawn is the same.
TEST(DcText, ClippedTextThatFitsIsTheTextDrawnUnclipped) {
  struct Case {
    QString text;
    Rect box;
    unsigned format;
  };
  const Case cases[] = {
      {QStringLiteral("2027/01/15\n09:00:00\n23.5"), {12, 6, 122, 86}, DT_CENTER | DT_WORDBREAK},
      {QStringLiteral("Ag 12"), {3, 4, 90, 30}, DT_LEFT | DT_SINGLELINE},
      {QStringLiteral("-12.5 \u2103"), {0, 0, 100, 40}, DT_RIGHT | DT_SINGLELINE | DT_VCENTER},
      {QStringLiteral("a longer text broken into lines"), {5, 5, 105, 86}, DT_LEFT | DT_WORDBREAK},
  };
  for (const qreal ratio : {1.0, 1.5, 2.0})
    for (const Case &c : cases) {
      auto draw = [&](unsigned extra, int *height) {
        QImage img(qCeil(130 * ratio), qCeil(90 * ratio), QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(ratio);
        img.fill(qRgb(30, 60, 90));
        Dc dc(&img);
        dc.SetTextColor(0xE0F0FF);
        Rect r = c.box;
        *height = dc.DrawText(c.text, &r, c.format | DT_NOPREFIX | extra);
        return img;
      };
      int clippedHeight = 0, freeHeight = 0;
      const QImage clipped = draw(0, &clippedHeight);
      const QImage free = draw(DT_NOCLIP, &freeHeight);
      EXPECT_FALSE(Changed(clipped, qRgb(30, 60, 90)).empty()) << c.text.toStdString();
      EXPECT_EQ(clipped, free) << c.text.toStdString() << " at " << ratio;
      EXPECT_EQ(clippedHeight, freeHeight) << c.text.toStdString() << " at " << ratio;
    }
}

// A text far wider than any kept picture is drawn all the same: its visible part shows where
// it would.
TEST(DcText, TextWiderThanAnyKeptPictureIsDrawn) {
  const QString text = QString(3000, QLatin1Char('W'));
  struct Case {
    Rect box;
    unsigned format;
  };
  const Case cases[] = {
      {{0, 0, 100000, 40}, DT_LEFT | DT_SINGLELINE},
      {{-50000, 0, 50300, 40}, DT_CENTER | DT_SINGLELINE},
      {{-60000, 0, 300, 40}, DT_RIGHT | DT_SINGLELINE},
      {{0, 0, 10, 40}, DT_LEFT | DT_SINGLELINE | DT_NOCLIP},
  };
  for (const Case &c : cases) {
    QImage img = Canvas(300, 40);
    {
      Dc dc(&img);
      dc.SetTextColor(0);
      Rect r = c.box;
      EXPECT_GT(dc.DrawText(text, &r, c.format | DT_NOPREFIX), 0) << c.box.left;
    }
    int left = 0, right = 0;
    for (const auto &p : Changed(img))
      (p.first < 100 ? left : right) += p.first < 100 || p.first >= 200;
    EXPECT_GT(left, 20) << c.box.left;
    EXPECT_GT(right, 20) << c.box.left;
  }
}

// Thin lines turn without pointed joins on denser pictures: a curve that goes down a pixel
// column and back (as the reduced curve does) ends its ink at the turning point.
TEST(DcLine, ThinPolylineTurnsWithoutSpikesAtHigherRatios) {
  const std::vector<std::vector<Point>> lines = {
      {{10, 20}, {11, 20}, {11, 40}, {11, 22}, {12, 22}},
      {{4, 12}, {11, 40}, {18, 12}},
  };
  for (const qreal r : {1.5, 2.0})
    for (const bool antialias : {false, true})
      for (const auto &pts : lines) {
        QImage img(qCeil(30 * r), qCeil(50 * r), QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(r);
        img.fill(kWhite);
        {
          Dc dc(&img);
          dc.SetAntialias(antialias);
          dc.SelectPen(SolidPen(1, 0));
          dc.Polyline(pts);
        }
        // The pen's edge below the turning point (pixel 40) is at 41 logical pixels.
        int lowest = 0;
        for (const auto &p : Changed(img)) lowest = std::max(lowest, p.second);
        EXPECT_LE(lowest, qCeil(41 * r))
            << "ratio " << r << " antialias " << antialias << " points " << pts.size();
        EXPECT_GE(lowest, qFloor(40 * r)) << "ratio " << r;
      }
}

// At ratios like 1.5 kept pictures (stamped figures, texts, the gradient box) land on the
// device grid: drawn at logical point q, each is the picture drawn at 0 moved by the device
// pixel nearest to q times the ratio, the pixel in which a curve's point q falls. No copy
// moves by a pixel more or less than its point, and none is resampled.
TEST(DcRatio, KeptPicturesLandOnTheDeviceGrid) {
  GdiDrawRect box;
  box.SetCorner(6, 6);
  box.SetGradient(0x808080, 0x000000);
  box.SetPenColor(0x00FF00);
  const std::vector<std::pair<const char *, std::function<void(Dc &, int)>>> figures = {
      {"stamp",
       [](Dc &dc, int q) {
         dc.SelectPen(SolidPen(1, 0x0000FF));
         dc.SelectBrush(SolidBrush(0x00FF00));
         dc.Stamp(
             {-3, -3, 4, 4},
             [](Dc &d) {
               d.Ellipse({-2, -2, 2, 2});
             },
             {{q, q}}, 77);
       }},
      {"text",
       [](Dc &dc, int q) {
         dc.SetTextColor(0);
         Rect r{q, q, q + 60, q + 20};
         dc.DrawText(QStringLiteral("Ag 12"), &r, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
       }},
      {"box",
       [&box](Dc &dc, int q) {
         box.Draw(&dc, {q, q, q + 30, q + 16});
       }},
  };
  for (const qreal r : {1.25, 1.5})
    for (const auto &[name, draw] : figures) {
      auto picture = [&, draw = draw](int q) {
        QImage img(qCeil(80 * r), qCeil(50 * r), QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(r);
        img.fill(kWhite);
        Dc dc(&img);
        dc.SetWindowOrg(-6, -6);
        draw(dc, q);
        return img;
      };
      const QImage at0 = picture(0);
      ASSERT_FALSE(Changed(at0).empty()) << name;
      for (int q = 1; q <= 8; ++q) {
        const QImage at = picture(q);
        const int s = qFloor((q + 6) * r + 0.5) - qFloor(6 * r + 0.5);
        int wrong = 0;
        for (int y = 0; y + s < at.height(); ++y)
          for (int x = 0; x + s < at.width(); ++x)
            wrong += at0.pixel(x, y) != at.pixel(x + s, y + s);
        EXPECT_EQ(wrong, 0) << name << " at " << q << ", ratio " << r;
      }
    }
}

// A layer holds a picture of the size it was last given, no larger: a graph first laid out at
// a window's default size and then placed in a small row keeps only the row's picture (and
// copies no more than it shows). The same size keeps the picture it has.
TEST(Layer, HoldsThePictureOfItsLastSize) {
  Layer layer;
  EXPECT_EQ(layer.Image(), nullptr);
  layer.Resize(640, 480);
  layer.Resize(100, 50);
  ASSERT_NE(layer.Image(), nullptr);
  EXPECT_EQ(layer.Image()->size(), QSize(100, 50));
  const qint64 key = layer.Image()->cacheKey();
  layer.Resize(100, 50);
  EXPECT_EQ(layer.Image()->cacheKey(), key);
  layer.Resize(80, 40);
  EXPECT_EQ(layer.Width(), 80);
  EXPECT_EQ(layer.Height(), 40);
  EXPECT_EQ(layer.Image()->size(), QSize(80, 40));
  layer.Resize(120, 10, 2.0);
  EXPECT_EQ(layer.Image()->size(), QSize(240, 20));
  EXPECT_EQ(layer.Image()->devicePixelRatio(), 2.0);
}

// A text whose first line is empty measures as its other lines; drawn into that extent, every
// measured line shows (the value line of a pop-up with a one-line time).
TEST(GdiDrawStr, EmptyLinesTakeNoRoomWhenDrawn) {
  GdiDrawStr s;
  s.SetColor(0xFFFFFF);
  s.SetAlign(0x21);
  QImage img(200, 100, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::black);
  Dc dc(&img);
  const Rect m = s.Measure(&dc, "\n7\n1.0");
  Rect one = s.Measure(&dc, "7");
  ASSERT_EQ(m.Height(), 2 * one.Height());
  Rect r = m;
  OffsetRect(r, 100, 20);
  s.Draw(&dc, "\n7\n1.0", r);
  auto inkRows = [&](int top, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < img.width(); ++x)
        if (qRed(img.pixel(x, y)) > 128) {
          ++n;
          break;
        }
    return n;
  };
  const int half = r.top + one.Height();
  EXPECT_GT(inkRows(r.top, half), 0);     // "7"
  EXPECT_GT(inkRows(half, r.bottom), 0);  // "1.0"
  EXPECT_EQ(inkRows(r.bottom, img.height()), 0);
}

}  // namespace
}  // namespace qz
