#include "common/ui/placement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QWidget>
#include <QWindow>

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

std::int64_t Covered(const QRect &r, const std::vector<QRect> &rects) {
  std::int64_t sum = 0;
  for (const QRect &o : rects) sum += OverlapArea(r, o);
  return sum;
}

// The property that marks a part of a main window kept in view (KeepPartInView).
constexpr char kKeptInView[] = "qzKeptInView";

}  // namespace

void KeepPartInView(QWidget *part) {
  if (part != nullptr) part->setProperty(kKeptInView, true);
}

MainWindowParts PartsKeptInView(const QWidget *except) {
  MainWindowParts parts;
  for (QWidget *top : QApplication::topLevelWidgets()) {
    const auto *main = qobject_cast<const QMainWindow *>(top);
    if (main == nullptr || main == except || !main->isVisible() || main->isMinimized()) continue;
    // From the top of its frame (its title and buttons) to the bottom of its menu bar.
    const QRect frame = main->frameGeometry();
    int bottom = main->geometry().top() - 1;
    if (const QWidget *menu = main->menuWidget(); menu != nullptr && menu->isVisible())
      bottom = std::max(bottom, menu->mapToGlobal(QPoint(0, menu->height() - 1)).y());
    parts.bars.emplace_back(frame.topLeft(),
                            QPoint(frame.right(), std::min(bottom, frame.bottom())));
    for (const QWidget *part : main->findChildren<QWidget *>()) {
      if (part->property(kKeptInView).toBool() && part->isVisible())
        parts.parts.emplace_back(part->mapToGlobal(QPoint(0, 0)), part->size());
    }
  }
  return parts;
}

