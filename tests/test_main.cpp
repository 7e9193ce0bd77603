// Test entry point: every test runs headless, in a pinned time zone (a test that needs another
// zone sets TZ itself), with the user's folders (home, XDG folders, documents) in a temporary home
// of the process's own (a fixture gives each test a home of its own inside its own temporary
// folder), and with one application object for the whole run. A test program built with
// QZ_TEST_NO_APPLICATION (qz_add_test ... NO_APPLICATION) runs without one, for the code paths
// that must work before or without an application.
//
// A case that skips says why (GTEST_SKIP() << why). With QZ_TEST_SKIP_LOG set, the program
// appends a line "<program> <Suite.Case>: <why>" for each skipped case to that file, from which
// scripts/test lists the skips after its run.
#include "tests/common/user_folders.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#ifndef QZ_TEST_NO_APPLICATION
#include <QApplication>
#endif

// The font library keeps its caches for the life of the process.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libfontconfig\n";
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's clone() takes every child for a forked process and marks the runtime of the
// child as "after a fork": it stops recording the locks of the thread that forked and ends the
// process at its next new thread ("starting new threads after multi-threaded fork"). Qt starts a
// process with clone(CLONE_VM | CLONE_VFORK), whose child runs in the memory of the test itself
// until it execs, so those marks land on the test: its main thread's locks go unseen (races are
// reported that are none) and the test dies at the next thread it starts. A child that shares the
// memory goes straight to the C library's clone(), as it did before the sanitizer had one of its
// own; every other clone() still goes through the sanitizer.
extern "C" int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...) {
  va_list more;
  va_start(more, arg);
  pid_t *parentTid = va_arg(more, pid_t *);
  void *tls = va_arg(more, void *);
  pid_t *childTid = va_arg(more, pid_t *);
  va_end(more);
  using Clone = int (*)(int (*)(void *), void *, int, void *, ...);
  static const auto library =
      reinterpret_cast<Clone>(dlsym(dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD), "clone"));
  static const auto sanitizer = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
  const Clone real = (flags & CLONE_VM) != 0 && library != nullptr ? library : sanitizer;
  return real(fn, stack, flags, arg, parentTid, tls, childTid);
}
#endif

namespace {

// Writes a line to QZ_TEST_SKIP_LOG for each skipped case.
class SkipLog : public testing::EmptyTestEventListener {
 public:
  SkipLog(std::string path, std::string program)
      : path_(std::move(path)), program_(std::move(program)) {}

  void OnTestEnd(const testing::TestInfo &test) override {
    const testing::TestResult *result = test.result();
    if (result == nullptr || !result->Skipped()) return;
    std::string why;
    for (int i = 0; i < result->total_part_count(); ++i) {
      const testing::TestPartResult &part = result->GetTestPartResult(i);
      if (part.skipped()) why = part.message();
    }
    for (char &c : why) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    if (why.empty()) why = "(no reason given)";
    const std::string line =
        program_ + " " + test.test_suite_name() + "." + test.name() + ": " + why + "\n";
    // One write of a short line to a file opened for appending: the lines of test programs
    // running side by side do not mix.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
  }

 private:
  std::string path_;
  std::string program_;
};

}  // namespace

int main(int argc, char **argv) {
  // The program's own code runs here as it runs in the program, which takes group and other
  // write out of its umask first thing (app/main.cpp); a test that needs another umask sets it.
  ::umask(::umask(0) | S_IWGRP | S_IWOTH);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  testing::InitGoogleTest(&argc, argv);
  // Made before anything looks at the user's folders; removed when the run ends. A test program
  // started by a test (a second run of its own, a child it needs) keeps the folders it was given.
  std::unique_ptr<QTemporaryDir> home;
  if (!qEnvironmentVariableIsSet("QZ_TEST_HOME")) {
    home =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/qz-test-home-XXXXXX"));
    if (!home->isValid() || !qz::test::PointUserFoldersInto(home->path())) {
      fprintf(stderr, "test_main: no temporary home could be made under %s\n",
              qPrintable(QDir::tempPath()));
      return 1;
    }
    qputenv("QZ_TEST_HOME", QFile::encodeName(home->path()));
  }
  // A test binary built of several test programs (a clean build, cmake/QzTest.cmake) runs one
  // of them at a time, named by QZ_TEST_PROGRAM: the program's name is the application's.
  const QString program = qEnvironmentVariableIsSet("QZ_TEST_PROGRAM")
                              ? qEnvironmentVariable("QZ_TEST_PROGRAM")
                              : QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();
  if (const char *log = std::getenv("QZ_TEST_SKIP_LOG"); log != nullptr && *log != '\0') {
    testing::UnitTest::GetInstance()->listeners().Append(new SkipLog(log, program.toStdString()));
  }
  int status = 0;
  {
#ifndef QZ_TEST_NO_APPLICATION
    // Listing the tests (CTest's discovery) needs no application.
    std::unique_ptr<QApplication> app;
    if (!GTEST_FLAG_GET(list_tests)) {
      app = std::make_unique<QApplication>(argc, argv);
      if (qEnvironmentVariableIsSet("QZ_TEST_PROGRAM"))
        QCoreApplication::setApplicationName(program);
    }
#endif
    status = RUN_ALL_TESTS();
  }
  return status;
}
