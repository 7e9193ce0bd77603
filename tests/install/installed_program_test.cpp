// The program as a user runs it: installed with `cmake --install` into a temporary prefix and
// started from there with nothing of it replaced (its own mail helper, clock, process launcher
// and device folder), with a home of its own, against the installed simulator and local SMTP
// and FTP servers on 127.0.0.1. Monitoring every 10 s; the simulator puts ROOM1 above its upper
// limit after the second pass. The run takes real time (about a minute and a half) and ends by
// itself; the program is ended as a desktop session's end does, with SIGTERM. The
// current-readings file is mailed; ROOM1's recorded data is downloaded automatically at the
// next whole minute and uploaded by FTP.

#include "common/textconv.h"
#include "model/prmbase.h"
#include "model/settingsfile.h"
#include "monitor/alarmlog.h"
#include "monitor/warnevent.h"
#include "protocol/cmdbase.h"
#include "sim/scenario.h"
#include "sim/scenario_prm.h"
#include "tests/app/sample_settings.h"
#include "tests/common/wait_until.h"
#include "tests/install/install_fixture.h"
#include "tests/monitor/local_servers.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>

namespace qz::testing {
namespace {

constexpr char kMailUser[] = "mailer";
constexpr char kMailPassword[] = "Smtp-Secret-7f3a";
constexpr char kFtpUser[] = "logger";
constexpr char kFtpPassword[] = "Ftp-Secret-91c2";
constexpr char kKey1[] = "Qz800Key1Abc234";
constexpr char kKey2[] = "KeyTwoIsOk";
const QString kWarningText = QStringLiteral("倉庫の温度を確認してください");
// Real time the whole run may take at most.
constexpr int kRunLimitMs = 240000;

QByteArray ReadAll(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int Count(const QString &text, const QString &part) {
  int n = 0;
  for (qsizetype at = text.indexOf(part); at >= 0; at = text.indexOf(part, at + 1)) ++n;
  return n;
}

QString Recipient(const QJsonObject &mail) {
  return mail.value("rcpt_tos").toArray().first().toString();
}

std::vector<QJsonObject> MailsTo(const std::vector<QJsonObject> &mails, const QString &to) {
  std::vector<QJsonObject> out;
  for (const QJsonObject &m : mails)
    if (Recipient(m) == to) out.push_back(m);
  return out;
}

// The files of a folder and its subfolders, by path relative to it.
QStringList FilesUnder(const QString &folder) {
  QStringList out;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) out << QDir(folder).relativeFilePath(it.next());
  out.sort();
  return out;
}

class InstalledProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    prefix_ = dir_.filePath(QStringLiteral("prefix"));
    home_ = dir_.filePath(QStringLiteral("home"));
    tmp_ = dir_.filePath(QStringLiteral("tmp"));
    runtime_ = dir_.filePath(QStringLiteral("run"));
    for (const QString &folder : {home_, tmp_, runtime_}) ASSERT_TRUE(QDir().mkpath(folder));
    QFile(runtime_).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ExeOwner);
    product_ = home_ + QStringLiteral("/Documents/Quorvel Corp/QZ-800C for Windows");

    QString output;
    ASSERT_TRUE(InstallBuild(prefix_, output)) << output.toStdString();
    bin_ = prefix_ + QStringLiteral("/bin/");
    for (const char *program : {"Qz800forWin", "qz800mail", "qz800sim"}) {
      ASSERT_TRUE(QFileInfo(bin_ + QLatin1String(program)).isExecutable()) << program;
    }

    // The program's world: its own home, configuration, runtime and temporary folders, the
    // offscreen window system; nothing of the test's environment that could steer it.
    env_ = QProcessEnvironment::systemEnvironment();
    for (const QString &key : env_.keys()) {
      if (key.startsWith(QLatin1String("QZ")) || key.startsWith(QLatin1String("XDG_")) ||
          key == QLatin1String("LD_LIBRARY_PATH") || key.startsWith(QLatin1String("QT_"))) {
        env_.remove(key);
      }
    }
    env_.insert(QStringLiteral("HOME"), home_);
    env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
    env_.insert(QStringLiteral("TMPDIR"), tmp_);
    env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env_.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Tokyo"));