std::vector<QRect> MainWindowParts::All() const {
  std::vector<QRect> all = bars;
  all.insert(all.end(), parts.begin(), parts.end());
  return all;
}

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
                                      const QRect &area, const MainWindowParts &kept,
                                      const std::vector<std::size_t> &order) {
  const QPoint centre = over.center();
  std::vector<QRect> placed;
  for (std::size_t index : order) {
    const QSize &size = sizes[index];
    const int w = size.width();
    const int h = size.height();
    const int cx = over.x() + (over.width() - w) / 2;
    const int cy = over.y() + (over.height() - h) / 2;
    std::vector<QPoint> candidates = {QPoint(cx, cy)};
    // Beside each window placed so far and each part kept in view, level with it or with the
    // centre.
    std::vector<QRect> neighbours = kept.All();
    neighbours.insert(neighbours.end(), placed.begin(), placed.end());
    for (const QRect &p : neighbours) {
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

    // Least covered first of the main window's bars, then of the window placed first (the most
    // wanted), then of the main window's parts kept in view, then of the next window, and so on;
    // then the place nearest to the centre.
    bool found = false;
    QRect best;
    std::vector<std::int64_t> bestCover;
    std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
    for (const QPoint &candidate : candidates) {
      const QRect r = FitIntoArea(QRect(candidate, size), area);
      std::vector<std::int64_t> cover;
      cover.reserve(placed.size() + 2);
      cover.push_back(Covered(r, kept.bars));
      if (!placed.empty()) cover.push_back(OverlapArea(r, placed.front()));
      cover.push_back(Covered(r, kept.parts));
      for (std::size_t i = 1; i < placed.size(); ++i) cover.push_back(OverlapArea(r, placed[i]));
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

// How much the windows cover: of the main window's bars, of the first window, of the main
// window's parts kept in view, then of each later window (by the windows after it), in the
// windows' order, as NearestToTheMiddle weighs them.
std::vector<std::int64_t> CoverOf(const std::vector<QRect> &placed, const MainWindowParts &kept) {
  std::vector<std::int64_t> byWindow(placed.size(), 0);
  for (std::size_t j = 0; j < placed.size(); ++j) {
    for (std::size_t i = j + 1; i < placed.size(); ++i)
      byWindow[j] += OverlapArea(placed[i], placed[j]);
  }
  std::int64_t bars = 0;
  std::int64_t parts = 0;
  for (const QRect &p : placed) {
    bars += Covered(p, kept.bars);
    parts += Covered(p, kept.parts);
  }
  std::vector<std::int64_t> cover = {bars};
  if (!byWindow.empty()) cover.push_back(byWindow.front());
  cover.push_back(parts);
  if (byWindow.size() > 1) cover.insert(cover.end(), byWindow.begin() + 1, byWindow.end());
  return cover;
}

// The largest rectangle of `area` that covers none of `kept`, among those whose edges are the
// area's or lie beside one of `kept`; `area` itself when nothing is kept there.
QRect LargestFreeRect(const QRect &area, const std::vector<QRect> &kept) {
  std::vector<int> lefts = {area.left()}, tops = {area.top()};
  std::vector<int> rights = {area.right()}, bottoms = {area.bottom()};
  for (const QRect &k : kept) {
    lefts.push_back(k.right() + 1 + kGap);
    tops.push_back(k.bottom() + 1 + kGap);
    rights.push_back(k.left() - 1 - kGap);
    bottoms.push_back(k.top() - 1 - kGap);
  }
  QRect best;
  std::int64_t bestArea = -1;
  for (int l : lefts) {
    for (int t : tops) {
      for (int r : rights) {
        for (int b : bottoms) {
          const QRect candidate = QRect(QPoint(l, t), QPoint(r, b)).intersected(area);
          if (candidate.isEmpty() || Covered(candidate, kept) != 0) continue;
          const std::int64_t size = std::int64_t{candidate.width()} * candidate.height();
          if (size > bestArea) {
            best = candidate;
            bestArea = size;
          }
        }
      }
    }
  }
  return best;
}

}  // namespace

std::vector<QPoint> PlaceApart(const QRect &over, const std::vector<QSize> &sizes,
                               const QRect &area, const MainWindowParts &kept) {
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
  std::vector<QRect> placed = NearestToTheMiddle(over, sizes, area, kept, order);
  std::vector<std::int64_t> cover = CoverOf(placed, kept);
  const auto apart = [](const std::vector<std::int64_t> &c) {
    return std::all_of(c.begin(), c.end(), [](std::int64_t v) { return v == 0; });
  };
  // At most the program's six notices: 120 orders of the five after the first.
  constexpr std::size_t kMostReordered = 6;
  if (!apart(cover) && sizes.size() > 2 && sizes.size() <= kMostReordered) {
    std::int64_t bestSpread = spread(placed);
    while (std::next_permutation(order.begin() + 1, order.end())) {
      std::vector<QRect> other = NearestToTheMiddle(over, sizes, area, kept, order);
      std::vector<std::int64_t> otherCover = CoverOf(other, kept);
      const std::int64_t otherSpread = spread(other);
      if (otherCover < cover || (otherCover == cover && otherSpread < bestSpread)) {
        placed = std::move(other);
        cover = std::move(otherCover);
        bestSpread = otherSpread;
      }
    }
  }
  if (!apart(cover) && area.isValid() && !sizes.empty()) {
    // In rows over the whole area, or over its largest part beside the main window's bars and
    // parts kept in view.
    for (const QRect &rowArea : {area, LargestFreeRect(area, kept.All())}) {
      if (!rowArea.isValid()) continue;
      const std::vector<QRect> rows = InRows(over, sizes, rowArea);
      // Only where each window keeps its size (the whole area makes a window larger than it
      // smaller, as FitIntoArea does).
      bool whole = true;
      for (std::size_t i = 0; i < rows.size() && rowArea != area; ++i)
        whole = whole && rows[i].size() == sizes[i];
      if (!whole) continue;
      std::vector<std::int64_t> rowsCover = CoverOf(rows, kept);
      if (rowsCover < cover) {
        placed = rows;
        cover = std::move(rowsCover);
      }
    }
  }
  std::vector<QPoint> corners;
  for (const QRect &r : placed) corners.push_back(r.topLeft());
  return corners;
}

QPoint FreePlaceNear(const QRect &outer, const std::vector<QRect> &others, const QRect &area,
                     const std::vector<QRect> &first, const std::vector<QRect> &kept) {
  const QPoint from = outer.topLeft();
  const QSize size = outer.size();
  const int w = size.width();
  const int h = size.height();
  std::vector<QRect> bands = kept;
  for (const QRect &o : others) bands.emplace_back(o.topLeft(), QSize(o.width(), kTitleBand));
  // What a place covers: of the windows to keep clear first, of the others' title bands and
  // the parts kept in view, of the others; and how far it lies from where the window stands.
  using Cost = std::array<std::int64_t, 4>;
  const auto covered = [](const QRect &r, const std::vector<QRect> &rects) {
    return Covered(r, rects);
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
  // Where it stands, beside each other window and each part to keep clear (level with it or with
  // where the window stands) and in the area's corners.
  std::vector<QPoint> candidates = {from};
  std::vector<QRect> neighbours = others;
  neighbours.insert(neighbours.end(), first.begin(), first.end());
  neighbours.insert(neighbours.end(), kept.begin(), kept.end());
  for (const QRect &o : neighbours) {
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

void MoveClear(QWidget *window, const QPoint &from, const QWidget *beside) {
  if (window == nullptr || !window->isWindow()) return;
  const QMargins frame =
      WindowFrameMargins(window, beside != nullptr ? WindowFrameMargins(beside, {}) : QMargins());
  const QRect outer(from, window->size().grownBy(frame));
  std::vector<QRect> others;
  // The main window's title and menu bar, like a message box, before all; its parts kept in view
  // as the others' title bands.
  const MainWindowParts parts = PartsKeptInView(window);
  std::vector<QRect> first = parts.bars;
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
  const QPoint at = FreePlaceNear(outer, others, ScreenAreaOf(outer), first, parts.parts);
  if (at == window->pos()) return;
  window->move(at);
  // A window just shown on X11 is framed by the window manager a moment later: the move above
  // placed its client area, and its frame goes to the place.
  if (QWindow *handle = window->windowHandle();
      handle != nullptr && !frame.isNull() && window->pos() == window->geometry().topLeft())
    handle->setFramePosition(at);
}

}  // namespace

void MoveClearOfShownWindows(QWidget *window, const QWidget *beside) {
  if (window == nullptr) return;
  MoveClear(window, window->pos(), beside);
}

void MoveClearOfShownWindowsFrom(QWidget *window, const QPoint &home, const QWidget *beside) {
  MoveClear(window, home, beside);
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
    const MainWindowParts parts = PartsKeptInView(window);
    after.moveTopLeft(FreePlaceNear(fitted, placed, area, parts.bars, parts.parts));
    window->setProperty(kPlaced, true);
  }
  window->move(after.topLeft());
  if (after.size() != before.size()) FitWindowIntoArea(window, area);
  placed.push_back(after);
}

QMargins WindowFrameMargins(const QWidget *window, const QMargins &guess) {
  if (window == nullptr || window->windowFlags().testFlag(Qt::FramelessWindowHint)) return {};
  if (window->isVisible()) {
    const QRect inner = window->geometry();
    const QRect outer = window->frameGeometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    // Shown but not framed yet (the window manager frames it a moment later): the guess.
    if (!frame.isNull()) return frame;
  }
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
