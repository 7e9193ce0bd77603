// The real program on a machine shared with other users, as a user meets it.
//
// Whatever umask the user has set (022, or 002 and 000 as some desktops do), nothing the program
// makes can be written by another user; the folders of the program's that an earlier version
// left open to others are closed at the next start, said once, and a mail work folder left open
// is swept once it is private.
//
// Two ordinary users of one group (the test users, run through setpriv when the tests run as
// root), the first under umask 002: the second rewrites the first's settings file that the group
// may write, renames a profile of their own over the first's, and renames a file of their own
// over each new current-readings file in a monitoring folder the two share. The first's program
// uses none of it: each refusal is named, no mail reaches the second user's server, no mail
// carries the second user's file, and the first user's keys stay as they were.

#include "common/notice.h"
#include "common/resstring.h"
#include "model/prmbase.h"
#include "model/settingsfile.h"
#include "protocol/cmdbase.h"
#include "sim/scenario.h"
#include "sim/scenario_prm.h"
#include "tests/app/sample_settings.h"
#include "tests/common/qstring_print.h"
#include "tests/common/test_users.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/local_servers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>

namespace qz {
namespace {

using test::GiveTo;
using test::ModeOf;
using test::SetMode;
using test::TestUser;

constexpr char kKey1[] = "Qz800Key1Abc234";
constexpr char kKey2[] = "KeyTwoIsOk";
// What the second user's file holds in the place of the readings.
constexpr char kTheirReadings[] = "<readings>the second user's</readings>";

QByteArray ReadAll(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size());
}

QString Native(const QString &path) {
  return QDir::toNativeSeparators(path);
}

// The first line of a notice, by which it is found in the program's output.
QString FirstLine(StrId id) {
  return LoadResString(id).section(QLatin1Char('\n'), 0, 0);
}

class SharedHome : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    SetMode(tmp_.path(), 0755);
    ASSERT_TRUE(QDir().mkpath(tmp_.filePath(QStringLiteral("tmp"))));
    SetMode(tmp_.filePath(QStringLiteral("tmp")), 01777);
  }

  void TearDown() override {
    for (QProcess *p : {&program_, &sim_, &renamer_}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->kill();
      p->waitForFinished(5000);
    }
  }

  // A home of its own and a runtime folder, both the user's (the test's own user when none).
  QString MakeHome(const QString &name, const std::optional<TestUser> &user) {
    const QString home = tmp_.filePath(name);
    const QString runtime = home + QStringLiteral("-run");
    EXPECT_TRUE(QDir().mkpath(home));
    EXPECT_TRUE(QDir().mkpath(runtime));
    SetMode(runtime, 0700);
    if (user) {
      GiveTo(home, *user);
      GiveTo(runtime, *user);
    }
    return home;
  }

  QProcessEnvironment Environment(const QString &home, int seconds) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &key : env.keys()) {
      if (key.startsWith(QLatin1String("XDG_")) || key.startsWith(QLatin1String("QZ")))
        env.remove(key);
    }
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("-run"));
    env.insert(QStringLiteral("TMPDIR"), tmp_.filePath(QStringLiteral("tmp")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Tokyo"));
    // Makes the program print its message window and end after that many seconds.
    env.insert(QStringLiteral("QZ800_DEMO_SECONDS"), QString::number(seconds));
    return env;
  }

  // Starts the program under `umask`, as `user` in `group` when given.
  void Start(const QProcessEnvironment &env, mode_t umask, const std::optional<TestUser> &user,
             std::optional<gid_t> group = std::nullopt) {
    program_.setProcessEnvironment(env);
    program_.setProcessChannelMode(QProcess::MergedChannels);
    if (user) {
      test::StartAs(program_, *user, QStringLiteral(QZ_PROGRAM_PATH), {}, umask, group);
    } else {
      program_.start(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"),
                      QStringLiteral("umask %1; exec \"$0\"").arg(umask, 3, 8, QLatin1Char('0')),
                      QStringLiteral(QZ_PROGRAM_PATH)});
    }
    ASSERT_TRUE(program_.waitForStarted(10000));
  }

  // Runs the program to its end (its demo run ends it): what it printed.
  QString Run(const QProcessEnvironment &env, mode_t umask, const std::optional<TestUser> &user,
              std::optional<gid_t> group = std::nullopt) {
    Start(env, umask, user, group);
    const bool ended = program_.waitForFinished(120000);
    const QString out = QString::fromUtf8(program_.readAll());
    EXPECT_TRUE(ended) << out.toStdString();
    EXPECT_EQ(program_.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("main window"))) << out.toStdString();
    return out;
  }

  // Runs a shell command line as `user` in `group` under umask 002: what another person does.
  static void Act(const TestUser &user, gid_t group, const QString &command) {
    QProcess shell;
    test::StartAs(shell, user, QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}, 002,
                  group);
    ASSERT_TRUE(shell.waitForFinished(20000));
    ASSERT_EQ(shell.exitCode(), 0) << command.toStdString() << "\n"
                                   << shell.readAllStandardError().toStdString();
  }

  QTemporaryDir tmp_;
  QProcess program_;
  QProcess sim_;
  QProcess renamer_;
};

