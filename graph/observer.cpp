/*
 * Keeps subjects and observers linked both ways: each subject lists its observers and each
 * observer its subjects. Attach, Detach and both destructors edit both lists together, so neither
 * side keeps a pointer to one that has gone.
 */
#include "graph/observer.h"

#include <algorithm>

namespace qz {

// Only the subjects' lists need editing here; this observer's own list is destroyed with it.
Observer::~Observer() {
  for (Subject *s : subjects_) {
    auto &list = s->observers_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

void Observer::Update(Subject *, int) {}

Subject::Subject(Observer *first) {
  Attach(first);
}

Subject::~Subject() {
  for (Observer *o : observers_) {
    auto &list = o->subjects_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

bool Subject::IsAttached(const Observer *observer) const {
  return std::find(observers_.begin(), observers_.end(), observer) != observers_.end();
}

void Subject::Attach(Observer *observer) {
  // Null and repeated attaches are ignored, so each pair is linked at most once.
  if (!observer || IsAttached(observer)) return;
  observers_.push_back(observer);
  observer->subjects_.push_back(this);
}

void Subject::Detach(Observer *observer) {
  auto it = std::find(observers_.begin(), observers_.end(), observer);
  if (it == observers_.end()) return;
  observers_.erase(it);
  auto &list = observer->subjects_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void Subject::Notify(int flags) {
  // An observer may detach itself, or be destroyed, while it is told; only observers still
  // attached are called.
  const std::vector<Observer *> snapshot = observers_;
  for (Observer *o : snapshot) {
    if (IsAttached(o)) o->Update(this, flags);
  }
}

}  // namespace qz
