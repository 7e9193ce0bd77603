/*
 * Tests for Subject, Observer and GlyGlyphInt, checked through two recording helpers. Recorder
 * logs each notification it gets, and Box counts its Layout and Draw calls. The Subject tests
 * cover the order of notification, attaching twice or attaching null, and what happens when either
 * side of a link is destroyed first, including destruction during Notify. The Glyph tests cover
 * how flags travel to the parent, setters that change nothing, the DoLayout flag cases, origin
 * handling in DrawAt, HitTest edges and SetParent.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "graph/glyph.h"
#include "graph/observer.h"

namespace qz {
namespace {

// Each entry is id * 100 + flags, so one number shows both who was notified and with what. For
// example, id 2 notified with 4 logs 204.
struct Recorder : Observer {
  explicit Recorder(std::vector<int> *log, int id) : log(log), id(id) {}
  void Update(Subject *, int flags) override { log->push_back(id * 100 + flags); }
  std::vector<int> *log;
  int id;
};

TEST(Subject, NotifiesInAttachOrderOnceEach) {
  std::vector<int> log;
  Recorder a(&log, 1), b(&log, 2), c(&log, 3);
  Subject s;
  s.Attach(&b);
  s.Attach(&a);
  s.Attach(&b);  // already listed
  s.Attach(nullptr);
  s.Attach(&c);
  s.Notify(4);
  // b keeps the place of its first Attach even though it was attached again, and the null Attach
  // adds no entry.
  EXPECT_EQ(log, (std::vector<int>{204, 104, 304}));
}

TEST(Subject, DetachUnlistedAndEmptyNotifyDoNothing) {
  std::vector<int> log;
  Recorder a(&log, 1), b(&log, 2);
  Subject empty;
  empty.Notify(2);
  Subject s(&a);
  s.Detach(&b);
  s.Notify(2);
  s.Detach(&a);
  s.Notify(2);
  EXPECT_EQ(log, (std::vector<int>{102}));
}

TEST(Subject, DestroyedObserverLeavesEverySubject) {
  std::vector<int> log;
  Subject s1, s2, s3;
  Recorder keep(&log, 9);
  {
    auto gone = std::make_unique<Recorder>(&log, 1);
    s1.Attach(gone.get());
    s2.Attach(gone.get());
    s2.Attach(&keep);
    s3.Attach(gone.get());
  }
  s1.Notify(2);
  s2.Notify(4);
  s3.Notify(6);
  // After gone dies, only keep's 904 appears, from s2 notified with 4. s1 is left with no
  // observers at all.
  EXPECT_EQ(log, (std::vector<int>{904}));
  EXPECT_TRUE(s1.Observers().empty());
}

// A subject that goes first is forgotten by its observers: their ends touch nothing of the
// memory the subject left (one still listed there would take itself out of the list it finds),
// and an observer goes on with other subjects.
TEST(Subject, ObserverOutlivingSubjectIsClean) {
  std::vector<int> log;
  // The subject lives in raw storage so that its bytes can be snapshotted right after its
  // destructor runs. The later memcmp then shows that the three observers' destructors wrote
  // nothing into it.
  alignas(Subject) unsigned char place[sizeof(Subject)];
  unsigned char left[sizeof(Subject)];
  {
    Recorder first(&log, 1), second(&log, 2), third(&log, 3);
    Subject *gone = new (place) Subject(&first);
    gone->Attach(&second);
    gone->Attach(&third);
    gone->~Subject();
    std::memcpy(left, place, sizeof place);
  }
  EXPECT_EQ(std::memcmp(left, place, sizeof place), 0);

  Recorder r(&log, 4);
  { Subject s(&r); }
  Subject other(&r);
  other.Notify(3);
  EXPECT_EQ(log, (std::vector<int>{403}));
}

struct Destroyer : Observer {
  std::unique_ptr<Observer> victim;
  // Destroying the observer attached after d, from inside Notify, must keep that observer from
  // being called, which is why the log stays empty.
  void Update(Subject *, int) override { victim.reset(); }
};

TEST(Subject, ObserverDestroyedDuringNotifyIsSkipped) {
  std::vector<int> log;
  Subject s;
  Destroyer d;
  d.victim = std::make_unique<Recorder>(&log, 5);
  s.Attach(&d);
  s.Attach(d.victim.get());
  s.Notify(2);
  EXPECT_TRUE(log.empty());
}

// A minimal concrete glyph.
struct Box : GlyGlyphInt {
  explicit Box(GlyGlyph *parent = nullptr) : GlyGlyphInt(parent) {}
  void Layout(bool force) override {
    ++layouts;
    lastForce = force;
  }
  void Draw(Dc *dc) override {
    ++draws;
    seenOrg = dc->GetWindowOrg();
  }
  int layouts = 0;
  bool lastForce = false;
  int draws = 0;
  Point seenOrg;
};

TEST(Glyph, NewGlyphHasVisibleOnlyAndParentObserves) {
  Box parent;
  Box child(&parent);
  // 1u is the visible flag alone. A new glyph gets its parent as an observer.
  EXPECT_EQ(child.GetFlags(), 1u);
  EXPECT_TRUE(child.IsAttached(&parent));
  Box orphan(nullptr);
  EXPECT_TRUE(orphan.Observers().empty());
}

TEST(Glyph, ChangesTravelToTheRoot) {
  Box root;
  Box mid(&root);
  Box leaf(&mid);
  // SetRect sets flag 4 on the leaf, and notifications carry it to mid and on to root.
  leaf.SetRect(0, 0, 10, 10);
  EXPECT_EQ(leaf.GetFlags(), 1u | 4u);
  EXPECT_EQ(mid.GetFlags(), 1u | 4u);
  EXPECT_EQ(root.GetFlags(), 1u | 4u);
}

TEST(Glyph, UnchangedSettersNotifyNothing) {
  std::vector<int> log;
  Recorder r(&log, 1);
  Box g;
  g.SetOrigin(3, 4);
  g.SetRect(1, 2, 3, 4);
  g.SetFlags(GlyGlyph::Visible);
  // r is attached only after the values are set, so the first changes go unlogged. The repeated
  // setters then change nothing and notify no one. SetBottom(9) logs 104, which is flag 4 sent
  // once.
  g.Attach(&r);
  g.SetOrigin(3, 4);
  g.SetOrigin(Point{3, 4});
  g.SetX(3);
  g.SetY(4);
  g.SetRect(1, 2, 3, 4);
  g.SetRect(Rect{1, 2, 3, 4});
  g.SetLeft(1);
  g.SetTop(2);
  g.SetRight(3);
  g.SetBottom(4);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(g.GetFlags(), 1u);
  g.SetBottom(9);
  EXPECT_EQ(log, (std::vector<int>{104}));
}

TEST(Glyph, DoLayoutFlagTable) {
  struct Case {
    std::uint32_t flags;
    bool force;
    int layouts;
    std::uint32_t after;
  };
  // For example, flags 4 with force true runs Layout once, clears 4 and sets 2, giving 2 without
  // adding the visible bit.
  const Case cases[] = {
      {1, false, 0, 1},      // nothing to do: not even NeedsRedraw
      {1, true, 1, 3},       // forced
      {1 | 4, false, 1, 3},  // NeedsLayout cleared, NeedsRedraw set
      {4, true, 1, 2},
  };
  for (const Case &c : cases) {
    Box g;
    g.SetFlags(c.flags);
    g.DoLayout(c.force);
    EXPECT_EQ(g.layouts, c.layouts) << c.flags << " " << c.force;
    EXPECT_EQ(g.GetFlags(), c.after) << c.flags << " " << c.force;
    if (c.layouts) {
      EXPECT_EQ(g.lastForce, c.force);
    }
  }
}

TEST(Glyph, DrawAtComposesOriginsAndClearsRedraw) {
  QImage img(4, 4, QImage::Format_ARGB32_Premultiplied);
  Dc dc(&img);
  dc.SetWindowOrg(5, 7);
  Box g;
  g.SetOrigin(10, 20);
  g.SetFlags(1 | 2);
  g.DrawAt(&dc);
  EXPECT_EQ(g.draws, 1);
  // The glyph sees the dc origin minus its own origin: 5 - 10 = -5 and 7 - 20 = -13. DrawAt then
  // restores (5,7) and clears flag 2. A glyph without flag 1 draws nothing and keeps its 2.
  EXPECT_EQ(g.seenOrg, (Point{-5, -13}));
  EXPECT_EQ(dc.GetWindowOrg(), (Point{5, 7}));
  EXPECT_EQ(g.GetFlags(), 1u);

  Box hidden;
  hidden.SetFlags(2);
  hidden.DrawAt(&dc);
  EXPECT_EQ(hidden.draws, 0);
  EXPECT_EQ(hidden.GetFlags(), 2u);
}

TEST(Glyph, HitTestEdgesAndNegativeHeight) {
  Box g;
  g.SetRect(0, 0, 10, 5);
  // Left and top edges are inside and right and bottom edges are outside, so (9,4) hits while x 10
  // and y 5 miss.
  EXPECT_TRUE(g.HitTest({0, 0}));
  EXPECT_TRUE(g.HitTest({9, 4}));
  EXPECT_FALSE(g.HitTest({10, 2}));
  EXPECT_FALSE(g.HitTest({2, 5}));
  g.SetRect(0, 8, 10, 2);
  // The rect is not normalized, so its height is 2 - 8 = -6.
  EXPECT_EQ(g.GetHeight(), -6);
}

TEST(Glyph, SetParentMovesObserverAndIgnoresSelf) {
  Box a, b;
  Box g(&a);
  // Naming itself as parent changes nothing. Setting the same parent again moves it to the end of
  // the list, and nullptr removes only the parent.
  g.SetParent(&g);
  EXPECT_EQ(g.GetParent(), &a);
  g.SetParent(&b);
  EXPECT_FALSE(g.IsAttached(&a));
  EXPECT_TRUE(g.IsAttached(&b));
  Box other;
  g.Attach(&other);
  g.SetParent(&b);  // the same parent again goes to the end of the list
  EXPECT_EQ(g.Observers().back(), &b);
  g.SetParent(nullptr);
  EXPECT_EQ(g.Observers().size(), 1u);
}

TEST(Glyph, DestroyedChildAndParentLeaveNoDanglingObservers) {
  auto parent = std::make_unique<Box>();
  auto child = std::make_unique<Box>(parent.get());
  parent.reset();
  // The parent, destroyed first, has already left the child's observers.
  child->SetOrigin(1, 1);  // would reach a freed parent without detaching
  EXPECT_TRUE(child->Observers().empty());
}

}  // namespace
}  // namespace qz
