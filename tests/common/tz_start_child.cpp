// What the program does first, in a process of its own: TZ settled before anything reads it, then
// the C library's local time (mktime, localtime), the application object, the zone as the files
// record it and the start's message about it. Prints what came of each, one line each.
#include "common/notice.h"
#include "common/timezone.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char **argv) {
  qz::SettleTimeZone();
  std::tm noon{};
  noon.tm_year = 124;  // 2024-07-03 12:00 local
  noon.tm_mon = 6;
  noon.tm_mday = 3;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  const std::time_t moment = std::mktime(&noon);
  std::tm local{};
  localtime_r(&moment, &local);
  QCoreApplication application(argc, argv);
  qz::RecordingNoticeSink sink;
  qz::ScopedNoticeSink scope(&sink);
  qz::ReadSystemTimeZoneAtStart();
  const qz::TimeZoneData data = qz::CurrentTimeZoneData(1720000000);
  const char *tz = std::getenv("TZ");
  std::printf("TZ=%s\n", tz != nullptr ? tz : "(unset)");
  std::printf("offset=%ld\n", static_cast<long>(local.tm_gmtoff));
  std::printf("fromOffset=%d timeDiff=%d dstBias=%d\n", data.fromOffset ? 1 : 0, data.timeDiff,
              data.dstBias);
  std::printf("name=%s\n", data.name.toUtf8().constData());
  for (const QString &text : sink.texts)
    std::printf("notice=%s\n", text.toUtf8().replace('\n', "\\n").constData());
  return 0;
}