    ASSERT_TRUE(mail_.Start(QLatin1String(kMailUser), QLatin1String(kMailPassword)));
    ASSERT_TRUE(ftp_.Start(false, QLatin1String(kFtpUser), QLatin1String(kFtpPassword)));
    WriteScenario();
    WriteProfile();
    WriteSettings();
    StartSimulator();
  }

  void TearDown() override {
    if (program_.state() != QProcess::NotRunning) {
      program_.kill();
      program_.waitForFinished(5000);
    }
    if (sim_.state() != QProcess::NotRunning) {
      sim_.write("quit\n");
      if (!sim_.waitForFinished(5000)) {
        sim_.kill();
        sim_.waitForFinished(5000);
      }
    }
    if (HasFailure()) {
      std::cerr << "program output:\n" << ReadAll(dir_.filePath("program.log")).toStdString();
    }
  }

  // The sample network, with ROOM1's upper limit at 30.0 C (raw 1300) and the simulator
  // putting it above that limit after its second basic reading.
  void WriteScenario() {
    QString text = QString::fromUtf8(ReadAll(QStringLiteral(QZ_SAMPLE_SCENARIO)));
    const QString room = QStringLiteral("name = ROOM1\n");
    ASSERT_EQ(Count(text, room), 1);
    text.replace(room, room + QStringLiteral("limits = 0, 1300, 0, 0\nlimit_warning_after = 2\n"));
    scenario_ = dir_.filePath(QStringLiteral("network.txt"));
    QFile file(scenario_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
  }

  // The profile holds the two keys of the settings file, as the settings utility leaves it.
  void WriteProfile() {
    QSettings profile(
        home_ + QStringLiteral("/.config/QUORVEL CORPORATION/QZ-800C for Windows.conf"),
        QSettings::IniFormat);
    profile.setValue(QStringLiteral("Settings/decode_key1"), QLatin1String(kKey1));
    profile.setValue(QStringLiteral("Settings/decode_key2"), QLatin1String(kKey2));
    profile.sync();
    ASSERT_EQ(profile.status(), QSettings::NoError);
  }

  // The enciphered settings file: monitoring every 10 s with warnings and current values on;
  // the current values every minute, mailed with the file attached; the warnings mailed with
  // the user's text; ROOM1 downloaded automatically every day at the first whole minute at
  // least 20 s from now, the data file kept and uploaded by FTP; SMTP and FTP with a login.
  void WriteSettings() {
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(sim::LoadScenario(scenario_.toStdString(), scenario, error)) << error;
    PrmBase prm;
    ASSERT_TRUE(sim::ScenarioToPrm(scenario, 0, prm, error)) << error;
    ApplySampleRunSettings(prm, {10, mail_.smtpAuth, kWarningText});
    CmdBase *nsrv = prm.GetNSRV().get();
    SetPrmItem(nsrv, "AUTHEN", QStringLiteral("1"));
    SetPrmItem(nsrv, "AUTHID", QLatin1String(kMailUser));
    SetPrmItem(nsrv, "AUTHPW", QLatin1String(kMailPassword));
    SetPrmItem(nsrv, "FTPSV", QStringLiteral("127.0.0.1"));
    SetPrmItem(nsrv, "FTPPT", QString::number(ftp_.port));
    SetPrmItem(nsrv, "FTPID", QLatin1String(kFtpUser));
    SetPrmItem(nsrv, "FTPPW", QLatin1String(kFtpPassword));
    SetPrmItem(nsrv, "PASV", QStringLiteral("1"));
    CmdBase *curp = prm.GetCURP().get();
    SetPrmItem(curp, "BIND", QStringLiteral("1"));
    SetPrmItem(curp, "FNAME", QStringLiteral("cur_*H*i*s.xml"));
    SetPrmItem(curp, "DIR", QStringLiteral("upload"));
    CmdBase *own = prm.GetQZ800Prm().get();
    SetPrmItem(own, "SendDownloadFile", QStringLiteral("1"));
    SetPrmItem(own, "SaveDownloadFile", QStringLiteral("1"));
    CmdBase *sucp = prm.GetSUCP().get();
    SetPrmItem(sucp, "ENABLE", QStringLiteral("1"));
    SetPrmItem(sucp, "ROUTE", QStringLiteral("1"));
    SetPrmItem(sucp, "DIR", QStringLiteral("upload"));
    const QDateTime at = QDateTime::fromSecsSinceEpoch(
        (QDateTime::currentSecsSinceEpoch() + 20 + 59) / 60 * 60, QTimeZone("Asia/Tokyo"));
    SetPrmItem(sucp, "EVT1", QStringLiteral("10") + at.toString(QStringLiteral("HHmm")));
    for (RegRemoteUnit &u : prm.remoteUnits) u.autoDownloadOn = u.name == "ROOM1" ? 1 : 0;
    const QString settings = product_ + QStringLiteral("/Settings/BaseUnit.dat");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).absolutePath()));
    SettingsFileKeys keys;
    keys.key1 = kKey1;
    keys.key2 = kKey2;
    ASSERT_EQ(WriteSettingsFile(settings, prm, keys, /*encipher=*/true), kSettingsWriteOk);
  }

  // The installed simulator, serving the USB device folder's default place for this runtime
  // folder.
  void StartSimulator() {
    sim_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim_.setProcessEnvironment(env_);
    sim_.start(bin_ + QStringLiteral("qz800sim"),
               {scenario_, QStringLiteral("--usb-dir"), runtime_ + QStringLiteral("/qz800-usb"),
                QStringLiteral("--quiet")});
    ASSERT_TRUE(sim_.waitForStarted(10000));
    QByteArray out;
    const auto ready = [&] {
      out += sim_.readAllStandardOutput();
      return out.contains("ready\n") || sim_.state() == QProcess::NotRunning;
    };
    EXPECT_TRUE(test::WaitUntil(ready, std::chrono::seconds(20)));
    ASSERT_TRUE(out.contains("ready\n")) << out.toStdString();
  }

  // Waits in real time, up to the run's limit, until `done` holds while the program runs.
  ::testing::AssertionResult WaitFor(const std::function<bool()> &done) {
    const auto ended = [&] { return program_.state() == QProcess::NotRunning; };
    const std::chrono::milliseconds left(std::max<qint64>(0, kRunLimitMs - run_.elapsed()));
    ::testing::AssertionResult waited =
        test::WaitUntil([&] { return done() || ended(); }, left, std::chrono::milliseconds(500));
    if (done()) return ::testing::AssertionSuccess();
    if (ended()) return ::testing::AssertionFailure() << "the program ended";
    return waited;
  }

  QString CsvFolder() const { return product_ + QStringLiteral("/csv"); }
  QString MonitoringFolder() const { return product_ + QStringLiteral("/mon"); }
  QString UploadFolder() const { return ftp_.Home() + QStringLiteral("/upload"); }
  // The data file of that name under the data folder, or empty.
  QString KeptDataFile(const QString &name) const {
    QDirIterator it(product_ + QStringLiteral("/data"), {name}, QDir::Files,
                    QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
  }
  std::vector<QJsonObject> Mails() const { return mail_.Mails(); }

  QTemporaryDir dir_;
  QString prefix_, bin_, home_, tmp_, runtime_, product_, scenario_;
  QProcessEnvironment env_;
  test::LocalMailServers mail_;
  test::LocalFtpServer ftp_;
  QProcess sim_;
  QProcess program_;
  QElapsedTimer run_;
};

