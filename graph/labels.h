// Axis labels: generators choose the values for a visible range, formatters make the texts.
#pragma once

#include <QString>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "graph/observer.h"

namespace qz {

// Upper bound on the labels of one generation, whatever the range.
inline constexpr int kMaxLabels = 100;

class LabelGenerate : public Subject {
 public:
  using Subject::Subject;
  virtual std::shared_ptr<LabelGenerate> Clone() const = 0;
  virtual std::vector<double> Generate(double min, double max) = 0;
};

// Decimal steps of 1, 2 or 5 times a power of ten; values in descending order.
class LabelGenerateAutoValue : public LabelGenerate {
 public:
  using LabelGenerate::LabelGenerate;
  std::shared_ptr<LabelGenerate> Clone() const override;
  std::vector<double> Generate(double min, double max) override;
};

struct LabelTimeStep {
  double threshold;
  int code;
};

// Calendar steps on seconds since 1970 (UTC); values in ascending order.
class LabelGenerateAutoTime : public LabelGenerate {
 public:
  explicit LabelGenerateAutoTime(Observer *first = nullptr);
  std::shared_ptr<LabelGenerate> Clone() const override;
  std::vector<double> Generate(double min, double max) override;

  // The step code chosen for a range.
  int StepCode(double range) const;
  static std::int64_t ToTime(std::tm time);
  static void RoundDown(std::tm *time, int code);
  static void Advance(std::tm *time, int code);
  const std::vector<LabelTimeStep> &Steps() const { return steps_; }

 private:
  std::vector<LabelTimeStep> steps_;
};

class LabelFormat : public Subject {
 public:
  using Subject::Subject;
  virtual std::shared_ptr<LabelFormat> Clone() const = 0;
  virtual QString Format(double x) const = 0;
};

class LabelFormatValue : public LabelFormat {
 public:
  explicit LabelFormatValue(int decimals = 1, Observer *first = nullptr)
      : LabelFormat(first), decimals_(decimals) {}
  std::shared_ptr<LabelFormat> Clone() const override;
  QString Format(double x) const override;
  void SetDecimals(int n);
  int GetDecimals() const { return decimals_; }

 private:
  int decimals_;
};

class LabelFormatDateTime : public LabelFormat {
 public:
  explicit LabelFormatDateTime(Observer *first = nullptr) : LabelFormat(first) {}
  std::shared_ptr<LabelFormat> Clone() const override;
  QString Format(double x) const override;
  void SetDateFormat(const QString &format);
  void SetEnglishMonths(bool on);
  const QString &GetDateFormat() const { return dateFormat_; }
  const QString &GetTimeFormat() const { return timeFormat_; }
  bool GetEnglishMonths() const { return englishMonths_; }

  // Set by hosts that need them; nothing in the graph engine changes them.
  void SetTimeFormat(const QString &format) { timeFormat_ = format; }
  void SetMilliseconds(bool on) { milliseconds_ = on; }

 private:
  QString dateFormat_ = QStringLiteral("%Y-%b-%d");
  QString timeFormat_ = QStringLiteral("%H:%M:%S");
  bool englishMonths_ = false;
  bool milliseconds_ = false;
};

// strftime-like formatting of a broken-down time with English or Japanese names. Unknown "%"
// sequences are kept as they stand.
QString FormatTime(const QString &format, const std::tm &time, bool english);

}  // namespace qz
