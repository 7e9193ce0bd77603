// Numbers under a desktop locale whose decimal separator is a comma (German): the texts on
// screen and every number the program writes into its files keep the decimal point.

#include "common/textconv.h"
#include "download/textexport.h"
#include "graph/labels.h"
#include "model/chkindtext.h"
#include "model/netconfig.h"
#include "monitor/moncsv.h"
#include "tests/common/wait_until.h"
#include "tests/model/numeric_locale.h"
#include "tests/monitor/monfixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace qz {
namespace {

QByteArray ReadAll(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class NumbersUnderADecimalComma : public test::MonTest {
 protected:
  // The monitoring CSV of one pass of a QZ-831 reading 25.3 C and 48.0 %RH (one decimal).
  std::string CsvFile() {
    test::MonNet net;
    const int group = net.AddGroup("G", 1, 2);
    const int room = net.AddUnit("831", "ROOM", 1);
    auto model = Model(net, group);
    model->SetCurrentRecords(
        {net.Reading(room, 1253, 1480, test::kJan15_0930, test::kDescTempHum)});
    model->RefreshMonitor(test::kJan15_0930 + 600, true);
    // The row goes through the data-folder writer.
    EXPECT_TRUE(test::SettleBackgroundWork());
    return ReadAll(QDir(CsvFolder()).filePath(model->CsvFileName())).toStdString();
  }

  // The text export of two records of a QZ-826 (25.3 C, 48.0 %RH; 20.0 C, 55.5 %RH).
  std::string TextExport() {
    DownloadTextRequest r;
    r.path = Tmp() + QStringLiteral("/data.kdw");
    r.dateFormat = QStringLiteral("*Y-*m-*d *H:*i:*s");
    r.summary1.machineCode = 0x5E;
    r.summary1.kindA = 13;
    r.summary1.kindB = 209;
    r.summary1.startTime = 1710471600;  // 2024-03-15 12:00:00 in Tokyo
    r.summary1.interval = 60;
    r.summary1.sampleCount = 4;
    r.readings1 = {1253, 1480, 1200, 1555};
    if (!WriteDownloadText(r)) return "<not written>";
    return ReadAll(Tmp() + QStringLiteral("/data.txt")).toStdString();
  }

  static std::string ScreenText(bool second) {
    PrmNetConfig config;
    QString text1, text2;
    FormatCurrentValue(config, text1, 0, true, 1253, 1555, 0, QStringLiteral("826"), true, text2, 0,
                       0, false, 0x10, 0);
    return (second ? text2 : text1).toStdString();
  }
};

TEST_F(NumbersUnderADecimalComma, EveryTextKeepsTheDecimalPoint) {
  const test::CommaDecimalLocale comma;
  ASSERT_TRUE(comma.Active()) << test::kNoCommaDecimalLocale;
  struct Case {
    const char *what;
    std::function<std::string()> text;
    std::string expected;  // a part of the text
  };
  const Case cases[] = {
      {"temperature on screen", [] { return ScreenText(false); }, "25.3 ℃"},
      {"humidity on screen", [] { return ScreenText(true); }, "55.5 %"},
      {"monitoring CSV row", [this] { return CsvFile(); },
       "\r\n2024-01-15 09:30:00,45306.3958333333,25.3,48.0,\r\n"},
      {"text-export cell", [this] { return TextExport(); },
       "\"2024-03-15 12:00:00\",\"45366.5000000000\",\" 25.3\",\" 48.0\"\r\n"
       "\"2024-03-15 12:01:00\",\"45366.5006944444\",\" 20.0\",\" 55.5\"\r\n"},
      {"axis label", [] { return LabelFormatValue(1).Format(25.3).toStdString(); }, "25.3"},
  };
  for (const Case &c : cases) {
    const std::string text = c.text();
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.what << ":\n" << text;
  }
  // A CSV row has as many fields as its header.
  const std::string csv = CsvFile();
  const std::string header = csv.substr(0, csv.find("\r\n"));
  const std::string row = csv.substr(csv.rfind("\r\n", csv.size() - 3) + 2);
  EXPECT_EQ(std::count(row.begin(), row.end(), ','), std::count(header.begin(), header.end(), ','))
      << csv;
}

}  // namespace
}  // namespace qz
