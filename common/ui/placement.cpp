#include "common/ui/placement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numeric>

namespace qz {
namespace {

// Space between windows placed side by side.
constexpr int kGap = 8;
// Step of the grid of places tried over the whole area besides those next to placed windows.
constexpr int kGridStep = 16;
// The top band of a window, where its title and (in the monitor windows) its buttons are.
constexpr int kTitleBand = 64;

// The left or top edge that keeps [at, at + length) inside [low, high), the low edge winning
// when the length does not fit.
int KeepInside(int at, int length, int low, int high) {
  return std::max(std::min(at, high - length), low);
}

std::int64_t OverlapArea(const QRect &a, const QRect &b) {
  const QRect common = a.intersected(b);
  return common.isEmpty() ? 0 : std::int64_t{common.width()} * common.height();
}

}  // namespace

QRect FitIntoArea(QRect outer, const QRect &area) {
  if (!area.isValid()) return outer;
  outer.setSize(outer.size().boundedTo(area.size()));
  outer.moveTo(KeepInside(outer.x(), outer.width(), area.left(), area.left() + area.width()),
               KeepInside(outer.y(), outer.height(), area.top(), area.top() + area.height()));
  return outer;
}

namespace {

// Each window, taken in `order`, at the free place nearest to the centre of `over`, the first
// in the middle. The places by the windows' own order.
std::vector<QRect> NearestToTheMiddle(const QRect &over, const std::vector<QSize> &sizes,
                                      const QRect &area, const std::vector<std::size_t> &order) {
  const QPoint centre = over.center();
  std::vector<QRect> placed;
  for (std::size_t index : order) {
    const QSize &size = sizes[index];
    const int w = size.width();
    const int h = size.height();
    const int cx = over.x() + (over.width() - w) / 2;
    const int cy = over.y() + (over.height() - h) / 2;
    std::vector<QPoint> candidates = {QPoint(cx, cy)};
    // Beside each window placed so far, level with it or with the centre.
    for (const QRect &p : placed) {
      for (int y : {p.top(), cy, p.bottom() + 1 - h}) {
        candidates.emplace_back(p.right() + 1 + kGap, y);
        candidates.emplace_back(p.left() - kGap - w, y);
      }
      for (int x : {p.left(), cx, p.right() + 1 - w}) {
        candidates.emplace_back(x, p.bottom() + 1 + kGap);
        candidates.emplace_back(x, p.top() - kGap - h);
      }
    }
    // Anywhere in the area, for free places that the neighbours do not give.
    if (area.isValid()) {
      for (int y = area.top(); y <= area.top() + area.height() - h; y += kGridStep) {
        for (int x = area.left(); x <= area.left() + area.width() - w; x += kGridStep) {
          candidates.emplace_back(x, y);
        }
      }
    }

    // Least covered first of the window placed first, then of the next, and so on; then the
    // place nearest to the centre.
    bool found = false;
    QRect best;
    std::vector<std::int64_t> bestCover;
    std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
    for (const QPoint &candidate : candidates) {
      const QRect r = FitIntoArea(QRect(candidate, size), area);
      std::vector<std::int64_t> cover;
      cover.reserve(placed.size());
      for (const QRect &p : placed) cover.push_back(OverlapArea(r, p));
      // Measured as the larger of the two distances along the axes: a place as far to the side
      // as another is above counts the same, which leaves room for the windows after it.
      const QPoint d = r.center() - centre;
      const std::int64_t distance = std::max(std::abs(d.x()), std::abs(d.y()));
      if (!found || cover < bestCover || (cover == bestCover && distance < bestDistance)) {
        found = true;
        best = r;
        bestCover = std::move(cover);
        bestDistance = distance;
      }
    }
    placed.push_back(best);
  }
  std::vector<QRect> byWindow(sizes.size());
  for (std::size_t i = 0; i < order.size(); ++i) byWindow[order[i]] = placed[i];
  return byWindow;
}

// The windows in rows as wide as the area allows, in their order, the block of rows centred
// over `over` as far as the area allows.
std::vector<QRect> InRows(const QRect &over, const std::vector<QSize> &sizes, const QRect &area) {
  struct Row {
    std::vector<std::size_t> windows;
    int width = 0;
    int height = 0;
  };
  std::vector<Row> rows;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const int w = sizes[i].width();
    if (rows.empty() || rows.back().width + kGap + w > area.width()) rows.emplace_back();
    Row &row = rows.back();
    row.width += (row.windows.empty() ? 0 : kGap) + w;
    row.height = std::max(row.height, sizes[i].height());
    row.windows.push_back(i);
  }
  int blockHeight = 0;
  for (const Row &row : rows) blockHeight += row.height;
  blockHeight += kGap * static_cast<int>(rows.size() - 1);
  const QPoint centre = over.center();
  std::vector<QRect> placed(sizes.size());
  int y =
      KeepInside(centre.y() - blockHeight / 2, blockHeight, area.top(), area.top() + area.height());
  for (const Row &row : rows) {
    int x =
        KeepInside(centre.x() - row.width / 2, row.width, area.left(), area.left() + area.width());
    for (std::size_t i : row.windows) {
      placed[i] = FitIntoArea(QRect(QPoint(x, y), sizes[i]), area);
      x += sizes[i].width() + kGap;
    }
    y += row.height + kGap;
  }
  return placed;
}

// How much of each window the windows after it cover, in the windows' order.
std::vector<std::int64_t> CoverOf(const std::vector<QRect> &placed) {
  std::vector<std::int64_t> cover(placed.size(), 0);
  for (std::size_t j = 0; j < placed.size(); ++j) {
    for (std::size_t i = j + 1; i < placed.size(); ++i)
      cover[j] += OverlapArea(placed[i], placed[j]);
  }
  return cover;
}

}  // namespace

