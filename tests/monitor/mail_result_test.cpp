// Reading the mail helper's result file.

#include "monitor/mailjob.h"
#include "tests/monitor/mail_fixture.h"

#include <gtest/gtest.h>

#include <ctime>

namespace qz {
namespace {

class MailResultTest : public qz::testing::TempHome {
 protected:
  // A null content leaves no file, which is how the missing-file case reaches ReadMailResult; any
  // file from an earlier call is removed first, so one case cannot leak into the next.
  int Read(const QByteArray *content, MailResult &out) {
    MailJob job{PrmNetConfig()};
    job.resultPath = Tmp() + "/result";
    QFile::remove(job.resultPath);
    if (content) test::WriteAll(job.resultPath, *content);
    return ReadMailResult(job, out);
  }
};

// Turns a calendar time into epoch seconds in the process's local zone; tm_isdst -1 lets mktime
// decide daylight saving, so expectations follow the zone the test runs in.
std::int64_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

TEST_F(MailResultTest, Table) {
  // "Addr " plus these 395 letters makes a 400-byte line, and the table expects the address cut to
  // 63 bytes.
  const std::string longAddress(395, 'a');
  // In the table, a plain Send OK gives stage 9, a file with both login lines gives 2, and any
  // unsent file gives 0; a later numeric line replaces an earlier code, while Send OK decides sent
  // but leaves the last code in place.
  struct Case {
    const char *name;
    bool exists;
    std::string content;
    int result;
    short code, stage;
    std::string address, response;
  } cases[] = {
      {"missing file", false, "", kMailResultFileError, 0, 0, "", ""},
      {"empty file", true, "", kMailResultNoInit, 0, 0, "", ""},
      {"wrong first line", true, "Start 2024/5/6\r\nSend OK\r\nEnd\r\n", kMailResultNoInit, 0, 0,
       "", ""},
      {"sent", true, "Init 2024/5/6 7:08:09\r\nSend OK\r\nAddr a@b.jp\r\nRES: 250 OK\r\nEnd\r\n",
       kMailSent, 0, 9, "a@b.jp", "250 OK"},
      {"both logins", true,
       "Init 2024/5/6 7:08:09\r\nPOP auth OK\r\nSMTP auth OK\r\nSend OK\r\nEnd\r\n", kMailSent, 0,
       2, "", ""},
      {"no Send OK", true, "Init 2024/5/6 7:08:09\r\n-1007\r\n535\r\nEnd\r\n", kMailResultNotSent,
       535, 0, "", ""},
      {"after RES ignored", true,
       "Init 2024/5/6 7:08:09\r\n535\r\nRES: 535 denied\r\nSend OK\r\n123\r\nEnd\r\n",
       kMailResultNotSent, 535, 0, "", "535 denied"},
      {"after End ignored", true, "Init 2024/5/6 7:08:09\nEnd\nSend OK\n", kMailResultNotSent, 0, 0,
       "", ""},
      {"TLS could not protect the login", true,
       "Init 2024/5/6 7:08:09\r\n-106\r\nAddr a@b.jp\r\nRES: 454 4.7.0 TLS not "
       "available\r\nEnd\r\n",
       kMailResultNoTls, -106, 0, "a@b.jp", "454 4.7.0 TLS not available"},
      {"TLS code before a later code", true, "Init 2024/5/6 7:08:09\r\n-106\r\n535\r\nEnd\r\n",
       kMailResultNotSent, 535, 0, "", ""},
      {"sent after all", true, "Init 2024/5/6 7:08:09\r\n-106\r\nSend OK\r\nEnd\r\n", kMailSent,
       -106, 9, "", ""},
      {"400-byte address", true, "Init 2024/5/6 7:08:09\r\nAddr " + longAddress + "\r\nEnd\r\n",
       kMailResultNotSent, 0, 0, std::string(63, 'a'), ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray content = QByteArray::fromStdString(c.content);
    MailResult out;
    // Start from values no case expects (code 99, sent true), so a reader that left a field
    // untouched on failure would fail every case.
    out.code = 99;
    out.sent = true;
    EXPECT_EQ(Read(c.exists ? &content : nullptr, out), c.result);
    EXPECT_EQ(out.sent, c.result == kMailSent);
    if (c.result != kMailSent) {
      EXPECT_FALSE(out.sent);
    }
    EXPECT_EQ(out.stage, c.stage);
    EXPECT_EQ(out.address, c.address);
    EXPECT_EQ(out.response, c.response);
    EXPECT_EQ(out.code, c.code);
  }
}

TEST_F(MailResultTest, LongLineKeepsItsFirst320Bytes) {
  // 400 bytes: "Addr " and 325 letters, then "Send OK" beyond byte 320 of the same line. The rest
  // of the line is dropped, not read as a line of its own.
  const QByteArray content = "Init 2024/5/6 7:08:09\r\nAddr " + QByteArray(325, 'b') + "Send OK" +
                             QByteArray(63, 'c') + "\r\nEnd\r\n";
  MailResult out;
  // The cut drops "Send OK" with the rest of the line, so the mail counts as not sent and the
  // address keeps only 63 of its letters.
  EXPECT_EQ(Read(&content, out), kMailResultNotSent);
  EXPECT_EQ(out.address, std::string(63, 'b'));
}

TEST_F(MailResultTest, StartTimeIsLocal) {
  const QByteArray full = "Init 2024/5/6 7:08:09\r\nEnd\r\n";
  MailResult out;
  // The same out is reused; the date-only read must overwrite the earlier start time, and a
  // missing time of day means midnight.
  Read(&full, out);
  EXPECT_EQ(out.startTime, LocalTime(2024, 5, 6, 7, 8, 9));
  EXPECT_EQ(out.startTime, 1714946889);  // 2024-05-06 07:08:09 in Tokyo

  const QByteArray dateOnly = "Init 2024/5/6\r\nEnd\r\n";
  Read(&dateOnly, out);
  EXPECT_EQ(out.startTime, LocalTime(2024, 5, 6, 0, 0, 0));
}

// The year and the month are bounded before the time is made: numbers that would overflow, and
// months no calendar has, give no start time.
TEST_F(MailResultTest, StartTimeOutOfRangeIsZero) {
  // Values past the int range, month 0 or 13, year 0 and year 10000 all give 0, while the last
  // valid date, 9999/12/31, is kept; a seconds field past the int range is taken as 2147483647 and
  // added to 7:08:00.
  struct Case {
    const char *init;
    std::int64_t time;
  } cases[] = {
      {"-2147481749/1/1 0:00:00", 0},
      {"2024/-2147483648/1 0:00:00", 0},
      {"99999999999/5/6 7:08:09", 0},
      {"2024/4294967301/6", 0},
      {"2024/0/6 7:08:09", 0},
      {"2024/13/6 7:08:09", 0},
      {"0/5/6", 0},
      {"10000/1/1", 0},
      {"9999/12/31 23:59:59", LocalTime(9999, 12, 31, 23, 59, 59)},
      {"2024/5/6 7:08:9999999999", LocalTime(2024, 5, 6, 7, 8, 0) + 2147483647},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.init);
    const QByteArray content = "Init " + QByteArray(c.init) + "\r\nSend OK\r\nEnd\r\n";
    MailResult out;
    // A bad start time does not spoil the result: every case still reads as sent.
    EXPECT_EQ(Read(&content, out), kMailSent);
    EXPECT_EQ(out.startTime, c.time);
  }
}

}  // namespace
}  // namespace qz
