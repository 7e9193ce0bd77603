// The installed Snapfile library as a user builds against it: through find_package(Snapfile)
// and through pkg-config, each program run against the installed library alone.

#include "tests/install/install_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qz::testing {
namespace {

// The one line every consumer program must print for the document it is given; the find_package
// and pkg-config tests both compare against it, so the two build paths are held to the same
// result.
constexpr char kExpected[] = "009A0001 QZ-800C BASE1 1 OFFICE\n";

class InstalledSnapfile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The whole install and every consumer build live under this folder, so a failed or finished
    // test leaves nothing behind.
    ASSERT_TRUE(dir_.isValid());
    prefix_ = dir_.filePath(QStringLiteral("prefix"));
    QString output;
    // Builds and installs into the fresh prefix; on failure the captured build output becomes the
    // assertion message.
    ASSERT_TRUE(InstallBuild(prefix_, output)) << output.toStdString();
    // Nothing of the build tree may serve the program.
    env_ = QProcessEnvironment::systemEnvironment();
    // Both variables are dropped so neither the dynamic loader nor CMake can reach the build tree;
    // each consumer run then adds back only the installed library folder.
    env_.remove(QStringLiteral("LD_LIBRARY_PATH"));
    env_.remove(QStringLiteral("CMAKE_PREFIX_PATH"));
  }
  // The installed library folder (lib, or the multiarch folder).
  QString LibraryFolder() const {
    // The prefix may hold lib, lib64 or a multiarch layout such as lib/<triplet>, so each lib*
    // folder is checked first and then one level below it.
    for (const QString &candidate : QDir(prefix_).entryList({QStringLiteral("lib*")}, QDir::Dirs)) {
      QDir lib(prefix_ + QLatin1Char('/') + candidate);
      if (lib.exists(QStringLiteral("libSnapfile.so"))) return lib.path();
      for (const QString &sub : lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (QFileInfo::exists(lib.filePath(sub) + QStringLiteral("/libSnapfile.so")))
          return lib.filePath(sub);
      }
    }
    // Empty when no libSnapfile.so was installed; callers assert on that before using the path.
    return QString();
  }
  // Runs the built program against the installed library only; its output.
  QString RunConsumer(const QString &program, const QString &libraryFolder) {
    // Works on a copy so that env_ stays free of the loader path for the next program.
    QProcessEnvironment env = env_;
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), libraryFolder);
    QString output;
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // returning void.
    EXPECT_EQ(
        RunProgram(program, {dir_.filePath(QStringLiteral("doc.xml"))}, output, QString(), env), 0)
        << output.toStdString();
    return output;
  }

  QTemporaryDir dir_;
  QString prefix_;
  QProcessEnvironment env_;
};

TEST_F(InstalledSnapfile, LibraryCarriesItsVersionAndSoname) {
  const QString lib = LibraryFolder();
  ASSERT_FALSE(lib.isEmpty());
  const QFileInfo link(lib + QStringLiteral("/libSnapfile.so"));
  EXPECT_TRUE(link.isSymLink());
  // The unversioned name must point at the SONAME file, which in turn resolves to the fully
  // versioned file checked next.
  EXPECT_EQ(QFileInfo(link.symLinkTarget()).fileName(), QStringLiteral("libSnapfile.so.1"));
  // The library's version is the project's: MAJOR.MINOR.0.
  EXPECT_EQ(QFileInfo(link.canonicalFilePath()).fileName(),
            QStringLiteral("libSnapfile.so." QZ_PROJECT_VERSION ".0"));
  QString output;
  // objdump -p prints the dynamic section, where the SONAME entry is read from the real file
  // behind the link.
  ASSERT_EQ(RunProgram(QStringLiteral("objdump"), {QStringLiteral("-p"), link.canonicalFilePath()},
                       output),
            0)
      << output.toStdString();
  // The newline right after the name keeps a longer SONAME such as libSnapfile.so.1.2 from
  // passing.
  EXPECT_TRUE(
      output.contains(QRegularExpression(QStringLiteral("SONAME\\s+libSnapfile\\.so\\.1\\n"))))
      << output.toStdString();
  EXPECT_TRUE(QFileInfo::exists(prefix_ + QStringLiteral("/include/snapfile/snapfile.h")));
}

TEST_F(InstalledSnapfile, BuildsThroughFindPackage) {
  const QString build = dir_.filePath(QStringLiteral("consumer-build"));
  QString output;
  // Configures the consumer project with the install prefix as the only package search path, under
  // the environment that has no CMAKE_PREFIX_PATH.
  ASSERT_EQ(
      RunProgram(QStringLiteral(QZ_CMAKE_COMMAND),
                 {QStringLiteral("-S"), QStringLiteral(QZ_SOURCE_DIR "/tests/install/consumer"),
                  QStringLiteral("-B"), build, QStringLiteral("-G"), QStringLiteral("Ninja"),
                  QStringLiteral("-DCMAKE_PREFIX_PATH=") + prefix_,
                  QStringLiteral("-DCMAKE_CXX_COMPILER=" QZ_CXX_COMPILER)},
                 output, QString(), env_),
      0)
      << output.toStdString();
  ASSERT_EQ(RunProgram(QStringLiteral(QZ_CMAKE_COMMAND), {QStringLiteral("--build"), build}, output,
                       QString(), env_),
            0)
      << output.toStdString();
  // The imported target gives the program a run path to the installed library.
  EXPECT_EQ(RunConsumer(build + QStringLiteral("/snapfile_consumer"), QString()), kExpected);
}

TEST_F(InstalledSnapfile, BuildsThroughPkgConfig) {
  QProcessEnvironment env = env_;
  // The .pc file is looked for in the pkgconfig folder inside the installed library folder.
  env.insert(QStringLiteral("PKG_CONFIG_PATH"), LibraryFolder() + QStringLiteral("/pkgconfig"));
  QString flags;
  ASSERT_EQ(
      RunProgram(QStringLiteral("pkg-config"),
                 {QStringLiteral("--cflags"), QStringLiteral("--libs"), QStringLiteral("snapfile")},
                 flags, QString(), env),
      0)
      << flags.toStdString();
  EXPECT_TRUE(flags.contains(QStringLiteral("-lSnapfile"))) << flags.toStdString();
  const QString program = dir_.filePath(QStringLiteral("consumer-pc"));
  QStringList args{QStringLiteral("-std=c++17"), QStringLiteral("-o"), program,
                   QStringLiteral(QZ_SOURCE_DIR "/tests/install/consumer/main.cpp")};
  // simplified() folds the trailing newline and repeated blanks into single spaces, so the split
  // yields only real compiler flags.
  args << flags.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  QString output;
  ASSERT_EQ(RunProgram(QStringLiteral(QZ_CXX_COMPILER), args, output, QString(), env), 0)
      << output.toStdString();
  // The pkg-config flags record no run path, so the installed folder is handed to the loader
  // explicitly.
  EXPECT_EQ(RunConsumer(program, LibraryFolder()), kExpected);
}

}  // namespace
}  // namespace qz::testing