std::vector<QPoint> PlaceApart(const QRect &over, const std::vector<QSize> &sizes,
                               const QRect &area) {
  // The first window in the middle and the others around it, in their order or, where that
  // leaves one of them no free place, in the order of the later ones that covers least and
  // keeps them closest to the middle; else rows. Whichever covers least, the first window first.
  const QPoint centre = over.center();
  const auto spread = [&centre](const std::vector<QRect> &rects) {
    std::int64_t sum = 0;
    for (const QRect &r : rects) {
      const QPoint d = r.center() - centre;
      sum += std::max(std::abs(d.x()), std::abs(d.y()));
    }
    return sum;
  };
  std::vector<std::size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<QRect> placed = NearestToTheMiddle(over, sizes, area, order);
  std::vector<std::int64_t> cover = CoverOf(placed);
  const auto apart = [](const std::vector<std::int64_t> &c) {
    return std::all_of(c.begin(), c.end(), [](std::int64_t v) { return v == 0; });
  };
  // At most the program's six notices: 120 orders of the five after the first.
  constexpr std::size_t kMostReordered = 6;
  if (!apart(cover) && sizes.size() > 2 && sizes.size() <= kMostReordered) {
    std::int64_t bestSpread = spread(placed);
    while (std::next_permutation(order.begin() + 1, order.end())) {
      std::vector<QRect> other = NearestToTheMiddle(over, sizes, area, order);
      std::vector<std::int64_t> otherCover = CoverOf(other);
      const std::int64_t otherSpread = spread(other);
      if (otherCover < cover || (otherCover == cover && otherSpread < bestSpread)) {
        placed = std::move(other);
        cover = std::move(otherCover);
        bestSpread = otherSpread;
      }
    }
  }
  if (!apart(cover) && area.isValid() && !sizes.empty()) {
    const std::vector<QRect> rows = InRows(over, sizes, area);
    if (CoverOf(rows) < cover) placed = rows;
  }
  std::vector<QPoint> corners;
  for (const QRect &r : placed) corners.push_back(r.topLeft());
  return corners;
}

