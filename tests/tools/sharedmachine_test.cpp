// Two ordinary users of one machine, without a runtime folder (su -l, cron, ssh): the second
// makes the first one's fallback USB device folder first and serves a base unit of their own
// there; the first one's tools refuse the folder, name it and send nothing. The files the tools
// write that hold a key or a password are readable by their user alone under any umask.
#include "model/settingsfile.h"
#include "sim/usbunits.h"
#include "tests/common/test_users.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace {

using qz::test::GiveTo;
using qz::test::ModeOf;
using qz::test::SetMode;
using qz::test::StartAs;
using qz::test::TestUser;

struct Ended {
  int status = -1;
  QString out;
  QString err;
};

// A session without a runtime folder: nothing of the test's own environment names a folder.
QProcessEnvironment Session(const QString &home) {
  QProcessEnvironment env;
  env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
  env.insert(QStringLiteral("HOME"), home);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  return env;
}

// Runs `program` as `user` (the test's own user when none) to its end.
Ended RunAs(const std::optional<TestUser> &user, const QProcessEnvironment &env,
            const QString &program, const QStringList &arguments, mode_t umask = 022) {
  QProcess p;
  p.setProcessEnvironment(env);
  if (user) {
    StartAs(p, *user, program, arguments, umask);
  } else {
    const mode_t before = ::umask(umask);
    p.start(program, arguments);
    ::umask(before);
  }
  Ended run;
  if (!p.waitForFinished(30000)) {
    p.kill();
    p.waitForFinished(5000);
    return run;
  }
  run.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  run.out = QString::fromUtf8(p.readAllStandardOutput());
  run.err = QString::fromUtf8(p.readAllStandardError());
  return run;
}

class SharedMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    SetMode(tmp_.path(), 0755);
  }
  // A home of the user's own in the test's folder.
  QString Home(const char *name, const std::optional<TestUser> &user) {
    const QString home = tmp_.filePath(QLatin1String(name));
    EXPECT_TRUE(QDir().mkpath(home));
    if (user) GiveTo(home, *user);
    return home;
  }
  QTemporaryDir tmp_;
};

TEST_F(SharedMachine, AnotherUsersFallbackDeviceFolderIsRefusedAndNothingIsSentThere) {
  QZ_REQUIRE_TEST_USERS(first, second);
  // The name the first user's tools fall back to without a runtime folder.
  const QString folder = QStringLiteral("/tmp/qz800-usb-%1").arg(first.uid);
  QDir(folder).removeRecursively();
  QFile::remove(folder);
  const QString firstHome = Home("first", first);
  const QString secondHome = Home("second", second);
  const QString log = secondHome + QStringLiteral("/requests.log");

  // The second user makes the folder and serves a unit of theirs in it.
  ASSERT_EQ(RunAs(second, Session(secondHome), QStringLiteral("/bin/mkdir"),
                  {QStringLiteral("-m"), QStringLiteral("0755"), folder})
                .status,
            0);
  QProcess fake;
  fake.setProcessEnvironment(Session(secondHome));
  StartAs(fake, second, QStringLiteral(QZ_SIM_PROGRAM),
          {QStringLiteral(QZ_SAMPLE_SCENARIO), QStringLiteral("--usb-dir"), folder,
           QStringLiteral("--log"), log});
  QByteArray said;
  while (!said.contains("ready\n") && fake.waitForReadyRead(20000))
    said += fake.readAllStandardOutput();
  ASSERT_TRUE(said.contains("ready\n"))
      << said.constData() << fake.readAllStandardError().constData();

  const QString refused = QStringLiteral("qz800cli: ") + folder +
                          QStringLiteral(
                              ": owned by another user; only a folder of the user's "
                              "own that no other user may write into is used\n");
  const Ended list =
      RunAs(first, Session(firstHome), QStringLiteral(QZ_CLI_PROGRAM), {QStringLiteral("list")});
  // Refused is not "no unit": the status says that the folder was not looked into.
  EXPECT_EQ(list.status, 2);
  EXPECT_TRUE(list.out.isEmpty()) << list.out.toStdString();
  EXPECT_EQ(list.err, refused);
  for (const QStringList &arguments :
       {QStringList{QStringLiteral("RRUST")},
        QStringList{QStringLiteral("--usb"), QStringLiteral("009A0001"),
                    QStringLiteral("RRUST")}}) {
    SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
    const Ended asked = RunAs(first, Session(firstHome), QStringLiteral(QZ_CLI_PROGRAM), arguments);
    EXPECT_EQ(asked.status, 2);
    EXPECT_TRUE(asked.err.startsWith(refused)) << asked.err.toStdString();
    EXPECT_FALSE(asked.out.contains(QStringLiteral("STATUS="))) << asked.out.toStdString();
  }
  // The first user's own simulator does not serve in it either.
  const Ended sim = RunAs(first, Session(firstHome), QStringLiteral(QZ_SIM_PROGRAM),
                          {QStringLiteral(QZ_SAMPLE_SCENARIO), QStringLiteral("--quiet")});
  EXPECT_EQ(sim.status, 1);
  EXPECT_EQ(sim.err, QStringLiteral("qz800sim: ") + folder +
                         QStringLiteral(": owned by another user; only a folder of the user's own "
                                        "that no other user may write into is used\n"));
  EXPECT_FALSE(sim.out.contains(QStringLiteral("ready")));

  fake.write("quit\n");
  fake.closeWriteChannel();
  EXPECT_TRUE(fake.waitForFinished(20000));
  // Not one request reached the second user's unit.
  QFile requests(log);
  EXPECT_TRUE(!requests.open(QIODevice::ReadOnly) || requests.readAll().isEmpty());
  QDir(folder).removeRecursively();
}