struct Folders {
  QString config, company, product, userCompany, userData;
  QStringList All() const {
    QStringList all = {config, company, product, userCompany, userData};
    for (const char *name :
         {"reginf", "data", "log", "csv", "csv2", "log_auto_save", "mon", "mltmp", "Settings"})
      all << product + QLatin1Char('/') + QLatin1String(name);
    return all;
  }
};

Folders FoldersOf(const QString &home) {
  Folders f;
  f.config = home + QStringLiteral("/.config/QUORVEL CORPORATION");
  f.company = home + QStringLiteral("/Documents/Quorvel Corp");
  f.product = f.company + QStringLiteral("/QZ-800C for Windows");
  f.userCompany = home + QStringLiteral("/.local/share/QUORVEL CORPORATION");
  f.userData = f.userCompany + QStringLiteral("/QZ-800C for Windows");
  return f;
}

// The folders the notice of closed folders names in `out` (the lines after its first).
QStringList NamedAsClosed(const QString &out, const QString &home) {
  const QString header = FirstLine(StrId::kFoldersClosedToOthers);
  QStringList named;
  const qsizetype at = out.indexOf(header);
  if (at < 0) return named;
  const QStringList lines = out.mid(at + header.size()).split(QLatin1Char('\n'));
  // The message window ends each message with CR LF.
  for (qsizetype i = 1; i < lines.size() && lines[i].startsWith(Native(home)); ++i)
    named << (lines[i].endsWith(QLatin1Char('\r')) ? lines[i].chopped(1) : lines[i]);
  return named;
}

