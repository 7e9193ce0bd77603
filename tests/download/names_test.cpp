// Data-file names, extensions and the monthly log names.

#include "common/clock.h"
#include "common/modelcode.h"
#include "common/ringlog.h"
#include "download/filenames.h"
#include "protocol/commands.h"
#include "tests/model/netfixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace qz {
namespace {

// 2024-03-15 12:34:56 in Tokyo.
constexpr std::int64_t kTime = 1710473696;

// Each test gets a fresh temporary folder and the sample configuration, with its download folder
// pointed at tmp/data. Expected paths can therefore be written as data_ followed by a suffix.
class Names : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    data_ = tmp_.path() + QStringLiteral("/data");
    config_ = test::SampleConfig();
    Set(config_.GetQZ800Prm().get(), "DownloadSaveDir", data_.toStdString());
  }
  // Stores the text as item bytes in the command's parameter map, replacing any earlier value for
  // the key.
  static void Set(CmdBase *cmd, const char *key, const std::string &value) {
    cmd->paramMap[key] = TextToItemBytes(value);
  }
  // Calls edit on the unit's record in the configuration.
  template <typename Edit>
  void EditUnit(std::uint32_t serial, Edit edit) {
    // Fails the test when the serial is not registered, rather than letting the edit silently
    // touch nothing.
    ASSERT_NE(config_.FindUnit(serial), nullptr);
    config_.EditGroups([&](std::vector<GroupInfo> &groups) {
      for (auto &g : groups)
        for (auto &u : g.units)
          if (u.serial == serial) edit(u);
    });
  }
  // strncpy copies at most 8 characters. Zero-filling first leaves the ninth byte zero, so the
  // field always ends in a terminator.
  static void SetName(std::array<char, 9> &field, const char *name) {
    field.fill(0);
    std::strncpy(field.data(), name, 8);
  }
  QTemporaryDir tmp_;
  QString data_;
  PrmNetConfig config_;
};

// The template's .KDW is dropped: the name takes the model's own extension and the path has none.
// The file lands under the group folder and then the unit folder. Setting DownloadFormat to 1
// switches the extension to .kdm.
TEST_F(Names, TemplateExtensionIsReplacedByTheModelsOwn) {
  Set(config_.GetSUCP().get(), "FNAME", "*C.KDW");
  QString name, path;
  MakeDownloadFileName(config_, test::kLight, kTime, &name, path);
  EXPECT_EQ(name, QStringLiteral("LIGHT.lmo"));
  EXPECT_EQ(path, data_ + QStringLiteral("/OFFICE/LIGHT/LIGHT"));

  Set(config_.GetQZ800Prm().get(), "DownloadFormat", "1");
  MakeDownloadFileName(config_, test::kLight, kTime, &name, path);
  EXPECT_EQ(name, QStringLiteral("LIGHT.kdm"));
  EXPECT_EQ(path, data_ + QStringLiteral("/OFFICE/LIGHT/LIGHT"));
}

// Unlike .KDW, a .gh8 in the template is not replaced. It stays in both the name and the path, and
// the model's .kdw is appended to the name.
TEST_F(Names, Gh8TemplateKeepsItsExtensionInTheName) {
  Set(config_.GetSUCP().get(), "FNAME", "*C.gh8");
  QString name, path;
  MakeDownloadFileName(config_, test::kRoom, kTime, &name, path);
  EXPECT_EQ(name, QStringLiteral("ROOM1.gh8.kdw"));
  EXPECT_EQ(path, data_ + QStringLiteral("/OFFICE/ROOM1/ROOM1.gh8"));
}

// With no FNAME set, the default template joins the base name, the unit name and kTime rendered as
// 20240315-123456.
TEST_F(Names, DefaultTemplateAndAttachmentTemplate) {
  QString name, path;
  MakeDownloadFileName(config_, test::kRoom, kTime, &name, path);
  EXPECT_EQ(name, QStringLiteral("HQ_ROOM1_20240315-123456.kdw"));
  EXPECT_EQ(path, data_ + QStringLiteral("/OFFICE/ROOM1/HQ_ROOM1_20240315-123456"));

  // Files that go out as mail attachments take the ATTACH template.
  Set(config_.GetQZ800Prm().get(), "SendDownloadFile", "1");
  // ROUTE 0 selects the ATTACH template and ROUTE 1 selects FNAME, as the two expected names show.
  Set(config_.GetSUCP().get(), "ROUTE", "0");
  Set(config_.GetSUCP().get(), "ATTACH", "att_*C");
  Set(config_.GetSUCP().get(), "FNAME", "ftp_*C");
  MakeDownloadFileName(config_, test::kScaled, kTime, &name, path);
  EXPECT_EQ(name, QStringLiteral("att_ABCDEFGH.ghw"));
  Set(config_.GetSUCP().get(), "ROUTE", "1");
  MakeDownloadFileName(config_, test::kScaled, kTime, &name, path);
  EXPECT_EQ(name, QStringLiteral("ftp_ABCDEFGH.ghw"));
}

