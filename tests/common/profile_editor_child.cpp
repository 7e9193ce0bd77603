// Another program that edits the profile as Qt programs do (QSettings, which takes the lock
// file "<profile>.lock" around its read and write), for the profile tests:
//
//   qz_profile_editor_child PROFILE STOP-FILE
//
// Sets "Other/k<n>" = n in PROFILE for n = 0, 1, 2, ..., one value per write with a few
// milliseconds between writes, until STOP-FILE exists; prints "started" after the first write
// and how many it wrote at the end.

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QThread>

#include <cstdio>

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::fputs("usage: qz_profile_editor_child PROFILE STOP-FILE\n", stderr);
    return 2;
  }
  const QString profile = QString::fromLocal8Bit(argv[1]);
  const QString stop = QString::fromLocal8Bit(argv[2]);
  int written = 0;
  while (!QFile::exists(stop)) {
    QSettings settings(profile, QSettings::IniFormat);
    settings.setValue(QStringLiteral("Other/k%1").arg(written), written);
    settings.sync();
    if (settings.status() != QSettings::NoError) {
      std::fprintf(stderr, "write %d failed\n", written);
      return 1;
    }
    if (++written == 1) {
      std::puts("started");
      std::fflush(stdout);
    }
    QThread::msleep(5);
  }
  std::printf("%d\n", written);
  return 0;
}