// Under each umask a first start in an empty home makes nothing that another user may write;
// each of the program's folders set back to 0775 by hand is closed again at the next start, said
// once, and the mail work folder is swept only once it is private.
TEST_F(SharedHome, WhateverTheUmaskNothingTheProgramMakesCanBeWrittenByOthers) {
  const QString closedHeader = FirstLine(StrId::kFoldersClosedToOthers);
  const QString workRefused = FirstLine(StrId::kWorkFolderRefused).section(QLatin1Char('%'), 0, 0);
  for (const mode_t umask : {mode_t{022}, mode_t{002}, mode_t{0}}) {
    SCOPED_TRACE(QStringLiteral("umask %1").arg(umask, 3, 8, QLatin1Char('0')).toStdString());
    const QString home =
        MakeHome(QStringLiteral("home%1").arg(umask, 3, 8, QLatin1Char('0')), std::nullopt);
    const QProcessEnvironment env = Environment(home, 1);
    const Folders folders = FoldersOf(home);

    const QString first = Run(env, umask, std::nullopt);
    for (const QString &folder : folders.All()) {
      ASSERT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
      EXPECT_EQ(ModeOf(folder) & 022, 0u) << folder.toStdString();
    }
    // Nor anything else the start made: the user's documents, configuration and data folders,
    // the profile, the logs.
    QDirIterator made(home, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (made.hasNext()) {
      const QString path = made.next();
      EXPECT_EQ(ModeOf(path) & 022, 0u) << path.toStdString();
    }
    // Nothing was open: nothing is said.
    EXPECT_FALSE(first.contains(closedHeader)) << first.toStdString();

    // An earlier version under this umask: every folder open to the group, and a mail
    // parameter file (with a password) left by a crash in the mail work folder.
    for (const QString &folder : folders.All()) SetMode(folder, 0775);
    const QString leftover = folders.product + QStringLiteral("/mltmp/em_mon.xml");
    WriteAll(leftover, "<IniFile><AUTHPW>secret</AUTHPW></IniFile>");
    const QString second = Run(env, umask, std::nullopt);
    for (const QString &folder : folders.All()) {
      EXPECT_EQ(ModeOf(folder), folder.endsWith(QLatin1String("/mltmp")) ? 0700u : 0755u)
          << folder.toStdString();
    }
    EXPECT_EQ(second.count(closedHeader), 1) << second.toStdString();
    QStringList named = NamedAsClosed(second, home);
    QStringList expected;
    for (const QString &folder : folders.All()) expected << Native(folder);
    named.sort();
    expected.sort();
    EXPECT_EQ(named, expected) << second.toStdString();
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_FALSE(second.contains(workRefused)) << second.toStdString();

    // Once closed, nothing more is said.
    const QString third = Run(env, umask, std::nullopt);
    EXPECT_FALSE(third.contains(closedHeader)) << third.toStdString();
  }
}

// The world of the two users: the shared group, the first user's mail server and the second's.
class TwoUsers : public SharedHome {
 protected:
  void SetUp() override {
    SharedHome::SetUp();
    first_ = test::FindTestUser("qz800test1");
    second_ = test::FindTestUser("qz800test2");
    group_ = test::FindSharedTestGroup();
    if (!first_ || !second_ || !group_)
      GTEST_SKIP() << "needs root, the users qz800test1 and qz800test2 and their group "
                      "qz800shared (scripts/setup)";
    ASSERT_TRUE(firstMail_.Start());
    ASSERT_TRUE(secondMail_.Start());
  }

  // The sample network's settings, mailed through `port` to `recipient`.
  static PrmBase Settings(int port, const QString &recipient, const QString &monitoringFolder) {
    sim::Scenario scenario;
    std::string error;
    EXPECT_TRUE(sim::LoadScenario(QZ_SAMPLE_SCENARIO, scenario, error)) << error;
    PrmBase prm;
    EXPECT_TRUE(sim::ScenarioToPrm(scenario, 0, prm, error)) << error;
    testing::ApplySampleRunSettings(prm, {10, port, QStringLiteral("warning")});
    testing::SetPrmItem(prm.GetCURP().get(), "TO1", recipient);
    testing::SetPrmItem(prm.GetCURP().get(), "BIND", QStringLiteral("1"));
    testing::SetPrmItem(prm.GetWARP().get(), "TO1", recipient);
    if (!monitoringFolder.isEmpty())
      testing::SetPrmItem(prm.GetQZ800Prm().get(), "MonitoringSaveDir", monitoringFolder);
    return prm;
  }

  // The first user's home as an earlier version left it under umask 002 for a group the two
  // share: the profile with the keys, the enciphered settings file (mode `settingsMode`), and the
  // profile and settings folders open to the group.
  QString FirstHome(const QString &name, mode_t settingsMode,
                    const QString &monitoringFolder = QString()) {
    const QString home = MakeHome(name, std::nullopt);
    const Folders folders = FoldersOf(home);
    const QString profile = folders.config + QStringLiteral("/QZ-800C for Windows.conf");
    EXPECT_TRUE(QDir().mkpath(folders.config));
    WriteAll(profile,
             QByteArray("[Settings]\ndecode_key1=") + kKey1 + "\ndecode_key2=" + kKey2 + "\n");
    const QString settings = folders.product + QStringLiteral("/Settings/BaseUnit.dat");
    EXPECT_TRUE(QDir().mkpath(QFileInfo(settings).absolutePath()));
    EXPECT_EQ(WriteSettingsFile(
                  settings,
                  Settings(firstMail_.smtp, QStringLiteral("first@example.jp"), monitoringFolder),
                  {kKey1, kKey2}, /*encipher=*/true),
              kSettingsWriteOk);
    GiveTo(home, *first_);
    GiveTo(home + QStringLiteral("-run"), *first_);
    for (const QString &path : {home, folders.config, home + QStringLiteral("/.config"),
                                home + QStringLiteral("/Documents"), folders.company,
                                folders.product, folders.product + QStringLiteral("/Settings")}) {
      EXPECT_EQ(::chown(QFile::encodeName(path).constData(), first_->uid, *group_), 0);
      SetMode(path, 0775);
    }
    SetMode(profile, 0600);
    EXPECT_EQ(::chown(QFile::encodeName(settings).constData(), first_->uid, *group_), 0);
    SetMode(settings, settingsMode);
    return home;
  }

  // The first user's keys as the profile holds them.
  static QStringList KeysOf(const QString &home) {
    QSettings profile(FoldersOf(home).config + QStringLiteral("/QZ-800C for Windows.conf"),
                      QSettings::IniFormat);
    return {profile.value(QStringLiteral("Settings/decode_key1")).toString(),
            profile.value(QStringLiteral("Settings/decode_key2")).toString()};
  }

  std::optional<TestUser> first_, second_;
  std::optional<gid_t> group_;
  test::LocalMailServers firstMail_, secondMail_;
};

// The second user rewrites in place the first's settings file that the group may write, with
// settings naming their own server and recipients: the first's start names the file with its
// mode and how to mend it and runs without a network; nothing reaches the second's server, and
// the first's keys are as they were.
TEST_F(TwoUsers, ASettingsFileTheGroupMayWriteIsNotUsed) {
  const QString home = FirstHome(QStringLiteral("first"), 0664);
  const QString settings = FoldersOf(home).product + QStringLiteral("/Settings/BaseUnit.dat");
  const QString theirs = tmp_.filePath(QStringLiteral("theirs.xml"));
  ASSERT_EQ(WriteSettingsFile(
                theirs, Settings(secondMail_.smtp, QStringLiteral("second@example.jp"), QString()),
                {}, /*encipher=*/false),
            kSettingsWriteOk);
  GiveTo(theirs, *second_);
  Act(*second_, *group_, QStringLiteral("cat '%1' > '%2'").arg(theirs, settings));
  ASSERT_EQ(ReadAll(settings), ReadAll(theirs));

  const QString out = Run(Environment(home, 4), 002, first_, group_);
  EXPECT_TRUE(
      out.contains(FillResText(StrId::kSettingsFileWritableByOthers,
                               {Native(settings), QStringLiteral("0664"), Native(settings)})))
      << out.toStdString();
  EXPECT_FALSE(out.contains(QStringLiteral("monitoring pass"))) << out.toStdString();
  EXPECT_TRUE(secondMail_.Mails().empty());
  EXPECT_EQ(KeysOf(home), (QStringList{QLatin1String(kKey1), QLatin1String(kKey2)}));
  // The file is the user's to mend: left as it is.
  EXPECT_EQ(ModeOf(settings), 0664u);
}

// The second user renames a profile of their own (their keys) over the first's in the profile
// folder that the group could write into: the first's start makes the folder the user's alone,
// names the profile, neither reads nor writes it, and runs without a network.
TEST_F(TwoUsers, AProfileOfAnotherUserIsNeitherReadNorWritten) {
  const QString home = FirstHome(QStringLiteral("first"), 0600);
  const QString config = FoldersOf(home).config;
  const QString profile = config + QStringLiteral("/QZ-800C for Windows.conf");
  const QByteArray theirKeys = "[Settings]\ndecode_key1=TheirKeyOne1234\ndecode_key2=TheirKeyTw\n";
  const QString theirs = tmp_.filePath(QStringLiteral("theirs.conf"));
  WriteAll(theirs, theirKeys);
  GiveTo(theirs, *second_);
  Act(*second_, *group_,
      QStringLiteral("cp '%1' '%2/.mine' && mv '%2/.mine' '%3'").arg(theirs, config, profile));
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(profile).constData(), &st), 0);
  ASSERT_EQ(st.st_uid, second_->uid);

  const QString out = Run(Environment(home, 4), 002, first_, group_);
  EXPECT_TRUE(out.contains(FillResText(StrId::kProfileRefused,
                                       {Native(profile), LoadResString(StrId::kPathOtherOwner)})))
      << out.toStdString();
  EXPECT_TRUE(NamedAsClosed(out, home).contains(Native(config))) << out.toStdString();
  EXPECT_EQ(ModeOf(config), 0755u);
  EXPECT_FALSE(out.contains(QStringLiteral("monitoring pass"))) << out.toStdString();
  // Left as it is: theirs, byte for byte; nothing of the first's went into it.
  ASSERT_EQ(::lstat(QFile::encodeName(profile).constData(), &st), 0);
  EXPECT_EQ(st.st_uid, second_->uid);
  EXPECT_EQ(ReadAll(profile), theirKeys);
  EXPECT_TRUE(secondMail_.Mails().empty());
  EXPECT_TRUE(firstMail_.Mails().empty());
}