// Without a runtime folder the first user's simulator makes the fallback folder private, and
// their tools use it.
TEST_F(SharedMachine, TheFallbackDeviceFolderIsMadePrivateAndUsed) {
  const std::optional<TestUser> found = qz::test::FindTestUser("qz800test1");
  if (!found) GTEST_SKIP() << "needs root and the user qz800test1 (scripts/setup)";
  const TestUser &first = *found;
  const QString folder = QStringLiteral("/tmp/qz800-usb-%1").arg(first.uid);
  QDir(folder).removeRecursively();
  QFile::remove(folder);
  const QString home = Home("first", first);
  QProcess sim;
  sim.setProcessEnvironment(Session(home));
  // The umask of a shared folder's user takes nothing from the folder's privacy.
  StartAs(sim, first, QStringLiteral(QZ_SIM_PROGRAM),
          {QStringLiteral(QZ_SAMPLE_SCENARIO), QStringLiteral("--quiet")}, 0);
  QByteArray said;
  while (!said.contains("ready\n") && sim.waitForReadyRead(20000))
    said += sim.readAllStandardOutput();
  ASSERT_TRUE(said.contains("usb 009A0001 " + folder.toUtf8() + "/009A0001\n")) << said.constData();
  EXPECT_EQ(ModeOf(folder), 0700u);
  const Ended asked =
      RunAs(first, Session(home), QStringLiteral(QZ_CLI_PROGRAM),
            {QStringLiteral("--usb"), QStringLiteral("009A0001"), QStringLiteral("RRUST")});
  EXPECT_EQ(asked.status, 0) << asked.err.toStdString();
  EXPECT_TRUE(asked.out.contains(QStringLiteral("STATUS=0002,0000"))) << asked.out.toStdString();
  sim.write("quit\n");
  sim.closeWriteChannel();
  EXPECT_TRUE(sim.waitForFinished(20000));
  QDir(folder).removeRecursively();
}

// The settings files the tools write (enciphered, deciphered, plain from the simulator) hold
// the passwords, or do with the keys of the profile: 0600 under any umask, new or replacing a
// file others could read. Ended as an ordinary user where the machine has the test users.
TEST_F(SharedMachine, SettingsFilesTheToolsWriteAreTheirUsersAlone) {
  const std::optional<TestUser> user = qz::test::FindTestUser("qz800test1");
  const QString home = Home("writer", user);
  const QString plain = home + QStringLiteral("/plain.xml");
  {
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(
        "<?xml version=\"1.0\"?><QZ800><UINF><SER>009A0001</SER></UINF>"
        "<NSRV><FTPPW>secret</FTPPW></NSRV></QZ800>");
  }
  if (user) GiveTo(plain, *user);
  const QStringList keys = {QStringLiteral("--key1"), QStringLiteral("Qz800Key1Abc234"),
                            QStringLiteral("--key2"), QStringLiteral("KeyTwoIsOk")};
  struct Tool {
    const char *name;
    QString program;
    QStringList arguments;  // the file written comes last
  };
  const QString enc = home + QStringLiteral("/BaseUnit.dat");
  const QString dec = home + QStringLiteral("/deciphered.xml");
  const QString simEnc = home + QStringLiteral("/sim.dat");
  const QString simPlain = home + QStringLiteral("/simplain.dat");
  const Tool tools[] = {
      {"qz800settings encipher", QStringLiteral(QZ_SETTINGS_PROGRAM),
       QStringList{QStringLiteral("encipher"), plain, enc} + keys},
      {"qz800settings decipher", QStringLiteral(QZ_SETTINGS_PROGRAM),
       QStringList{QStringLiteral("decipher"), enc, dec} + keys},
      {"qz800sim --write-settings", QStringLiteral(QZ_SIM_PROGRAM),
       QStringList{QStringLiteral(QZ_SAMPLE_SCENARIO), QStringLiteral("--write-settings"), simEnc} +
           keys},
      {"qz800sim --write-settings --plain",
       QStringLiteral(QZ_SIM_PROGRAM),
       {QStringLiteral(QZ_SAMPLE_SCENARIO), QStringLiteral("--write-settings"), simPlain,
        QStringLiteral("--plain")}},
  };
  const QString written[] = {enc, dec, simEnc, simPlain};
  for (const mode_t umask : {022, 077, 0}) {
    for (const bool replacing : {false, true}) {
      int i = 0;
      for (const Tool &t : tools) {
        const QString &file = written[i++];
        SCOPED_TRACE(QStringLiteral("%1, umask %2%3")
                         .arg(QLatin1String(t.name))
                         .arg(umask, 3, 8, QLatin1Char('0'))
                         .arg(replacing ? ", replacing a file of mode 0644" : "")
                         .toStdString());
        if (replacing) SetMode(file, 0644);
        const Ended run = RunAs(user, Session(home), t.program, t.arguments, umask);
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_EQ(ModeOf(file), 0600u);
      }
    }
  }
}