TEST_F(InstalledProgram, PatrolsMailsUploadsAndWarnsWithNothingReplaced) {
  program_.setProcessEnvironment(env_);
  program_.setWorkingDirectory(home_);
  program_.setStandardOutputFile(dir_.filePath(QStringLiteral("program.log")));
  program_.setStandardErrorFile(dir_.filePath(QStringLiteral("program.log")), QIODevice::Append);
  run_.start();
  program_.start(bin_ + QStringLiteral("Qz800forWin"), {});
  ASSERT_TRUE(program_.waitForStarted(10000));

  // The current-readings mail, the warning raised after the second pass, and the upload of
  // the automatically downloaded data file, whole once it matches the file the program kept.
  ASSERT_TRUE(WaitFor([&] { return !MailsTo(Mails(), "cur@example.jp").empty(); }))
      << "no current-readings mail; mails: " << Mails().size();
  ASSERT_TRUE(WaitFor([&] { return !MailsTo(Mails(), "warn@example.jp").empty(); }))
      << "no warning mail";
  ASSERT_TRUE(WaitFor([&] {
    const QStringList uploaded = FilesUnder(UploadFolder());
    return !uploaded.isEmpty() && ReadAll(UploadFolder() + QLatin1Char('/') + uploaded.first()) ==
                                      ReadAll(KeptDataFile(uploaded.first()));
  })) << "no upload; uploaded: "
      << FilesUnder(UploadFolder()).join(' ').toStdString();
  // The warning mail goes out beside the patrol: its record gets the mail's result once the
  // mail has ended.
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<AlarmLogRecord> logged =
        AlarmLog(product_ + QStringLiteral("/log/alarm.lg")).Records();
    return !logged.empty() && logged[0].mailResult != 0;
  })) << "the warning record has no mail result";
  ASSERT_EQ(program_.state(), QProcess::Running) << "the program ended by itself";

  // The end of the desktop session.
  program_.terminate();
  ASSERT_TRUE(program_.waitForFinished(30000)) << "SIGTERM did not end the program";
  EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program_.exitCode(), 0);
  const QString log = QString::fromUtf8(ReadAll(dir_.filePath(QStringLiteral("program.log"))));

  // Monitoring CSV: the OFFICE file holds rows with ROOM1's value, 25.3 C before the warning
  // and 35.0 C after it.
  const QStringList csvs = QDir(CsvFolder()).entryList({QStringLiteral("*.csv")}, QDir::Files);
  QString office;
  for (const QString &name : csvs) {
    if (name.endsWith(QLatin1String("_OFFICE.csv")))
      office = NarrowToCString(ReadAll(CsvFolder() + QLatin1Char('/') + name).toStdString());
  }
  ASSERT_FALSE(office.isEmpty()) << csvs.join(' ').toStdString();
  EXPECT_GE(Count(office, QStringLiteral("25.3")), 2) << office.toStdString();
  EXPECT_GE(Count(office, QStringLiteral("35.0")), 1) << office.toStdString();
  EXPECT_TRUE(office.contains(QStringLiteral("ROOM1"))) << office.toStdString();

  // Current-readings files: kept in the monitoring folder, with the simulator's values.
  const QStringList kept =
      QDir(MonitoringFolder()).entryList({QStringLiteral("cur_*.xml")}, QDir::Files);
  ASSERT_GE(kept.size(), 1) << kept.join(' ').toStdString();
  const QByteArray firstXml = ReadAll(MonitoringFolder() + QLatin1Char('/') + kept.first());
  EXPECT_TRUE(firstXml.contains("00B80001")) << firstXml.toStdString();
  EXPECT_TRUE(firstXml.contains("ROOM1")) << firstXml.toStdString();
  EXPECT_TRUE(firstXml.contains("25.3")) << firstXml.toStdString();

  // The current-readings mail: the kept file attached, byte for byte.
  const std::vector<QJsonObject> current = MailsTo(Mails(), "cur@example.jp");
  ASSERT_GE(current.size(), 1u);
  const QJsonArray attachments = current[0].value("attachments").toArray();
  ASSERT_EQ(attachments.size(), 1);
  const QString attached = attachments[0].toObject().value("filename").toString();
  EXPECT_TRUE(kept.contains(attached)) << attached.toStdString();
  EXPECT_EQ(QByteArray::fromBase64(attachments[0].toObject().value("data").toString().toLatin1()),
            ReadAll(MonitoringFolder() + QLatin1Char('/') + attached));
  EXPECT_EQ(current[0].value("subject").toString(), QStringLiteral("現在値"));

  // The FTP upload: the data file of ROOM1's download, byte for byte.
  const QStringList uploaded = FilesUnder(UploadFolder());
  ASSERT_EQ(uploaded.size(), 1) << uploaded.join(' ').toStdString();
  const QString data = KeptDataFile(uploaded.first());
  ASSERT_FALSE(data.isEmpty()) << uploaded.first().toStdString();
  EXPECT_TRUE(uploaded.first().contains(QStringLiteral("ROOM1"))) << uploaded.first().toStdString();
  EXPECT_GT(ReadAll(data).size(), 64);
  EXPECT_EQ(ReadAll(UploadFolder() + QLatin1Char('/') + uploaded.first()), ReadAll(data));

  // The warning: one mail, the user's text once, ROOM1 named; one record in the warning log.
  const std::vector<QJsonObject> warnings = MailsTo(Mails(), "warn@example.jp");
  ASSERT_EQ(warnings.size(), 1u);
  const QString body = warnings[0].value("body").toString();
  EXPECT_EQ(warnings[0].value("subject").toString(), QStringLiteral("警報メール"));
  EXPECT_TRUE(body.contains(QStringLiteral("ROOM1"))) << body.toStdString();
  EXPECT_EQ(Count(body, kWarningText), 1) << body.toStdString();
  EXPECT_EQ(warnings[0].value("server").toString(), QStringLiteral("auth"));

  const std::vector<AlarmLogRecord> records =
      AlarmLog(product_ + QStringLiteral("/log/alarm.lg")).Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, kWarnLimit);
  EXPECT_EQ(records[0].channel, 1);
  EXPECT_EQ(records[0].unitName, "ROOM1");
  EXPECT_EQ(records[0].serial, 0x00B80001u);
  EXPECT_EQ(records[0].raw, 1350);
  EXPECT_EQ(records[0].mailResult, 1);

  // No configured password is left in any file of the program's home (its documents and
  // profile included) or temporary folder.
  for (const char *secret : {kMailPassword, kFtpPassword}) {
    for (const QString &folder : {home_, tmp_, runtime_}) {
      EXPECT_EQ(FilesContaining(folder, secret).join(' ').toStdString(), "") << secret;
      EXPECT_EQ(FilesContaining(folder, QByteArray(secret).toBase64()).join(' ').toStdString(), "")
          << secret;
    }
  }
  EXPECT_TRUE(QDir(product_ + QStringLiteral("/mltmp"))
                  .entryList({QStringLiteral("em_*.xml")}, QDir::Files)
                  .isEmpty());
  EXPECT_FALSE(log.contains(QLatin1String(kMailPassword)));
}

