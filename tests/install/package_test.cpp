// The Debian packages as a distribution and a user take them: made once by cpack into the build
// folder (the CTest fixture "packages", tests/install/CMakeLists.txt), then checked with
// lintian, taken apart with dpkg-deb and used as a user uses them.

#include "common/resstring.h"
#include "tests/install/install_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>
#include <map>

namespace qz::testing {
namespace {

const QString kVersion = QStringLiteral(QZ_PROJECT_VERSION);
const QString kLibraryPackage = QStringLiteral("libsnapfile1");
// The library folder under /usr: the multiarch folder lib/<triplet> on Debian.
const QString kLib = QStringLiteral(QZ_INSTALL_LIBDIR);

// What each package must hold (paths under /usr), and nothing of another package.
const std::map<QString, QStringList> &ExpectedFiles() {
  static const std::map<QString, QStringList> files = {
      {QStringLiteral("qz800forwin"),
       {"bin/Qz800forWin", "bin/qz800mail", "share/applications/qz800forwin.desktop",
        "share/icons/hicolor/scalable/apps/qz800forwin.svg",
        "share/metainfo/jp.example.qz800forwin.metainfo.xml", "share/man/man1/Qz800forWin.1.gz",
        "share/man/man1/qz800mail.1.gz", "share/doc/qz800forwin/copyright",
        "share/doc/qz800forwin/changelog.gz", "share/doc/qz800forwin/README.md",
        "share/doc/qz800forwin/mail-helper.md"}},
      {kLibraryPackage,
       {kLib + "/libSnapfile.so.1", kLib + "/libSnapfile.so." + kVersion + ".0",
        "share/doc/libsnapfile1/copyright", "share/doc/libsnapfile1/changelog.gz"}},
      {QStringLiteral("libsnapfile-dev"),
       {"include/snapfile/snapfile.h", kLib + "/libSnapfile.so",
        kLib + "/cmake/Snapfile/SnapfileConfig.cmake",
        kLib + "/cmake/Snapfile/SnapfileConfigVersion.cmake", kLib + "/pkgconfig/snapfile.pc",
        "share/doc/libsnapfile-dev/copyright", "share/doc/libsnapfile-dev/changelog.gz"}},
      {QStringLiteral("qz800forwin-tools"),
       {"bin/qz800cli", "bin/qz800settings", "bin/qz800dump", "bin/qz800sim",
        "share/man/man1/qz800cli.1.gz", "share/man/man1/qz800settings.1.gz",
        "share/man/man1/qz800dump.1.gz", "share/man/man1/qz800sim.1.gz",
        "share/doc/qz800forwin-tools/README.md",
        "share/doc/qz800forwin-tools/examples/sample-network.txt",
        "share/doc/qz800forwin-tools/copyright", "share/doc/qz800forwin-tools/changelog.gz"}},
  };
  return files;
}

QString Output(const QString &program, const QStringList &arguments, int *status = nullptr,
               const QString &workFolder = QString(),
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
  QString output;
  const int rc = RunProgram(program, arguments, output, workFolder, environment, 600000);
  if (status) *status = rc;
  return output;
}

class DebianPackages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    const QDir packages(QStringLiteral(QZ_PACKAGES_DIR));
    for (const QFileInfo &file :
         packages.entryInfoList({QStringLiteral("*.deb"), QStringLiteral("*.ddeb")}, QDir::Files)) {
      const QString name = Field(file.filePath(), QStringLiteral("Package"));
      (file.suffix() == QLatin1String("deb") ? debs_ : ddebs_)[name] = file.filePath();
    }
    ASSERT_FALSE(debs_.empty()) << "no package in " << QZ_PACKAGES_DIR;
  }

  // A field of a package's control file.
  static QString Field(const QString &package, const QString &field) {
    return Output(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), package, field})
        .trimmed();
  }
  // The files and links of a package, as paths under /usr.
  static QStringList Contents(const QString &package) {
    QStringList out;
    const QString listing =
        Output(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), package});
    static const QRegularExpression entry(
        QStringLiteral("^[-l]\\S+ \\S+ +\\d+ \\S+ \\S+ \\./usr/(\\S+)"));
    for (const QString &line : listing.split(QLatin1Char('\n'))) {
      const QRegularExpressionMatch m = entry.match(line);
      if (m.hasMatch()) out << m.captured(1);
    }
    return out;
  }
  // Unpacks the package into `root`.
  static bool Extract(const QString &package, const QString &root) {
    int status = -1;
    Output(QStringLiteral("dpkg-deb"), {QStringLiteral("--extract"), package, root}, &status);
    return status == 0;
  }
  // The package's control files (control, shlibs, triggers, scripts) in `folder`.
  static QStringList ControlFiles(const QString &package, const QString &folder) {
    Output(QStringLiteral("dpkg-deb"), {QStringLiteral("--control"), package, folder});
    return QDir(folder).entryList(QDir::Files);
  }
  static QByteArray ReadAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir dir_;
  std::map<QString, QString> debs_;   // package name -> .deb
  std::map<QString, QString> ddebs_;  // -dbgsym package name -> .ddeb
};