QPoint FreePlaceNear(const QRect &outer, const std::vector<QRect> &others, const QRect &area,
                     const std::vector<QRect> &first) {
  const QPoint from = outer.topLeft();
  const QSize size = outer.size();
  const int w = size.width();
  const int h = size.height();
  std::vector<QRect> bands;
  for (const QRect &o : others) bands.emplace_back(o.topLeft(), QSize(o.width(), kTitleBand));
  // What a place covers: of the windows to keep clear first, of the others' title bands, of
  // the others; and how far it lies from where the window stands.
  using Cost = std::array<std::int64_t, 4>;
  const auto covered = [](const QRect &r, const std::vector<QRect> &rects) {
    std::int64_t sum = 0;
    for (const QRect &o : rects) sum += OverlapArea(r, o);
    return sum;
  };
  QPoint best = from;
  Cost bestCost;
  bestCost.fill(std::numeric_limits<std::int64_t>::max());
  const auto consider = [&](const std::vector<QPoint> &candidates) {
    for (const QPoint &candidate : candidates) {
      const QRect r = FitIntoArea(QRect(candidate, size), area);
      const QPoint d = r.topLeft() - from;
      const Cost cost = {covered(r, first), covered(r, bands), covered(r, others),
                         std::int64_t{d.x()} * d.x() + std::int64_t{d.y()} * d.y()};
      if (cost < bestCost) {
        best = r.topLeft();
        bestCost = cost;
      }
    }
  };
  // Where it stands, beside each other window (level with it or with where the window stands)
  // and in the area's corners.
  std::vector<QPoint> candidates = {from};
  for (const QRect &o : others) {
    for (int y : {o.top(), from.y(), o.bottom() + 1 - h}) {
      candidates.emplace_back(o.right() + 1 + kGap, y);
      candidates.emplace_back(o.left() - kGap - w, y);
    }
    for (int x : {o.left(), from.x(), o.right() + 1 - w}) {
      candidates.emplace_back(x, o.bottom() + 1 + kGap);
      candidates.emplace_back(x, o.top() - kGap - h);
    }
  }
  if (area.isValid()) {
    for (int y : {area.top(), area.top() + area.height() - h}) {
      for (int x : {area.left(), area.left() + area.width() - w}) candidates.emplace_back(x, y);
    }
  }
  consider(candidates);
  const bool clear = bestCost[0] == 0 && bestCost[1] == 0 && bestCost[2] == 0;
  if (clear || !area.isValid()) return best;
  // No free place among those: anywhere in the area, for one between the others or for the
  // place that covers least.
  candidates.clear();
  for (int y = area.top(); y <= area.top() + area.height() - h; y += kGridStep) {
    for (int x = area.left(); x <= area.left() + area.width() - w; x += kGridStep) {
      candidates.emplace_back(x, y);
    }
  }
  consider(candidates);
  return best;
}

namespace {

void MoveClear(QWidget *window, const QPoint &from, const QWidget *beside, bool besideTop) {
  if (window == nullptr || !window->isWindow()) return;
  const QMargins frame =
      WindowFrameMargins(window, beside != nullptr ? WindowFrameMargins(beside, {}) : QMargins());
  const QRect outer(from, window->size().grownBy(frame));
  std::vector<QRect> others;
  std::vector<QRect> first;
  if (besideTop && beside != nullptr && beside->isVisible() && !beside->isMinimized()) {
    // Its title and menu bar: from the top of its frame down to its client area's first band.
    const QRect f = beside->frameGeometry();
    const int top = beside->geometry().top() - f.top() + kTitleBand / 2;
    others.emplace_back(f.topLeft(), QSize(f.width(), std::min(top, f.height())));
  }
  for (QWidget *other : QApplication::topLevelWidgets()) {
    if (other == window || other == beside || !other->isVisible() || other->isMinimized()) {
      continue;
    }
    const Qt::WindowType type = other->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop) continue;
    others.push_back(other->frameGeometry());
    // A modal window, a message box above all, waits for the user to read it.
    if (other->isModal()) first.push_back(other->frameGeometry());
  }
  const QPoint at = FreePlaceNear(outer, others, ScreenAreaOf(outer), first);
  if (at != window->pos()) window->move(at);
}

}  // namespace