// The simulator serves only in a folder private to its user, for its base units as for its USB
// remote units: a folder open to others, a symbolic link or a file is refused and named, and
// nothing is made in it.
TEST_F(SharedMachine, TheSimulatorServesOnlyInAPrivateFolder) {
  const QString real = tmp_.filePath(QStringLiteral("real"));
  ASSERT_TRUE(QDir().mkpath(real));
  SetMode(real, 0700);
  struct Case {
    const char *name;
    std::function<void(const QString &path)> make;
    QString why;
  };
  const Case cases[] = {
      {"mode 0777",
       [](const QString &path) {
         ASSERT_TRUE(QDir().mkpath(path));
         SetMode(path, 0777);
       },
       QStringLiteral("writable by other users")},
      {"mode 0775",
       [](const QString &path) {
         ASSERT_TRUE(QDir().mkpath(path));
         SetMode(path, 0775);
       },
       QStringLiteral("writable by other users")},
      {"a symbolic link", [&](const QString &path) { ASSERT_TRUE(QFile::link(real, path)); },
       QStringLiteral("a symbolic link")},
      {"a file",
       [](const QString &path) {
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
       },
       QStringLiteral("not a folder")},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString folder = tmp_.filePath(QStringLiteral("usb%1").arg(++n));
    c.make(folder);
    const Ended ended = RunAs(std::nullopt, Session(tmp_.path()), QStringLiteral(QZ_SIM_PROGRAM),
                              {QStringLiteral(QZ_SAMPLE_SCENARIO), QStringLiteral("--usb-dir"),
                               folder, QStringLiteral("--quiet")});
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, QStringLiteral("qz800sim: ") + folder + QStringLiteral(": ") + c.why +
                             QStringLiteral("; only a folder of the user's own that no other "
                                            "user may write into is used\n"));
    EXPECT_FALSE(ended.out.contains(QStringLiteral("ready")));
    EXPECT_TRUE(QDir(real).isEmpty());

    qz::sim::UsbUnitServer units({qz::sim::UsbUnit{}});
    std::string error;
    EXPECT_FALSE(units.Start(folder.toStdString(), &error));
    EXPECT_EQ(error, folder.toStdString() + ": " + c.why.toStdString() +
                         "; only a folder of the user's own that no other user may write into is "
                         "used");
    EXPECT_TRUE(QDir(real).isEmpty());
  }
}

}  // namespace

namespace {

// The mail helper run by hand in a folder the two users share (a group folder, open to both):
// the other user's valid parameter file (it names their server) is neither used nor deleted;
// the user's own is used but not deleted either, since another file could take its name there.
TEST_F(SharedMachine, TheMailHelperTakesNoParameterFileOfAnotherUser) {
  QZ_REQUIRE_TEST_USERS(first, second);
  const QString shared = tmp_.filePath(QStringLiteral("shared"));
  ASSERT_TRUE(QDir().mkpath(shared));
  SetMode(shared, 0777);
  const QString home = Home("first", first);
  const QByteArray params =
      "<?xml version=\"1.0\"?><IniFile><SMTP xmlns=\"key1\">127.0.0.1</SMTP>"
      "<SMTPPORTNUM xmlns=\"key1\">9</SMTPPORTNUM></IniFile>";
  const auto write = [](const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
  };
  const QString theirs = shared + QStringLiteral("/em_mon.xml");
  const QString ours = shared + QStringLiteral("/em_warn.xml");
  const QString body = shared + QStringLiteral("/body");
  write(theirs, params);
  GiveTo(theirs, second);
  SetMode(theirs, 0644);
  write(ours, params);
  GiveTo(ours, first);
  SetMode(ours, 0600);
  write(body, "body\r\n");
  GiveTo(body, first);

  const Ended refused = RunAs(first, Session(home), QStringLiteral(QZ_MAIL_PROGRAM),
                              {theirs, body, shared + QStringLiteral("/r1"), QString(), "0"}, 0);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, QStringLiteral("qz800mail: ") + theirs +
                             QStringLiteral(": it belongs to another user, not to the user who "
                                            "sends; the file is left as it is\n"));
  EXPECT_TRUE(QFileInfo::exists(theirs));

  const Ended used = RunAs(first, Session(home), QStringLiteral(QZ_MAIL_PROGRAM),
                           {ours, body, shared + QStringLiteral("/r2"), QString(), "0"}, 0);
  EXPECT_TRUE(used.err.startsWith(QStringLiteral("qz800mail: ") + ours +
                                  QStringLiteral(": not deleted: other users may write into "
                                                 "its folder\n")))
      << used.err.toStdString();
  EXPECT_TRUE(QFileInfo::exists(ours));
}

}  // namespace