// lintian, pedantic, finds no error and no warning in any package; its notes and pedantic
// remarks are listed in the output.
TEST_F(DebianPackages, LintianReportsNoError) {
  QStringList arguments{QStringLiteral("--pedantic"), QStringLiteral("--display-info"),
                        QStringLiteral("--no-tag-display-limit")};
  for (const auto &[name, path] : debs_) arguments << path;
  for (const auto &[name, path] : ddebs_) arguments << path;
  const QString report = Output(QStringLiteral("lintian"), arguments);
  std::cout << "lintian:\n"
            << (report.trimmed().isEmpty() ? QStringLiteral("(nothing)") : report).toStdString()
            << "\n";
  QStringList errors;
  for (const QString &line : report.split(QLatin1Char('\n')))
    if (line.startsWith(QLatin1String("E: ")) || line.startsWith(QLatin1String("W: ")))
      errors << line;
  EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
  EXPECT_FALSE(report.contains(QLatin1String("lintian: ")))
      << "lintian did not run: " << report.toStdString();
}

// One package each for the program, the shared library (named after its soname), the
// development files and the tools; every file in exactly one of them; exact dependencies
// between them, since they come from one build; the library registered with ldconfig by the
// trigger, with no maintainer scripts.
TEST_F(DebianPackages, SplitAsDebianSplitsAProgramWithASharedLibrary) {
  QStringList names;
  for (const auto &[name, path] : debs_) names << name;
  QStringList expected;
  for (const auto &[name, files] : ExpectedFiles()) expected << name;
  EXPECT_EQ(names, expected);

  std::map<QString, QString> owner;
  for (const auto &[name, path] : debs_) {
    SCOPED_TRACE(name.toStdString());
    const QStringList contents = Contents(path);
    for (const QString &file : contents) {
      EXPECT_FALSE(owner.count(file))
          << file.toStdString() << " also in " << owner[file].toStdString();
      owner[file] = name;
    }
    if (!ExpectedFiles().count(name)) continue;
    for (const QString &file : ExpectedFiles().at(name))
      EXPECT_TRUE(contents.contains(file))
          << file.toStdString() << " in " << contents.join(' ').toStdString();
  }
  // The library package holds the library alone (and its documentation folder).
  for (const QString &file : Contents(debs_[kLibraryPackage]))
    EXPECT_TRUE(file.startsWith(kLib + QStringLiteral("/libSnapfile.so.1")) ||
                file.startsWith(QLatin1String("share/doc/libsnapfile1/")))
        << file.toStdString();

  const QString exact = kLibraryPackage + QStringLiteral(" (= ") + kVersion + QLatin1Char(')');
  EXPECT_TRUE(
      Field(debs_[QStringLiteral("qz800forwin")], QStringLiteral("Depends")).contains(exact));
  EXPECT_TRUE(Field(debs_[QStringLiteral("qz800forwin")], QStringLiteral("Depends"))
                  .contains(QLatin1String("qt6-qpa-plugins")));
  EXPECT_TRUE(
      Field(debs_[QStringLiteral("libsnapfile-dev")], QStringLiteral("Depends")).contains(exact));
  for (const auto &[name, path] : debs_) {
    SCOPED_TRACE(name.toStdString());
    const QString description = Field(path, QStringLiteral("Description"));
    EXPECT_GE(description.count(QLatin1Char('\n')), 2)
        << "no extended description: " << description.toStdString();
  }

  const QString control = dir_.filePath(QStringLiteral("control"));
  const QStringList files = ControlFiles(debs_[kLibraryPackage], control);
  EXPECT_FALSE(files.contains(QStringLiteral("postinst")));
  EXPECT_FALSE(files.contains(QStringLiteral("postrm")));
  EXPECT_EQ(ReadAll(control + QStringLiteral("/triggers")), "activate-noawait ldconfig\n");
  EXPECT_EQ(ReadAll(control + QStringLiteral("/shlibs")).trimmed(),
            QStringLiteral("libSnapfile 1 libsnapfile1 (>= %1)").arg(kVersion).toUtf8());
}

