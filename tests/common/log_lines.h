// The program's logging lines (the qz.* categories of common/logcat.h and
// platform/platformlog.h) as a test sees them: taken from every thread while the object lives,
// instead of going to standard error.
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <mutex>
#include <string>
#include <vector>

namespace qz::test {

// One line as the message handler got it.
struct LogLine {
  QtMsgType type;
  std::string category;
  std::string text;
};

// One at a time.
class LogLines {
 public:
  LogLines() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    previous_ = qInstallMessageHandler(&Handler);
  }
  ~LogLines() { qInstallMessageHandler(previous_); }
  LogLines(const LogLines &) = delete;
  LogLines &operator=(const LogLines &) = delete;

  std::vector<LogLine> Taken() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines of `category` that contain `part`.
  std::vector<LogLine> Find(const std::string &category, const std::string &part) const {
    std::vector<LogLine> found;
    for (const LogLine &line : Taken()) {
      if (line.category == category && line.text.find(part) != std::string::npos)
        found.push_back(line);
    }
    return found;
  }

 private:
  static void Handler(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    const std::string category = context.category != nullptr ? context.category : "";
    if (category.rfind("qz.", 0) != 0) return;
    std::lock_guard lock(mutex_);
    lines_.push_back({type, category, text.toStdString()});
  }
  static inline std::mutex mutex_;
  static inline std::vector<LogLine> lines_;
  QtMessageHandler previous_ = nullptr;
};

// Filter rules of the test's own (QLoggingCategory::setFilterRules, the same rules as
// QT_LOGGING_RULES) for its lifetime; the defaults again afterwards.
class ScopedLogRules {
 public:
  explicit ScopedLogRules(const QString &rules) { QLoggingCategory::setFilterRules(rules); }
  ~ScopedLogRules() { QLoggingCategory::setFilterRules(QString()); }
  ScopedLogRules(const ScopedLogRules &) = delete;
  ScopedLogRules &operator=(const ScopedLogRules &) = delete;
};

}  // namespace qz::test