// An unknown serial has an empty unit name and no group. So "*B_*C" expands to "HQ_", and the file
// sits directly in the data folder once the path is cleaned.
TEST_F(Names, UnregisteredUnitGoesIntoTheDataFolderItself) {
  Set(config_.GetSUCP().get(), "FNAME", "*B_*C");
  QString name, path;
  MakeDownloadFileName(config_, test::Serial(kModelQz821, 0x777), kTime, &name, path);
  EXPECT_EQ(name, QStringLiteral("HQ_.kdw"));
  EXPECT_EQ(QDir::cleanPath(path), data_ + QStringLiteral("/HQ_"));
}

// Each bad string is placed in the template, the base name, the unit name and every group name.
// The configuration is rebuilt each round so that edits from one string do not carry into the
// next.
TEST_F(Names, NamesFromSettingsNeverLeaveTheDataFolder) {
  for (const char *evil : {"../x", "a/b", "..", "a\\b"}) {
    SCOPED_TRACE(evil);
    config_ = test::SampleConfig();
    Set(config_.GetQZ800Prm().get(), "DownloadSaveDir", data_.toStdString());
    Set(config_.GetSUCP().get(), "FNAME", std::string(evil) + "*C");
    Set(config_.GetUINF().get(), "NAME", evil);
    EditUnit(test::kRoom, [&](RemoteUnitInfo &u) { SetName(u.name, evil); });
    config_.EditGroups([&](std::vector<GroupInfo> &groups) {
      for (auto &g : groups) SetName(g.name, evil);
    });
    QString name, path;
    MakeDownloadFileName(config_, test::kRoom, kTime, &name, path);
    EXPECT_FALSE(name.contains(QLatin1Char('/')));
    EXPECT_FALSE(name.contains(QLatin1Char('\\')));
    const QString clean = QDir::cleanPath(path);
    EXPECT_TRUE(clean.startsWith(data_ + QLatin1Char('/'))) << clean.toStdString();
    // Group folder, unit folder, file: exactly three levels below the data folder.
    EXPECT_EQ(clean.mid(data_.size() + 1).count(QLatin1Char('/')), 2) << clean.toStdString();
  }
  // The slash in the substituted name becomes an underscore, while the dots stay as plain
  // characters: "../HQ" with "*B.xml" gives ".._HQ.xml".
  EXPECT_EQ(
      ExpandFileNameTemplate(QStringLiteral("../HQ"), QStringLiteral("*B.xml"), kTime, QString()),
      QStringLiteral(".._HQ.xml"));
}

// Kinds found in no row, such as 0, 12, 80 and 255, give an empty extension.
TEST(NameTables, ExtensionByKind) {
  const std::vector<std::pair<std::vector<int>, const char *>> table = {
      {{13, 14, 208, 209}, ".kdw"},
      {{66}, ".nbe"},
      {{69}, ".gj9"},
      {{72, 76, 86, 87, 118}, ".gh8"},
      {{73, 85}, ".lmo"},
      {{77, 78, 128, 130, 132, 144, 146, 148}, ".ghw"},
      {{0, 12, 80, 127, 133, 143, 149, 255}, ""},
  };
  for (const auto &[kinds, ext] : table) {
    for (int k : kinds) EXPECT_EQ(ExtensionForKind(k), QLatin1String(ext)) << k;
  }
}

// For model 0x61, sensors A1 and A2 give .kdw, while A3 or 0 give .ghw. With logger false, every
// model gives .kdm and index 3.
TEST(NameTables, ExtensionByModel) {
  struct Case {
    int model;
    std::uint8_t sensor;
    bool logger;
    const char *ext;
    int index;
  };
  const Case cases[] = {
      {0x60, 0, true, ".lmo", 4},    {0x61, 0xA1, true, ".kdw", 0}, {0x61, 0xA2, true, ".kdw", 0},
      {0x61, 0xA3, true, ".ghw", 5}, {0x61, 0, true, ".ghw", 5},    {0x62, 0, true, ".nbe", 6},
      {92, 0, true, ".kdw", 0},      {0x60, 0, false, ".kdm", 3},   {0x61, 0xA1, false, ".kdm", 3},
  };
  for (const Case &c : cases) {
    // Starting from 99 shows that the index is written on every case, not left unchanged.
    std::uint8_t index = 99;
    EXPECT_EQ(ExtensionForModel(c.logger, test::Serial(c.model, 1), c.sensor, &index),
              QLatin1String(c.ext))
        << c.model;
    EXPECT_EQ(index, c.index) << c.model;
  }
}