// The library and its development files lie in the multiarch folder of the architecture, and
// their packages (with their debug packages) can be installed for several architectures at once;
// the program and the tools cannot.
TEST_F(DebianPackages, LibraryPackagesAreMultiArchSame) {
  const QString multiarch =
      Output(QStringLiteral("dpkg-architecture"), {QStringLiteral("-qDEB_HOST_MULTIARCH")})
          .trimmed();
  ASSERT_FALSE(multiarch.isEmpty());
  EXPECT_EQ(kLib, QStringLiteral("lib/") + multiarch);
  for (const QString &name : {kLibraryPackage, QStringLiteral("libsnapfile-dev")}) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_TRUE(debs_.count(name));
    EXPECT_EQ(Field(debs_[name], QStringLiteral("Multi-Arch")), QStringLiteral("same"));
    const QString debug = name + QStringLiteral("-dbgsym");
    if (ddebs_.count(debug)) {
      EXPECT_EQ(Field(ddebs_[debug], QStringLiteral("Multi-Arch")), QStringLiteral("same"));
    }
    for (const QString &file : Contents(debs_[name])) {
      if (file.contains(QLatin1String("Snapfile")) || file.endsWith(QLatin1String(".pc"))) {
        EXPECT_TRUE(file.startsWith(kLib + QLatin1Char('/')) ||
                    file.startsWith(QLatin1String("include/")))
            << file.toStdString();
      }
    }
  }
  // Their programs have one path for every architecture.
  for (const QString &name : {QStringLiteral("qz800forwin"), QStringLiteral("qz800forwin-tools")})
    EXPECT_NE(Field(debs_[name], QStringLiteral("Multi-Arch")), QStringLiteral("same"))
        << name.toStdString();
}

// Every package, the library's CMake and pkg-config packages, the manual pages and the
// metainfo carry the project's version.
TEST_F(DebianPackages, CarryTheProjectVersion) {
  for (const auto &[name, path] : debs_)
    EXPECT_EQ(Field(path, QStringLiteral("Version")), kVersion) << name.toStdString();
  for (const auto &[name, path] : ddebs_)
    EXPECT_EQ(Field(path, QStringLiteral("Version")), kVersion) << name.toStdString();
  const QString root = dir_.filePath(QStringLiteral("root"));
  for (const auto &[name, path] : debs_) ASSERT_TRUE(Extract(path, root)) << name.toStdString();
  const QString usr = root + QStringLiteral("/usr/");
  EXPECT_TRUE(ReadAll(usr + kLib + QStringLiteral("/pkgconfig/snapfile.pc"))
                  .contains("\nVersion: " + kVersion.toUtf8() + "\n"));
  EXPECT_TRUE(ReadAll(usr + kLib + QStringLiteral("/cmake/Snapfile/SnapfileConfigVersion.cmake"))
                  .contains("set(PACKAGE_VERSION \"" + kVersion.toUtf8() + "\")"));
  EXPECT_TRUE(ReadAll(usr + QStringLiteral("share/metainfo/jp.example.qz800forwin.metainfo.xml"))
                  .contains("<release version=\"" + kVersion.toUtf8() + "\""));
  for (const QString &page : QDir(usr + QStringLiteral("share/man/man1")).entryList(QDir::Files)) {
    const QString text =
        Output(QStringLiteral("zcat"), {usr + QStringLiteral("share/man/man1/") + page});
    EXPECT_TRUE(text.contains(
        QRegularExpression(QStringLiteral("(^|\\n)\\.TH \\S+ \"1\" \"[^\"]+\" \"\\S+ ") +
                           QRegularExpression::escape(kVersion) + QLatin1Char('"'))))
        << page.toStdString() << ": " << text.left(400).toStdString();
  }
}

