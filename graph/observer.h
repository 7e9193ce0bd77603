// Change notification between the parts of a graph.
#pragma once

#include <vector>

namespace qz {

class Subject;

// Told by its subjects when they change. An observer that is destroyed leaves every subject
// it was attached to, so a subject that outlives it never calls into freed memory.
class Observer {
 public:
  Observer() = default;
  Observer(const Observer &) = delete;
  Observer &operator=(const Observer &) = delete;
  virtual ~Observer();
  virtual void Update(Subject *subject, int flags);

 private:
  friend class Subject;
  std::vector<Subject *> subjects_;
};

// Keeps its observers in attach order and calls them in that order.
class Subject {
 public:
  Subject() = default;
  explicit Subject(Observer *first);
  Subject(const Subject &) = delete;
  Subject &operator=(const Subject &) = delete;
  virtual ~Subject();

  void Attach(Observer *observer);
  void Detach(Observer *observer);
  void Notify(int flags);

  const std::vector<Observer *> &Observers() const { return observers_; }
  bool IsAttached(const Observer *observer) const;

 private:
  friend class Observer;
  std::vector<Observer *> observers_;
};

}  // namespace qz