// An extension that already matches, in any case, is kept; otherwise the kind's extension is
// appended. Kind 200 has no logger extension and yields an empty string, but without the logger
// flag .kdm is used.
TEST(NameTables, DataFilePath) {
  EXPECT_EQ(MakeDataFilePath(QStringLiteral("a/x.KDW"), 13, true), QStringLiteral("a/x.KDW"));
  EXPECT_EQ(MakeDataFilePath(QStringLiteral("a/x"), 66, true), QStringLiteral("a/x.nbe"));
  EXPECT_EQ(MakeDataFilePath(QStringLiteral("a/x.kdw"), 73, true), QStringLiteral("a/x.kdw.lmo"));
  EXPECT_EQ(MakeDataFilePath(QStringLiteral("a/x"), 200, true), QString());
  EXPECT_EQ(MakeDataFilePath(QStringLiteral("a/x"), 200, false), QStringLiteral("a/x.kdm"));
  EXPECT_EQ(MakeDataFilePath(QStringLiteral("a/x.KDM"), 13, false), QStringLiteral("a/x.KDM"));
}

// By default, any logger extension in any case selects the logger format. With DownloadFormat set
// to 1, only the lowercase .kdw still does.
TEST(NameTables, LoggerFormatByExtensionElseBySetting) {
  PrmNetConfig config;
  EXPECT_FALSE(UsesLoggerFormat(QStringLiteral("x.kdm"), config));
  for (const char *p : {"x.kdw", "x.lmo", "x.ghw", "x.nbe"})
    EXPECT_TRUE(UsesLoggerFormat(QLatin1String(p), config));
  EXPECT_TRUE(UsesLoggerFormat(QStringLiteral("x.KDW"), config));
  config.GetQZ800Prm()->paramMap["DownloadFormat"] = TextToItemBytes("1");
  EXPECT_FALSE(UsesLoggerFormat(QStringLiteral("x.KDW"), config));  // case respected
  EXPECT_TRUE(UsesLoggerFormat(QStringLiteral("x.kdw"), config));
  EXPECT_FALSE(UsesLoggerFormat(QStringLiteral("x.gh8"), config));
}

// The clock starts at local midnight on 1 April. One second earlier is still March, so the file
// name changes at local midnight, not at UTC midnight. The warning flag swaps the autodl prefix
// for warning.
TEST(NameTables, MonthlyLogNameChangesAtLocalMidnight) {
  TestClock clock(1711897200);  // 2024-04-01 00:00:00 in Tokyo
  ScopedClock scoped(&clock);
  EXPECT_EQ(QFileInfo(MonthlyLogFileName(false)).fileName(),
            QStringLiteral("log_autodl_2024_04(Apr).txt"));
  clock.Advance(-1);
  EXPECT_EQ(QFileInfo(MonthlyLogFileName(false)).fileName(),
            QStringLiteral("log_autodl_2024_03(Mar).txt"));
  EXPECT_EQ(QFileInfo(MonthlyLogFileName(true)).fileName(),
            QStringLiteral("log_warning_2024_03(Mar).txt"));
}

TEST(NameTables, LocalNowIsTheWallClock) {
  TestClock clock(1711897200);
  ScopedClock scoped(&clock);
  // Local seconds are the UTC seconds plus nine hours, the offset of the time zone the other Tokyo
  // times here assume.
  EXPECT_EQ(LocalNowSeconds(), 1711897200 + 9 * 3600);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// A name that holds a placeholder of its own is taken as it stands.
TEST(ExpandFileNameTemplateTest, NamesCannotBringInPlaceholders) {
  // Each "*" in the substituted names becomes "_": "B*C" turns into "B_C" and "U*B" into "U_B".
  // The "*B" inside the unit name is therefore never expanded again.
  EXPECT_EQ(ExpandFileNameTemplate(QStringLiteral("B*C"), QStringLiteral("*B_*C"), 0,
                                   QStringLiteral("U*B")),
            QStringLiteral("B_C_U_B"));  // "*" is no file-name character
}

}  // namespace
}  // namespace qz
