// The program under the desktop locales its users have: the whole program on the test clock
// against the simulator (monitoring passes with their CSV rows and current-readings files, an
// automatic download with its data file and text export), run in a fresh process per locale so
// that the locale applies from the process's start, as on a desktop. Every run writes the same
// numbers, byte for byte.

#include "common/folders.h"
#include "common/textconv.h"
#include "model/prmbase.h"
#include "protocol/cmdbase.h"
#include "tests/app/endtoend_fixture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <map>

namespace qz::testing {
namespace {

// Where a run copies its files; set by the test that starts the runs.
constexpr char kFilesFolderVariable[] = "QZ_LOCALE_RUN_FILES";
constexpr char kRunTest[] = "EndToEndLocale.PassesAndADownloadWriteTheirFiles";

void SetItem(CmdBase *cmd, const char *key, const QString &value) {
  cmd->paramMap[key] = TextToItemBytes(WideToAnsi(value));
}

QByteArray ReadAll(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The files under `folder` whose names end with one of `suffixes`, by path relative to it.
std::map<QString, QByteArray> FilesUnder(const QString &folder, const QStringList &suffixes) {
  std::map<QString, QByteArray> out;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    for (const QString &suffix : suffixes) {
      if (path.endsWith(suffix)) out[QDir(folder).relativeFilePath(path)] = ReadAll(path);
    }
  }
  return out;
}

int Count(const QByteArray &text, char c) {
  return static_cast<int>(text.count(c));
}

// The times of a run follow the test clock, but by how much each wait moves it depends on the
// machine: the texts below keep the numbers of the files and mask their times.

// The header lines and the rows of a monitoring CSV, each row's date and serial date masked.
QByteArray CsvNumbers(const QByteArray &csv) {
  const QList<QByteArray> lines = csv.split('\n');
  QByteArray out;
  for (int i = 0; i < lines.size(); ++i) {
    if (i == lines.size() - 1 && lines[i].isEmpty()) break;
    QByteArray line = lines[i];
    if (i >= 3) {
      const qsizetype second = line.indexOf(',', line.indexOf(',') + 1);
      line = "*,*" + line.mid(second);
    }
    out += line + '\n';
  }
  return out;
}

// A current-readings file with its reading times and its own name masked.
QByteArray XmlNumbers(const QByteArray &xml) {
  QString text = QString::fromUtf8(xml);
  text.replace(QRegularExpression(QStringLiteral("<unix_time>\\d+</unix_time>")),
               QStringLiteral("<unix_time>*</unix_time>"));
  text.replace(QRegularExpression(QStringLiteral("<time_str>[^<]*</time_str>")),
               QStringLiteral("<time_str>*</time_str>"));
  text.replace(QRegularExpression(QStringLiteral("<file ([^>]*) name=\"[^\"]*\"")),
               QStringLiteral("<file \\1 name=\"*\""));
  return text.toUtf8();
}

// A text export with each row's time text and serial date masked.
QByteArray TextExportNumbers(const QByteArray &text) {
  static const QRegularExpression times(QStringLiteral("^\"[0-9][^\"]*\"(.)\"[0-9.]*\""),
                                        QRegularExpression::MultilineOption);
  return QString::fromLatin1(text).replace(times, QStringLiteral("\"*\"\\1\"*\"")).toLatin1();
}

class EndToEndLocale : public EndToEndTest {};

// Monitoring every 30 s with the current-readings file kept; ROOM1 downloaded automatically at
// 09:01 with its text export. Under the locale this process was started with: every row of a
// monitoring CSV file has as many fields as its header line, and the numbers have a decimal
// point. With QZ_LOCALE_RUN_FILES set, the numbers of the CSV files, of the first
// current-readings file and of the text export (their times masked) are written there, with
// the name of the process's locale in "locale".
TEST_F(EndToEndLocale, PassesAndADownloadWriteTheirFiles) {
  const QByteArray processLocale = std::setlocale(LC_CTYPE, nullptr);
  Start(30, [](PrmBase &p) {
    SetItem(p.GetQZ800Prm().get(), "SaveDownloadText", QStringLiteral("1"));
    SetItem(p.GetSUCP().get(), "ENABLE", QStringLiteral("1"));
    SetItem(p.GetSUCP().get(), "EVT1", QStringLiteral("100901"));
    for (RegRemoteUnit &u : p.remoteUnits) u.autoDownloadOn = u.serial == kRoom1 ? 1 : 0;
  });
  ASSERT_NE(view_, nullptr);
  const std::int64_t download = QDateTime(QDate(2026, 4, 1), QTime(9, 1)).toSecsSinceEpoch();
  TickTo(download + 60);

  const std::map<QString, QByteArray> csv = FilesUnder(Root(), {QStringLiteral(".csv")});
  const std::map<QString, QByteArray> xml =
      FilesUnder(MonitoringFolder(), {QStringLiteral(".xml")});
  // The data folder holds the data files and, beside them, their text exports.
  const std::map<QString, QByteArray> data =
      FilesUnder(Root() + QStringLiteral("/data"),
                 {QStringLiteral(".kdw"), QStringLiteral(".lmo"), QStringLiteral(".txt")});
  ASSERT_GE(csv.size(), 2u);  // the groups OFFICE and LAB
  ASSERT_GE(xml.size(), 1u);
  QStringList names;
  for (const auto &entry : data) names << entry.first;
  ASSERT_EQ(data.size(), 2u) << "the data file and text export of ROOM1: "
                             << names.join(QLatin1Char(' ')).toStdString();
  for (const auto &[name, bytes] : csv) {
    const QList<QByteArray> lines = bytes.split('\n');
    ASSERT_GE(lines.size(), 5) << name.toStdString();  // three header lines and the rows
    for (int i = 3; i < lines.size() - 1; ++i) {
      EXPECT_EQ(Count(lines[i], ','), Count(lines[0], ','))
          << name.toStdString() << " row " << i - 2 << ": " << lines[i].toStdString();
    }
  }
  const auto office = std::find_if(csv.begin(), csv.end(), [](const auto &entry) {
    return entry.first.endsWith(QLatin1String("_OFFICE.csv"));
  });
  ASSERT_NE(office, csv.end());
  EXPECT_TRUE(office->second.contains(",25.3,")) << office->second.toStdString();
  int exports = 0;
  for (const auto &[name, bytes] : data) {
    if (!name.endsWith(QLatin1String(".txt"))) continue;
    ++exports;
    // Value cells with a decimal point, none with a decimal comma.
    const QString text = QString::fromLatin1(bytes);
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("\" *-?\\d+\\.\\d+\""))))
        << name.toStdString();
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("\" *-?\\d+,\\d+\""))))
        << name.toStdString();
  }
  EXPECT_EQ(exports, 1);

  const QByteArray target = qgetenv(kFilesFolderVariable);
  if (target.isEmpty()) return;
  const QDir out(QString::fromLocal8Bit(target));
  ASSERT_TRUE(out.mkpath(QStringLiteral(".")));
  std::map<QString, QByteArray> numbers;
  for (const auto &[name, bytes] : csv)
    numbers[QStringLiteral("csv_") + name.section(QLatin1Char('_'), -1)] = CsvNumbers(bytes);
  numbers[QStringLiteral("current_readings.xml")] = XmlNumbers(xml.begin()->second);
  for (const auto &[name, bytes] : data) {
    if (name.endsWith(QLatin1String(".txt")))
      numbers[QStringLiteral("text_export.txt")] = TextExportNumbers(bytes);
  }
  numbers[QStringLiteral("locale")] = processLocale;
  for (const auto &[name, bytes] : numbers) {
    QFile file(out.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
}

// A desktop as the runs below have it: `lang` as its only locale setting; `japanese` false:
// only the folder-form locales (de_DE) can be had, not the Japanese one the program asks for.
QProcessEnvironment DesktopEnvironment(const QString &lang, const QString &noArchiveFolder) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const QString &key : env.keys()) {
    if (key.startsWith(QLatin1String("LC_")) || key == QLatin1String("LANG") ||
        key == QLatin1String("LANGUAGE") || key == QLatin1String("LOCPATH") ||
        key == QLatin1String(kFilesFolderVariable)) {
      env.remove(key);
    }
  }
  env.insert(QStringLiteral("LANG"), lang);
  if (!noArchiveFolder.isEmpty()) env.insert(QStringLiteral("LOCPATH"), noArchiveFolder);
  return env;
}

