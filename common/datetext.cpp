/*
 * Fills a date template from one time. localtime_r supplies the calendar fields, the UTC bias at
 * that same instant supplies the offset, and each placeholder is then replaced over the whole text
 * in a fixed sequence. Month names come from the string table through MonthAbbreviation.
 */
#include "common/datetext.h"

#include "common/resstring.h"
#include "common/services.h"

#include <cstdlib>
#include <ctime>

namespace qz {
namespace {

constexpr StrId kMonthNames[12] = {StrId::kJan, StrId::kFeb, StrId::kMar, StrId::kApr,
                                   StrId::kMay, StrId::kJun, StrId::kJul, StrId::kAug,
                                   StrId::kSep, StrId::kOct, StrId::kNov, StrId::kDec};

}  // namespace

QString MonthAbbreviation(int month) {
  if (month < 1 || month > 12) return QString();
  // Months count from 1 and the table from 0, so month 3 reads kMonthNames[2], which is kMar.
  return LoadResString(kMonthNames[month - 1]);
}

QString FormatDateTemplate(std::int64_t time, const QString &dateTemplate) {
  static_assert(sizeof(std::time_t) >= 8, "local time needs a 64-bit time_t");
  if (time < 0) return QString();
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm local{};
  if (!localtime_r(&t, &local)) return QString();

  // UTC = local time + bias: positive west of Greenwich, shown with '-'.
  const long long bias = GetUtcBiasSecondsAt(time);
  // A bias of 0 (UTC itself) shows as '+'. For a zone 9 hours east the bias is -32400, so the sign
  // is '+' and the magnitude 32400 gives 9 hours and 0 minutes. *P then becomes "+09:00" and *O
  // becomes "+0900".
  const char sign = bias <= 0 ? '+' : '-';
  const long long magnitude = std::llabs(bias);
  const int offsetHours = static_cast<int>(magnitude / 3600);
  const int offsetMinutes = static_cast<int>(magnitude % 3600 / 60);

  const QString year = QString::asprintf("%04lld", static_cast<long long>(local.tm_year) + 1900);
  const int month = local.tm_mon + 1;

  QString out = dateTemplate;
  out.replace(QLatin1String("*Y"), year);
  // *y keeps the year text from its third character on: "2024" gives "24", and a five-digit year
  // keeps three digits.
  out.replace(QLatin1String("*y"), year.mid(2));
  out.replace(QLatin1String("*M"), MonthAbbreviation(month));
  out.replace(QLatin1String("*m"), QString::asprintf("%02d", month));
  out.replace(QLatin1String("*n"), QString::number(month));
  out.replace(QLatin1String("*P"),
              QString::asprintf("%c%02d:%02d", sign, offsetHours, offsetMinutes));
  out.replace(QLatin1String("*O"),
              QString::asprintf("%c%02d%02d", sign, offsetHours, offsetMinutes));
  out.replace(QLatin1String("*d"), QString::asprintf("%02d", local.tm_mday));
  out.replace(QLatin1String("*j"), QString::number(local.tm_mday));
  out.replace(QLatin1String("*H"), QString::asprintf("%02d", local.tm_hour));
  out.replace(QLatin1String("*i"), QString::asprintf("%02d", local.tm_min));
  out.replace(QLatin1String("*s"), QString::asprintf("%02d", local.tm_sec));
  return out;
}

}  // namespace qz
