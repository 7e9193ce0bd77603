// The built program's command line: --help and --version answer and end without a window, and
// a start without any display ends with a message that says so instead of Qt's abort.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

struct ProgramRun {
  int status = -1;
  QProcess::ExitStatus how = QProcess::CrashExit;
  QString out;
  QString err;
};

// The program in a home of its own, with the test's window-system variables replaced by
// `display` (none when empty).
ProgramRun RunProgram(const QStringList &arguments, const QString &display = QString()) {
  QTemporaryDir tmp;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const QString &key : env.keys())
    if (key.startsWith(QLatin1String("QT_")) || key.startsWith(QLatin1String("QZ")) ||
        key == QLatin1String("DISPLAY") || key == QLatin1String("WAYLAND_DISPLAY"))
      env.remove(key);
  env.insert(QStringLiteral("HOME"), tmp.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp.path() + QStringLiteral("/.config"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp.path());
  env.insert(QStringLiteral("TMPDIR"), tmp.path());
  env.insert(QStringLiteral("QZ800_USB_DIR"), tmp.path() + QStringLiteral("/usb"));
  if (!display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display);
  QProcess program;
  program.setProcessEnvironment(env);
  program.start(QStringLiteral(QZ_PROGRAM_PATH), arguments);
  ProgramRun run;
  if (!program.waitForFinished(30000)) {
    program.kill();
    program.waitForFinished(5000);
    return run;
  }
  run.status = program.exitCode();
  run.how = program.exitStatus();
  run.out = QString::fromUtf8(program.readAllStandardOutput());
  run.err = QString::fromUtf8(program.readAllStandardError());
  return run;
}

// Without a display: a window would abort the program, so an answer proves none was opened.
TEST(ProgramCommandLine, HelpAndVersionAnswerWithoutOpeningAWindow) {
  for (const char *option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    const ProgramRun run = RunProgram({QLatin1String(option)});
    EXPECT_EQ(run.how, QProcess::NormalExit);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.startsWith(QLatin1String("Usage: Qz800forWin"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QLatin1String("--version")));
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
  }
  const ProgramRun run = RunProgram({QStringLiteral("--version")});
  EXPECT_EQ(run.how, QProcess::NormalExit);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, QStringLiteral("Qz800forWin " QZ_PROJECT_VERSION "\n"));
}

// The program's own line first, then Qt's (which ends with its advice to reinstall).
TEST(ProgramCommandLine, WithoutADisplayItSaysSoFirstAndEnds) {
  const ProgramRun none = RunProgram({});
  EXPECT_EQ(none.how, QProcess::NormalExit) << none.err.toStdString();
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(none.err.startsWith(QLatin1String(
      "Qz800forWin: no display to open the windows on: neither DISPLAY nor WAYLAND_DISPLAY is "
      "set.")))
      << none.err.toStdString();
  EXPECT_TRUE(none.err.contains(QLatin1String("Reinstalling the application")))
      << none.err.toStdString();
  EXPECT_TRUE(none.out.isEmpty());

  // A display that names no server.
  const ProgramRun gone = RunProgram({}, QStringLiteral(":9731"));
  EXPECT_EQ(gone.how, QProcess::NormalExit) << gone.err.toStdString();
  EXPECT_EQ(gone.status, 1);
  EXPECT_TRUE(gone.err.startsWith(
      QLatin1String("Qz800forWin: the windows cannot be opened on the display (DISPLAY=:9731")))
      << gone.err.toStdString();
}

// A start that goes on after a window system failed (Qt then takes the next platform it is given):
// what Qt said while the application was made still reaches standard error, once the program
// is up, and the program adds no line of its own.
TEST(ProgramCommandLine, QtsMessagesOfAStartThatGoesOnStillReachStandardError) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const QString &key : env.keys())
    if (key.startsWith(QLatin1String("QT_")) || key.startsWith(QLatin1String("QZ")) ||
        key == QLatin1String("WAYLAND_DISPLAY"))
      env.remove(key);
  env.insert(QStringLiteral("HOME"), tmp.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp.path() + QStringLiteral("/.config"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp.path());
  env.insert(QStringLiteral("TMPDIR"), tmp.path());
  env.insert(QStringLiteral("QZ800_USB_DIR"), tmp.path() + QStringLiteral("/usb"));
  // A display that names no server, then the offscreen platform.
  env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":9731"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb;offscreen"));
  // Makes the program say when its main window is up.
  env.insert(QStringLiteral("QZ800_DEMO_SECONDS"), QStringLiteral("60"));
  QProcess program;
  program.setProcessEnvironment(env);
  program.start(QStringLiteral(QZ_PROGRAM_PATH), {});
  ASSERT_TRUE(program.waitForStarted(30000));
  QByteArray out;
  while (!out.contains("main window") && program.waitForReadyRead(30000))
    out += program.readAllStandardOutput();
  EXPECT_TRUE(out.contains("main window")) << out.constData();
  program.terminate();
  ASSERT_TRUE(program.waitForFinished(30000));
  const QString err = QString::fromUtf8(program.readAllStandardError());
  EXPECT_TRUE(err.contains(QLatin1String("could not connect to display :9731")))
      << err.toStdString();
  EXPECT_FALSE(err.contains(QLatin1String("Qz800forWin:"))) << err.toStdString();
}

// Anything but Qt's own options is refused before a window could open, with the usage; Qt's
// options reach Qt (shown here by what Qt then says about a display or platform that is not
// there).
TEST(ProgramCommandLine, UnknownOptionsAreRefusedAndQtsOwnPass) {
  struct Case {
    QStringList arguments;
    QString display;
    int status;
    QString message;  // the start of standard error, or a part of it for Qt's
  };
  const QString noServer = QStringLiteral(":9731");
  const QString cannotOpen =
      QStringLiteral("Qz800forWin: the windows cannot be opened on the display (DISPLAY=:9731");
  const Case cases[] = {
      {{QStringLiteral("--bogus")},
       QString(),
       2,
       QStringLiteral("Qz800forWin: unknown option '--bogus'\nUsage: Qz800forWin ")},
      {{QStringLiteral("-bogus")},
       QString(),
       2,
       QStringLiteral("Qz800forWin: unknown option '-bogus'\nUsage: Qz800forWin ")},
      {{QStringLiteral("notes.txt")},
       QString(),
       2,
       QStringLiteral("Qz800forWin: 'notes.txt': the program takes no arguments\nUsage: ")},
      {{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--bogus")},
       QString(),
       2,
       QStringLiteral("Qz800forWin: unknown option '--bogus'\n")},
      // A value-taking option at the end has no value: not Qt's.
      {{QStringLiteral("-style")},
       QString(),
       2,
       QStringLiteral("Qz800forWin: unknown option '-style'\n")},
      {{QStringLiteral("-platform"), QStringLiteral("nosuchplatform")},
       QString(),
       1,
       QStringLiteral("nosuchplatform")},
      {{QStringLiteral("-display"), noServer}, noServer, 1, cannotOpen},
      {{QStringLiteral("--display"), noServer, QStringLiteral("-style=fusion"),
        QStringLiteral("-reverse"), QStringLiteral("-qwindowtitle"), QStringLiteral("x")},
       noServer,
       1,
       cannotOpen},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
    const ProgramRun run = RunProgram(c.arguments, c.display);
    EXPECT_EQ(run.how, QProcess::NormalExit);
    EXPECT_EQ(run.status, c.status) << run.err.toStdString();
    if (c.status == 2) {
      EXPECT_TRUE(run.err.startsWith(c.message)) << run.err.toStdString();
    } else {
      EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
    }
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
  }
}

}  // namespace