// The binaries are stripped; the debug information of each lies in the -dbgsym package beside
// its package, under the binary's build id, so that a crash report can still be read.
TEST_F(DebianPackages, StrippedWithTheDebugInformationApart) {
  int binaries = 0;
  for (const auto &[name, path] : debs_) {
    const QString root = dir_.filePath(name);
    ASSERT_TRUE(Extract(path, root));
    const QString debugRoot = dir_.filePath(name + QStringLiteral("-dbgsym"));
    bool debugExtracted = false;
    for (const QString &file : Contents(path)) {
      const QString binary = root + QStringLiteral("/usr/") + file;
      const QFileInfo info(binary);
      if (info.isSymLink() ||
          !(file.startsWith(QLatin1String("bin/")) || file.contains(QLatin1String(".so."))))
        continue;
      SCOPED_TRACE(file.toStdString());
      ++binaries;
      const QString sections =
          Output(QStringLiteral("readelf"), {QStringLiteral("-S"), QStringLiteral("-W"), binary});
      EXPECT_FALSE(sections.contains(QLatin1String(".debug_line"))) << "not stripped";
      EXPECT_FALSE(sections.contains(QLatin1String(" .symtab"))) << "symbols not stripped";
      EXPECT_TRUE(sections.contains(QLatin1String(".gnu_debuglink")));
      const QRegularExpressionMatch id =
          QRegularExpression(QStringLiteral("Build ID: ([0-9a-f]{2})([0-9a-f]+)"))
              .match(Output(QStringLiteral("readelf"), {QStringLiteral("-n"), binary}));
      ASSERT_TRUE(id.hasMatch());
      ASSERT_TRUE(ddebs_.count(name + QStringLiteral("-dbgsym")))
          << "no debug package for " << name.toStdString();
      if (!debugExtracted) {
        ASSERT_TRUE(Extract(ddebs_[name + QStringLiteral("-dbgsym")], debugRoot));
        debugExtracted = true;
      }
      const QString debug = debugRoot + QStringLiteral("/usr/lib/debug/.build-id/") +
                            id.captured(1) + QLatin1Char('/') + id.captured(2) +
                            QStringLiteral(".debug");
      ASSERT_TRUE(QFileInfo::exists(debug)) << debug.toStdString();
      // Data, not a program: mode 0644.
      EXPECT_EQ(QFileInfo(debug).permissions() &
                    (QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser |
                     QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                     QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
                QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadGroup |
                    QFileDevice::ReadOther)
          << debug.toStdString();
      EXPECT_TRUE(
          Output(QStringLiteral("readelf"), {QStringLiteral("-S"), QStringLiteral("-W"), debug})
              .contains(QLatin1String(".debug_line")));
      EXPECT_EQ(Field(ddebs_[name + QStringLiteral("-dbgsym")], QStringLiteral("Depends")),
                name + QStringLiteral(" (= ") + kVersion + QLatin1Char(')'));
    }
  }
  EXPECT_EQ(binaries, 7);  // six programs and the library
}

// Every program has a manual page that man shows without a warning: the tools' made from their
// --help (what they do, usage, an example), the program's written by hand (what it does, its
// files, where its settings live).
TEST_F(DebianPackages, ManualPagesOfEveryProgramReadWithoutWarnings) {
  const QString root = dir_.filePath(QStringLiteral("root"));
  for (const auto &[name, path] : debs_) ASSERT_TRUE(Extract(path, root));
  const QString man1 = root + QStringLiteral("/usr/share/man/man1/");
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  for (const char *program :
       {"Qz800forWin", "qz800mail", "qz800cli", "qz800settings", "qz800dump", "qz800sim"}) {
    SCOPED_TRACE(program);
    const QString page = man1 + QLatin1String(program) + QStringLiteral(".1.gz");
    int status = -1;
    // What groff says while it formats the page (as lintian asks it); the page itself goes.
    const QString warnings = Output(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("man --warnings -E UTF-8 -l -Tutf8 -Z \"$0\" 2>&1 >/dev/null"), page},
        &status, QString(), env);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(warnings.trimmed().isEmpty()) << warnings.toStdString();
    // Without hyphenation or justification, so that the texts can be looked for.
    const QString text =
        Output(QStringLiteral("man"),
               {QStringLiteral("--nh"), QStringLiteral("--nj"), QStringLiteral("-l"), page},
               &status, QString(), env)
            .simplified();
    EXPECT_EQ(status, 0) << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("NAME ") + QLatin1String(program) +
                                                 QStringLiteral(" - [a-z]+s\\b"))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String(" SYNOPSIS ") + QLatin1String(program)))
        << text.toStdString();
    if (QLatin1String(program) == QLatin1String("Qz800forWin")) {
      EXPECT_TRUE(text.contains(QLatin1String(" FILES "))) << text.toStdString();
      EXPECT_TRUE(
          text.contains(QLatin1String("~/.config/QUORVEL CORPORATION/QZ-800C for Windows.conf")))
          << text.toStdString();
    } else {
      EXPECT_TRUE(text.contains(QLatin1String(" Example: ") + QLatin1String(program)))
          << text.toStdString();
    }
  }
}