void MoveClearOfShownWindows(QWidget *window, const QWidget *beside) {
  if (window == nullptr) return;
  MoveClear(window, window->pos(), beside, false);
}

void MoveClearOfShownWindowsFrom(QWidget *window, const QPoint &home, const QWidget *beside) {
  MoveClear(window, home, beside, true);
}

KeepClearOnShow::KeepClearOnShow(QWidget *window, QWidget *beside)
    : QObject(window), beside_(beside) {
  if (window != nullptr) window->installEventFilter(this);
}

bool KeepClearOnShow::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::Show && watched == parent()) {
    auto *window = static_cast<QWidget *>(watched);
    const QWidget *beside = beside_                             ? beside_->window()
                            : window->parentWidget() != nullptr ? window->parentWidget()->window()
                                                                : nullptr;
    MoveClearOfShownWindows(window, beside);
  }
  return false;
}

void PlaceWindowAmong(std::vector<QRect> &placed, QWidget *window, bool keepPlaced) {
  if (window == nullptr || !window->isWindow()) return;
  static const char kPlaced[] = "qzPlacedAmong";
  const QRect before = window->frameGeometry();
  QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  // Without a screen only the windows before it count.
  const QRect area = screen ? screen->availableGeometry() : QRect();
  const QRect fitted = FitIntoArea(before, area);
  QRect after = fitted;
  if (!keepPlaced || !window->property(kPlaced).toBool()) {
    after.moveTopLeft(FreePlaceNear(fitted, placed, area));
    window->setProperty(kPlaced, true);
  }
  window->move(after.topLeft());
  if (after.size() != before.size()) FitWindowIntoArea(window, area);
  placed.push_back(after);
}

QMargins WindowFrameMargins(const QWidget *window, const QMargins &guess) {
  if (window == nullptr) return {};
  if (window->isVisible()) {
    const QRect inner = window->geometry();
    const QRect outer = window->frameGeometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                    outer.right() - inner.right(), outer.bottom() - inner.bottom());
  }
  if (window->windowFlags().testFlag(Qt::FramelessWindowHint)) return {};
  return guess;
}

QScreen *ScreenOf(const QRect &rect) {
  QScreen *best = nullptr;
  std::int64_t bestArea = 0;
  for (QScreen *screen : QGuiApplication::screens()) {
    const std::int64_t area = OverlapArea(rect, screen->geometry());
    if (area > bestArea) {
      best = screen;
      bestArea = area;
    }
  }
  return best != nullptr ? best : QGuiApplication::primaryScreen();
}

QRect ScreenAreaOf(const QRect &rect) {
  QScreen *screen = ScreenOf(rect);
  return screen != nullptr ? screen->availableGeometry() : QRect();
}

void FitWindowIntoArea(QWidget *window, const QRect &area, const QMargins &frameGuess) {
  if (window == nullptr || !area.isValid()) return;
  const QMargins frame = WindowFrameMargins(window, frameGuess);
  const QRect outer(window->pos(), window->size().grownBy(frame));
  const QRect fitted = FitIntoArea(outer, area);
  const QSize inner = fitted.size().shrunkBy(frame).expandedTo(window->minimumSize());
  if (inner != window->size()) window->resize(inner);
  // A minimum size larger than the area: its left and top edges stay on the screen.
  const QSize size = inner.grownBy(frame);
  const QPoint at(KeepInside(fitted.x(), size.width(), area.left(), area.left() + area.width()),
                  KeepInside(fitted.y(), size.height(), area.top(), area.top() + area.height()));
  if (at != window->pos()) window->move(at);
}

}  // namespace qz