// Whether a process of that environment can set the locale `name`.
bool LocaleAvailable(const QProcessEnvironment &env, const QString &name) {
  QProcess python;
  python.setProcessEnvironment(env);
  python.start(
      QStringLiteral("/usr/bin/python3"),
      {QStringLiteral("-c"),
       QStringLiteral("import locale, sys; locale.setlocale(locale.LC_ALL, sys.argv[1])"), name});
  return python.waitForFinished(30000) && python.exitStatus() == QProcess::NormalExit &&
         python.exitCode() == 0;
}

TEST(DesktopLocales, EveryLocaleWritesTheSameNumbers) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // An empty locale folder: a process with LOCPATH set looks there and in the system's locale
  // folders, never in the locale archive, which holds the Japanese and English locales.
  const QString noArchive = dir.filePath(QStringLiteral("no-archive"));
  ASSERT_TRUE(QDir().mkpath(noArchive));
  struct Desktop {
    const char *what;
    QString lang;
    bool japanese;  // the Japanese locale installed
    const char *ctype;
  };
  const Desktop desktops[] = {
      {"C", QStringLiteral("C"), true, "C"},
      {"English", QStringLiteral("en_US.UTF-8"), true, "en_US.UTF-8"},
      {"German", QStringLiteral("de_DE.UTF-8"), true, "de_DE.UTF-8"},
      {"German without Japanese", QStringLiteral("de_DE.UTF-8"), false, "de_DE.UTF-8"},
      {"Japanese", QStringLiteral("ja_JP.UTF-8"), true, "ja_JP.UTF-8"},
  };
  std::map<QString, QByteArray> first;
  for (const Desktop &d : desktops) {
    SCOPED_TRACE(d.what);
    QProcessEnvironment env = DesktopEnvironment(d.lang, d.japanese ? QString() : noArchive);
    ASSERT_TRUE(LocaleAvailable(env, d.lang)) << "scripts/setup installs the locale";
    ASSERT_EQ(LocaleAvailable(env, QStringLiteral("ja_JP.UTF-8")), d.japanese);
    const QString files = dir.filePath(QString::fromLatin1(d.what).replace(' ', '_'));
    env.insert(QLatin1String(kFilesFolderVariable), files);

    QProcess run;
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=") + QLatin1String(kRunTest)});
    ASSERT_TRUE(run.waitForFinished(240000));
    const QByteArray output = run.readAll();
    ASSERT_EQ(run.exitCode(), 0) << output.toStdString();
    ASSERT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();

    std::map<QString, QByteArray> written = FilesUnder(files, {QString()});
    EXPECT_EQ(written[QStringLiteral("locale")], QByteArray(d.ctype));
    written.erase(QStringLiteral("locale"));
    ASSERT_EQ(written.size(), 4u);  // two CSV files, a current-readings file, a text export
    if (first.empty()) {
      first = written;
      continue;
    }
    for (const auto &[name, bytes] : first) {
      QByteArray mine = written[name];
      QByteArray theirs = bytes;
      if (name.startsWith(QLatin1String("csv_"))) {
        // How many passes a run makes before it ends depends on the machine's speed: the header
        // lines and the rows both runs made are compared.
        const qsizetype lines = std::min(mine.count('\n'), theirs.count('\n'));
        ASSERT_GE(lines, 4) << name.toStdString() << ": three header lines and a row";
        const auto firstLines = [lines](const QByteArray &text) {
          return text.split('\n').mid(0, lines).join('\n');
        };
        mine = firstLines(mine);
        theirs = firstLines(theirs);
      }
      EXPECT_EQ(mine.toStdString(), theirs.toStdString()) << name.toStdString();
    }
  }
}

}  // namespace
}  // namespace qz::testing