// The desktop entry and the metainfo pass their validators; the entry names one main category
// and the window class the program's main window has (its application name), so that docks
// group the window with the entry.
TEST_F(DebianPackages, DesktopEntryAndMetainfoValidate) {
  const QString root = dir_.filePath(QStringLiteral("root"));
  ASSERT_TRUE(Extract(debs_[QStringLiteral("qz800forwin")], root));
  const QString desktop = root + QStringLiteral("/usr/share/applications/qz800forwin.desktop");
  int status = -1;
  QString output = Output(QStringLiteral("desktop-file-validate"), {desktop}, &status);
  EXPECT_EQ(status, 0) << output.toStdString();
  EXPECT_TRUE(output.trimmed().isEmpty()) << output.toStdString();
  const QString entry = QString::fromUtf8(ReadAll(desktop));
  EXPECT_TRUE(entry.contains(QStringLiteral("\nStartupWMClass=") +
                             LoadResString(StrId::kProductTitle) + QLatin1Char('\n')))
      << entry.toStdString();
  const QRegularExpressionMatch categories =
      QRegularExpression(QStringLiteral("\\nCategories=([^\\n]*)\\n")).match(entry);
  ASSERT_TRUE(categories.hasMatch());
  int main = 0;
  for (const QString &category :
       categories.captured(1).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    static const QSet<QString> kMainCategories = {
        "AudioVideo", "Audio",  "Video",   "Development", "Education", "Game",   "Graphics",
        "Network",    "Office", "Science", "Settings",    "System",    "Utility"};
    if (kMainCategories.contains(category)) ++main;
  }
  EXPECT_EQ(main, 1) << categories.captured(1).toStdString();

  output =
      Output(QStringLiteral("appstreamcli"),
             {QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--pedantic"),
              root + QStringLiteral("/usr/share/metainfo/jp.example.qz800forwin.metainfo.xml")},
             &status);
  EXPECT_EQ(status, 0) << output.toStdString();
}

// The library and development packages alone, unpacked, serve a library user's CMake project:
// find_package(Snapfile) finds the library, and the program built with it runs.
TEST_F(DebianPackages, DevelopmentPackageAloneBuildsAFindPackageConsumer) {
  const QString root = dir_.filePath(QStringLiteral("root"));
  ASSERT_TRUE(Extract(debs_[kLibraryPackage], root));
  ASSERT_TRUE(Extract(debs_[QStringLiteral("libsnapfile-dev")], root));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("LD_LIBRARY_PATH"));
  env.remove(QStringLiteral("CMAKE_PREFIX_PATH"));
  const QString build = dir_.filePath(QStringLiteral("consumer-build"));
  int status = -1;
  QString output =
      Output(QStringLiteral(QZ_CMAKE_COMMAND),
             {QStringLiteral("-S"), QStringLiteral(QZ_SOURCE_DIR "/tests/install/consumer"),
              QStringLiteral("-B"), build, QStringLiteral("-G"), QStringLiteral("Ninja"),
              QStringLiteral("-DCMAKE_PREFIX_PATH=") + root + QStringLiteral("/usr"),
              QStringLiteral("-DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF"),
              QStringLiteral("-DCMAKE_CXX_COMPILER=" QZ_CXX_COMPILER)},
             &status, QString(), env);
  ASSERT_EQ(status, 0) << output.toStdString();
  output = Output(QStringLiteral(QZ_CMAKE_COMMAND), {QStringLiteral("--build"), build}, &status,
                  QString(), env);
  ASSERT_EQ(status, 0) << output.toStdString();
  output = Output(build + QStringLiteral("/snapfile_consumer"),
                  {dir_.filePath(QStringLiteral("doc.xml"))}, &status, QString(), env);
  EXPECT_EQ(status, 0) << output.toStdString();
  EXPECT_EQ(output, QStringLiteral("009A0001 QZ-800C BASE1 1 OFFICE\n"));
  // The library it ran with is the package's.
  output = Output(QStringLiteral("ldd"), {build + QStringLiteral("/snapfile_consumer")});
  EXPECT_TRUE(
      output.contains(root + QStringLiteral("/usr/") + kLib + QStringLiteral("/libSnapfile.so.1")))
      << output.toStdString();
}

}  // namespace
}  // namespace qz::testing
