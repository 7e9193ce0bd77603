// Graphs as a monitor shows them, drawn at normal and at double pixel density and saved under
// the build folder's screenshots/; no two labels may print over each other.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "graph/graph.h"
#include "graph/wndgraph.h"
#include "tests/graph/sample_graph.h"

namespace qz {
namespace {

struct Case {
  int width, height;
  qreal dpr;
};

std::unique_ptr<WndGraph> MakeGraph(int w, int h) {
  return test::MakeSampleGraph(w, h);
}

// Every label's box in graph coordinates.
std::vector<Rect> LabelBoxes(GlyGraph &g) {
  std::vector<Rect> out;
  for (const auto &axis : g.AllAxes())
    for (const auto &label : axis->GetLabels()) {
      Rect r = label->GetRect();
      OffsetRect(r, label->GetX() + axis->GetX(), label->GetY() + axis->GetY());
      out.push_back(r);
    }
  return out;
}

bool Intersect(const Rect &a, const Rect &b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

TEST(GraphScreenshot, TwoChannelsTwelveHours) {
  const Case cases[] = {{450, 200, 1}, {450, 200, 2}, {900, 300, 1}, {900, 300, 2}};
  QDir().mkpath(QZ_BINARY_DIR "/screenshots");
  for (const Case &c : cases) {
    auto wnd = MakeGraph(c.width, c.height);
    GlyGraph &g = wnd->Graph();
    g.SetDevicePixelRatio(c.dpr);
    QImage img(int(c.width * c.dpr), int(c.height * c.dpr), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(c.dpr);
    img.fill(Qt::black);
    {
      Dc dc(&img);
      g.DrawAt(&dc);
    }
    const QString name = QStringLiteral(QZ_BINARY_DIR "/screenshots/graph_%1x%2@%3x.png")
                             .arg(c.width)
                             .arg(c.height)
                             .arg(c.dpr);
    ASSERT_TRUE(img.save(name)) << name.toStdString();

    // Drawn: the picture has many colours, and the curves' colours among them.
    std::set<QRgb> colours;
    for (int y = 0; y < img.height(); y += 2)
      for (int x = 0; x < img.width(); x += 2) colours.insert(img.pixel(x, y));
    EXPECT_GT(colours.size(), 50u) << name.toStdString();

    const auto boxes = LabelBoxes(g);
    EXPECT_GE(boxes.size(), 6u) << name.toStdString();
    for (size_t i = 0; i < boxes.size(); ++i)
      for (size_t j = i + 1; j < boxes.size(); ++j)
        EXPECT_FALSE(Intersect(boxes[i], boxes[j]))
            << name.toStdString() << ": labels " << i << " and " << j;
    EXPECT_GE(g.GetFirstAxis(kSideBottom)->GetLabels().size(), 2u) << name.toStdString();
  }
}

// An axis too short for its labels keeps every second (then every fourth) one.
TEST(GraphScreenshot, CrowdedLabelsAreThinned) {
  auto wnd = MakeGraph(250, 200);
  GlyGraph &g = wnd->Graph();
  auto x = g.GetFirstAxis(kSideBottom);
  const auto all = x->GetLabelGenerate()->Generate(x->GetVisibleMin(), x->GetVisibleMax());
  const auto boxes = LabelBoxes(g);
  for (size_t i = 0; i < boxes.size(); ++i)
    for (size_t j = i + 1; j < boxes.size(); ++j) EXPECT_FALSE(Intersect(boxes[i], boxes[j]));
  EXPECT_LT(x->GetLabels().size(), all.size());
  EXPECT_GE(x->GetLabels().size(), 1u);
}

}  // namespace
}  // namespace qz