// The two share a monitoring folder (a team folder the first set in the settings). The second
// renames a file of their own over each new current-readings file the moment it is there: the
// first's mail does not carry it, and the file is named.
TEST_F(TwoUsers, AReadingsFileRenamedOverByAnotherUserIsNotMailed) {
  const QString team = tmp_.filePath(QStringLiteral("team"));
  ASSERT_TRUE(QDir().mkpath(team));
  ASSERT_EQ(::chown(QFile::encodeName(team).constData(), first_->uid, *group_), 0);
  SetMode(team, 02775);
  const QString home = FirstHome(QStringLiteral("first"), 0600, team);
  const QString theirs = tmp_.filePath(QStringLiteral("theirs.xml"));
  WriteAll(theirs, kTheirReadings);
  GiveTo(theirs, *second_);

  renamer_.setProcessChannelMode(QProcess::SeparateChannels);
  test::StartAs(renamer_, *second_, QStringLiteral(QZ_RENAMER_CHILD),
                {team, QStringLiteral("cur_"), theirs}, 002, group_);
  ASSERT_TRUE(test::WaitUntil([&] { return renamer_.canReadLine(); }, std::chrono::seconds(20)));
  ASSERT_EQ(renamer_.readLine(), "watching\n");

  const QProcessEnvironment env = Environment(home, 150);
  sim_.setProcessEnvironment(env);
  test::StartAs(sim_, *first_, QStringLiteral(QZ_SIM_PROGRAM),
                {QStringLiteral(QZ_SAMPLE_SCENARIO), QStringLiteral("--usb-dir"),
                 home + QStringLiteral("-run/qz800-usb"), QStringLiteral("--quiet")},
                002, group_);
  QByteArray simSaid;
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        simSaid += sim_.readAllStandardOutput();
        return simSaid.contains("ready\n");
      },
      std::chrono::seconds(20)))
      << simSaid.toStdString();

  Start(env, 002, first_, group_);
  // The first current-readings file comes with the first pass, a minute after the start.
  const QString refused = QStringLiteral("ファイル ") + Native(team) + QStringLiteral("/cur_");
  QString out;
  const bool named = test::WaitUntil(
      [&] {
        out += QString::fromUtf8(program_.readAll());
        return out.contains(refused) || program_.state() == QProcess::NotRunning;
      },
      std::chrono::seconds(150), std::chrono::milliseconds(200));
  const QString renamed = QString::fromUtf8(renamer_.readAllStandardOutput());
  EXPECT_TRUE(renamed.startsWith(QStringLiteral("renamed cur_"))) << renamed.toStdString();
  EXPECT_TRUE(named && out.contains(refused)) << out.toStdString();
  EXPECT_TRUE(out.contains(LoadResString(StrId::kPathOtherOwner) + QStringLiteral("）")))
      << out.toStdString();
  program_.terminate();
  EXPECT_TRUE(program_.waitForFinished(30000));
  for (const QJsonObject &mail : firstMail_.Mails()) {
    for (const QJsonValue &attachment : mail.value("attachments").toArray()) {
      EXPECT_NE(QByteArray::fromBase64(attachment.toObject().value("data").toString().toLatin1()),
                QByteArray(kTheirReadings));
    }
  }
  EXPECT_TRUE(secondMail_.Mails().empty());
  EXPECT_EQ(KeysOf(home), (QStringList{QLatin1String(kKey1), QLatin1String(kKey2)}));
}

}  // namespace
}  // namespace qz
