/*
 * Checks where the program's folders and files are placed: under the product folder in the
 * documents folder by default, or under the Settings/root_path profile value when it is set, with
 * group and unit names made safe before they are joined to a path. Each test runs in the TempHome
 * fixture, and the expectations are written against its Product(), Documents() and Tmp() folders.
 * Other cases check that CreateDataFolders builds the tree without touching an existing log, that
 * paths fall back to the executable's folder when no documents folder can be had, and the return
 * codes of CreateFolderIfMissing and GetPathKind.
 */
#include "common/folders.h"
#include "common/profile.h"

#include "tests/common/home_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

namespace qz {
namespace {

class Folders : public testing::TempHome {
 protected:
  // An empty root clears the setting, which sends GetRootFolder back to Product(), as the first
  // test shows.
  void SetRoot(const QString &root) {
    ProfileWriteString(QStringLiteral("Settings"), QStringLiteral("root_path"), root);
  }
};

TEST_F(Folders, RootIsTheProductFolderUnlessRootPathIsSet) {
  EXPECT_EQ(GetRootFolder(), Product());
  EXPECT_TRUE(QFileInfo(Documents()).isDir()) << "the documents folder is created when missing";

  const QString elsewhere = Tmp() + QStringLiteral("/elsewhere");
  SetRoot(elsewhere);
  EXPECT_EQ(GetRootFolder(), elsewhere);
  SetRoot(QString());
  EXPECT_EQ(GetRootFolder(), Product());
}

TEST_F(Folders, EveryFolderFollowsTheRoot) {
  for (const QString &root : {Product(), Tmp() + QStringLiteral("/r")}) {
    // The product folder is reached by leaving root_path empty, so both the default root and a set
    // one are checked against the same table.
    SetRoot(root == Product() ? QString() : root);
    const struct {
      const char *what;
      std::function<QString()> get;
      QString expected;
    } cases[] = {
        {"tree folder", GetUnitTreeFolder, root + "/reginf"},
        {"tree file", GetTreeInfoPath, root + "/reginf/treeinfo"},
        {"log", GetLogFolder, root + "/log"},
        {"csv", GetCsvFolder, root + "/csv"},
        {"csv2", GetCsv2Folder, root + "/csv2"},
        {"log text", GetLogTextFolder, root + "/log_auto_save"},
        {"data", [] { return GetDataFolder({}, "GroupA"); }, root + "/data/GroupA"},
        {"text", [] { return GetTextFolder({}, "GroupA"); }, root + "/data/GroupA"},
        {"data sub", [] { return GetDataSubFolder({}, "GroupA", "Unit1"); },
         root + "/data/GroupA/Unit1"},
        {"text sub", [] { return GetTextSubFolder({}, "GroupA", "Unit1"); },
         root + "/data/GroupA/Unit1"},
        {"monitoring", [] { return GetMonitoringFolder({}); }, root + "/mon"},
        // These stay under the documents folder whatever the root is.
        {"settings", GetSettingsFolder, Product() + "/Settings"},
        {"settings file", GetBaseUnitDatPath, Product() + "/Settings/BaseUnit.dat"},
        {"mail work", GetMailWorkFolder, Product() + "/mltmp"},
    };
    for (const auto &c : cases)
      EXPECT_EQ(c.get(), c.expected) << c.what << " under " << root.toStdString();
  }
}

TEST_F(Folders, ConfiguredItemsReplaceTheDefaults) {
  FolderItems items;
  items.downloadSaveDir = QStringLiteral("/srv/dl");
  items.downloadSaveTextDir = QStringLiteral("/srv/txt");
  items.monitoringSaveDir = QStringLiteral("/srv/mon");
  // Configured folders take the group name after one slash: "/srv/dl" and "A" give "/srv/dl/A".
  EXPECT_EQ(GetDataFolder(items, "A"), QStringLiteral("/srv/dl/A"));
  EXPECT_EQ(GetTextFolder(items, "A"), QStringLiteral("/srv/txt/A"));
  EXPECT_EQ(GetDataSubFolder(items, "A", "u"), QStringLiteral("/srv/dl/A/u"));
  EXPECT_EQ(GetTextSubFolder(items, "A", "u"), QStringLiteral("/srv/txt/A/u"));
  EXPECT_EQ(GetMonitoringFolder(items), QStringLiteral("/srv/mon"));
  EXPECT_EQ(GetDataFolder(items, ""), QStringLiteral("/srv/dl/"));
  // A trailing slash on the configured folder is not doubled: "/srv/dl/" and "A" still give
  // "/srv/dl/A", and an empty name leaves "/srv/dl/" in both forms.
  items.downloadSaveDir = QStringLiteral("/srv/dl/");
  EXPECT_EQ(GetDataFolder(items, "A"), QStringLiteral("/srv/dl/A"));
  EXPECT_EQ(GetDataFolder(items, ""), QStringLiteral("/srv/dl/"));
  // Names come in the ANSI code page.
  EXPECT_EQ(GetDataFolder(items, "\x82\xa0"), QStringLiteral("/srv/dl/あ"));
}

// Separators, the characters : * ? < | > " and control characters each become '_', and a name made
// only of dots is replaced whole ("." to "_", ".." to "__"), while dots beside other characters
// stay, as in "...a" and "Group.1".
TEST_F(Folders, NamesThatWouldLeaveTheirFolderAreMadeSafe) {
  const struct {
    const char *name;
    const char *safe;
  } cases[] = {
      {"../x", ".._x"},       {"a/b", "a_b"},     {"..", "__"},      {".", "_"},
      {"a\\b", "a_b"},        {"a:b*?", "a_b__"}, {"<|>\"", "____"}, {"\x01x", "_x"},
      {"Group.1", "Group.1"}, {"...a", "...a"},   {"", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(SafeFileName(QString::fromLatin1(c.name)), QString::fromLatin1(c.safe)) << c.name;
  }
  EXPECT_EQ(SafeFileName(QStringLiteral("倉庫Ａ")), QStringLiteral("倉庫Ａ"));

  CreateDataFolders();
  const QString data = Product() + QStringLiteral("/data");
  for (const char *name : {"../x", "a/b", "..", "."}) {
    const QString folder = GetDataFolder({}, name);
    // cleanPath resolves any remaining "..", so the parent of the cleaned path must still be the
    // data folder for the name to have stayed inside it.
    EXPECT_EQ(QFileInfo(QDir::cleanPath(folder)).absolutePath(), data) << name;
    EXPECT_EQ(CreateFolderIfMissing(folder), 1) << name;
    // section(0, -3) drops the last two path parts, group and unit, so what is left must be the
    // data folder even for a unit name of "../../y".
    EXPECT_EQ(GetDataSubFolder({}, name, "../../y").section(QLatin1Char('/'), 0, -3), data);
  }
  // Product()/x would exist had "../x" climbed out of the data folder.
  EXPECT_FALSE(QFileInfo::exists(Product() + QStringLiteral("/x")));
  // The four names become the four distinct folders ".._x", "a_b", "__" and "_", so exactly four
  // are expected.
  EXPECT_EQ(QDir(data).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot).size(), 4);
}

TEST_F(Folders, CreateDataFoldersMakesTheTree) {
  CreateDataFolders();
  for (const char *name :
       {"reginf", "data", "log", "csv", "csv2", "log_auto_save", "mltmp", "mon"}) {
    EXPECT_TRUE(QFileInfo(Product() + QLatin1Char('/') + QLatin1String(name)).isDir()) << name;
  }
  const QFileInfo log(Product() + QStringLiteral("/log/autodl.lg"));
  EXPECT_TRUE(log.isFile());
  // autodl.lg is created empty when it is missing.
  EXPECT_EQ(log.size(), 0);

  // A log that exists is left as it is.
  QFile file(log.filePath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(128, 'x'));
  file.close();
  // A second call must not truncate the 128 bytes written just above.
  CreateDataFolders();
  EXPECT_EQ(QFileInfo(log.filePath()).size(), 128);
}

TEST_F(Folders, CreateDataFoldersUnderAConfiguredRoot) {
  const QString root = Tmp() + QStringLiteral("/root");
  ASSERT_TRUE(QDir().mkpath(root));
  ProfileWriteString(QStringLiteral("Settings"), QStringLiteral("root_path"), root);
  CreateDataFolders();
  EXPECT_TRUE(QFileInfo(root + QStringLiteral("/data")).isDir());
  EXPECT_TRUE(QFileInfo(root + QStringLiteral("/log/autodl.lg")).isFile());
  // With root_path set, the data tree goes only under the configured root.
  EXPECT_FALSE(QFileInfo::exists(Product() + QStringLiteral("/data")));
  // The mail jobs' work folder exists whatever the root is.
  EXPECT_TRUE(QFileInfo(Product() + QStringLiteral("/mltmp")).isDir());

  // A configured root that does not exist yet is made, with the folders above it, and gets its
  // subfolders.
  const QString missing = Tmp() + QStringLiteral("/missing/root");
  ProfileWriteString(QStringLiteral("Settings"), QStringLiteral("root_path"), missing);
  CreateDataFolders();
  EXPECT_EQ(GetRootFolder(), missing);
  for (const char *name :
       {"reginf", "data", "log", "csv", "csv2", "log_auto_save", "mltmp", "mon"}) {
    EXPECT_TRUE(QFileInfo(missing + QLatin1Char('/') + QLatin1String(name)).isDir()) << name;
  }
  EXPECT_TRUE(QFileInfo(missing + QStringLiteral("/log/autodl.lg")).isFile());
}

TEST_F(Folders, WithoutADocumentsFolderPathsDoNotBecomeRootRelative) {
  // A home below a plain file: the documents folder cannot be had.
  const QString blocker = Tmp() + QStringLiteral("/file");
  QFile file(blocker);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // The home lies below a plain file, so no folder can be made there and the documents folder has
  // no path.
  SetHome(blocker + QStringLiteral("/home"));

  EXPECT_TRUE(GetMyDocumentsFolder().isEmpty());
  EXPECT_TRUE(GetSettingsFolder().isEmpty());
  EXPECT_TRUE(GetBaseUnitDatPath().isEmpty());
  EXPECT_TRUE(GetMailWorkFolder().isEmpty());
  // The root falls back to the executable's folder, so data paths stay absolute instead of
  // starting at "/data/".
  EXPECT_EQ(GetRootFolder(), GetExeFolder());
  EXPECT_FALSE(GetExeFolder().isEmpty());
  EXPECT_TRUE(GetDataFolder({}, "A").startsWith(GetExeFolder() + QStringLiteral("/data/")));
}

// From the expectations: GetPathKind gives 0 for a missing or empty path, 1 for a file and 2 for a
// folder; CreateFolderIfMissing gives 1 when the folder exists or was made, and 0 for an empty
// path or a path at or below a file.
TEST_F(Folders, CreateFolderIfMissingAndPathKind) {
  const QString dir = Tmp() + QStringLiteral("/d");
  EXPECT_EQ(CreateFolderIfMissing(QString()), 0);
  EXPECT_EQ(GetPathKind(dir), 0);
  EXPECT_EQ(CreateFolderIfMissing(dir), 1);
  EXPECT_EQ(GetPathKind(dir), 2);
  // A folder that already exists counts as success again, not as an error.
  EXPECT_EQ(CreateFolderIfMissing(dir), 1);
  // A missing parent is made too.
  EXPECT_EQ(CreateFolderIfMissing(Tmp() + QStringLiteral("/no/parent")), 1);
  EXPECT_TRUE(QFileInfo(Tmp() + QStringLiteral("/no/parent")).isDir());

  const QString plain = dir + QStringLiteral("/f");
  QFile file(plain);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  EXPECT_EQ(GetPathKind(plain), 1);
  EXPECT_EQ(CreateFolderIfMissing(plain), 0);
  // A path below a plain file cannot be made, however many levels it adds.
  EXPECT_EQ(CreateFolderIfMissing(plain + QStringLiteral("/below/a/file")), 0);
  EXPECT_EQ(GetPathKind(QString()), 0);
}

}  // namespace
}  // namespace qz