// A German desktop without the Japanese locale, which the program asks for at start: the
// desktop's decimal comma reaches no file. Every row of the monitoring CSV has as many fields
// as its header line, and the numbers of the CSV and of the current-readings file have a
// decimal point.
TEST_F(InstalledProgram, GermanDesktopWithoutTheJapaneseLocaleWritesDecimalPoints) {
  // The locale archive (Japanese, English) is not read by a process with LOCPATH set; the
  // German locale is a folder of the system's (scripts/setup installs it so).
  const QString noArchive = dir_.filePath(QStringLiteral("locales"));
  ASSERT_TRUE(QDir().mkpath(noArchive));
  for (const QString &key : env_.keys()) {
    if (key.startsWith(QLatin1String("LC_")) || key == QLatin1String("LANGUAGE")) env_.remove(key);
  }
  env_.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
  env_.insert(QStringLiteral("LOCPATH"), noArchive);
  const auto available = [this](const char *locale) {
    QProcess python;
    python.setProcessEnvironment(env_);
    python.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import locale, sys; locale.setlocale(locale.LC_ALL, sys.argv[1])"),
         QLatin1String(locale)});
    return python.waitForFinished(30000) && python.exitStatus() == QProcess::NormalExit &&
           python.exitCode() == 0;
  };
  ASSERT_TRUE(available("de_DE.UTF-8")) << "scripts/setup installs the German locale";
  ASSERT_FALSE(available("ja_JP.UTF-8"));

  program_.setProcessEnvironment(env_);
  program_.setWorkingDirectory(home_);
  program_.setStandardOutputFile(dir_.filePath(QStringLiteral("program.log")));
  program_.setStandardErrorFile(dir_.filePath(QStringLiteral("program.log")), QIODevice::Append);
  run_.start();
  program_.start(bin_ + QStringLiteral("Qz800forWin"), {});
  ASSERT_TRUE(program_.waitForStarted(10000));

  // Three passes of the OFFICE group and a current-readings file.
  const auto office = [this] {
    for (const QString &name :
         QDir(CsvFolder()).entryList({QStringLiteral("*_OFFICE.csv")}, QDir::Files)) {
      return ReadAll(CsvFolder() + QLatin1Char('/') + name);
    }
    return QByteArray();
  };
  const auto kept = [this] {
    return QDir(MonitoringFolder()).entryList({QStringLiteral("cur_*.xml")}, QDir::Files);
  };
  ASSERT_TRUE(WaitFor([&] { return office().count("\r\n") >= 6 && !kept().isEmpty(); }))
      << office().toStdString();
  program_.terminate();
  ASSERT_TRUE(program_.waitForFinished(30000)) << "SIGTERM did not end the program";

  for (const QString &name : QDir(CsvFolder()).entryList({QStringLiteral("*.csv")}, QDir::Files)) {
    const QList<QByteArray> lines = ReadAll(CsvFolder() + QLatin1Char('/') + name).split('\n');
    ASSERT_GE(lines.size(), 5) << name.toStdString();
    const qsizetype fields = lines[0].count(',');
    for (qsizetype i = 3; i + 1 < lines.size(); ++i) {
      EXPECT_EQ(lines[i].count(','), fields)
          << name.toStdString() << ": " << lines[i].toStdString();
    }
  }
  EXPECT_TRUE(office().contains(",25.3,")) << office().toStdString();
  const QByteArray xml = ReadAll(MonitoringFolder() + QLatin1Char('/') + kept().first());
  EXPECT_TRUE(xml.contains(">25.3</value>")) << xml.toStdString();
  EXPECT_TRUE(xml.contains("<time_zone>Japan Standard Time</time_zone>")) << xml.toStdString();
}

}  // namespace
}  // namespace qz::testing
