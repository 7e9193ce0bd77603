#include "common/profile.h"

#include "common/folders.h"
#include "common/resstring.h"
#include "common/services.h"

#include <QSettings>

namespace qz {
namespace {

constexpr unsigned kCompanyId = 2143;
constexpr unsigned kProductTitleId = 57344;

const char *const kFirstColumnKeys[4] = {"base1_w", "grp1_w", "rly1_w", "koki1_w"};
const char *const kSecondColumnKeys[4] = {"base2_w", "grp2_w", "rly2_w", "koki2_w"};
constexpr int kFirstColumnDefault = 128;
constexpr int kSecondColumnDefault = 300;

QString Key(const QString &section, const QString &key) {
  return section + QLatin1Char('/') + key;
}

QString L(const char *text) {
  return QLatin1String(text);
}

std::uint32_t GetColor(const char *key, std::uint32_t defaultValue) {
  return static_cast<std::uint32_t>(
      ProfileGetInt(L(kProfileMonitoring), L(key), static_cast<int>(defaultValue)));
}

void WriteColor(const char *key, std::uint32_t value) {
  ProfileWriteInt(L(kProfileMonitoring), L(key), static_cast<int>(value));
}

}  // namespace

std::unique_ptr<QSettings> OpenProfile() {
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                     LoadResString(kCompanyId), LoadResString(kProductTitleId));
}

int ProfileGetInt(const QString &section, const QString &key, int defaultValue) {
  const QVariant value = OpenProfile()->value(Key(section, key));
  if (!value.isValid()) return defaultValue;
  bool ok = false;
  const qlonglong number = value.toLongLong(&ok);
  if (!ok) return defaultValue;
  // A 32-bit value: keep its low bits, as the stored value is a double word.
  return static_cast<int>(static_cast<std::uint32_t>(number));
}

void ProfileWriteInt(const QString &section, const QString &key, int value) {
  OpenProfile()->setValue(Key(section, key), value);
}

QString ProfileGetString(const QString &section, const QString &key, const QString &defaultValue) {
  const QVariant value = OpenProfile()->value(Key(section, key));
  return value.isValid() ? value.toString() : defaultValue;
}

void ProfileWriteString(const QString &section, const QString &key, const QString &value) {
  OpenProfile()->setValue(Key(section, key), value);
}

void ProfileRemoveSection(const QString &section) {
  OpenProfile()->remove(section);
}

void ProfileMainWindowPos(WindowPos &pos, char mode, int desktopWidth, int desktopHeight) {
  const QString section = L(kProfileMainPosition);
  if (mode == 'r') {
    pos.x = ProfileGetInt(section, L("frameX"), 30);
    pos.y = ProfileGetInt(section, L("frameY"), 30);
    pos.width = ProfileGetInt(section, L("Width"), 830);
    pos.height = ProfileGetInt(section, L("Height"), 530);
    FitWindowPosToDesktop(pos.x, pos.y, pos.width, pos.height, desktopWidth, desktopHeight);
    return;
  }
  ProfileWriteInt(section, L("frameX"), pos.x);
  ProfileWriteInt(section, L("frameY"), pos.y);
  ProfileWriteInt(section, L("Width"), pos.width);
  ProfileWriteInt(section, L("Height"), pos.height);
}

void ProfileColumnWidths(std::array<int, 4> &first, std::array<int, 4> &second, char mode) {
  const QString section = L(kProfileMainPosition);
  if (mode == 'r') {
    for (int i = 0; i < 4; ++i) {
      first[i] = ProfileGetInt(section, L(kFirstColumnKeys[i]), kFirstColumnDefault);
      second[i] = ProfileGetInt(section, L(kSecondColumnKeys[i]), kSecondColumnDefault);
    }
    for (int i = 0; i < 4; ++i) {
      if (first[i] <= 10) first[i] = kFirstColumnDefault;
      if (second[i] <= 10) second[i] = kSecondColumnDefault;
    }
    return;
  }
  for (int i = 0; i < 4; ++i) {
    if (first[i] > 0) ProfileWriteInt(section, L(kFirstColumnKeys[i]), first[i]);
    if (second[i] > 0) ProfileWriteInt(section, L(kSecondColumnKeys[i]), second[i]);
  }
}

void ProfileCsvFolder(QString &folder, char mode) {
  if (mode == 'r') {
    folder = ProfileGetString(L(kProfileMonitoring), L("csv_folder"), GetCsvFolder());
    return;
  }
  ProfileWriteString(L(kProfileMonitoring), L("csv_folder"), folder);
}

void ProfileMonitorColors(MonitorColors &colors, char mode) {
  if (mode == 'r') {
    const MonitorColors defaults;
    colors.background = GetColor("backCol", defaults.background);
    colors.line1 = GetColor("line1Col", defaults.line1);
    colors.line2 = GetColor("line2Col", defaults.line2);
    colors.scale = GetColor("vSclCol", defaults.scale);
    colors.scaleText = GetColor("vSclTCol", defaults.scaleText);
    return;
  }
  WriteColor("backCol", colors.background);
  WriteColor("line1Col", colors.line1);
  WriteColor("line2Col", colors.line2);
  WriteColor("vSclCol", colors.scale);
  WriteColor("vSclTCol", colors.scaleText);
}

QString GetAutoLogTextFolder() {
  return ProfileGetString(L(kProfileTSave), L("AutoLogText"), GetLogTextFolder());
}

void ProfileIntegWarnState(std::uint32_t serial, std::uint8_t &flagIllum, std::uint8_t &flagUv,
                           std::uint16_t &valueIllum, std::uint16_t &valueUv, char mode) {
  const QString section = QStringLiteral("CamuWarn_") +
                          QStringLiteral("%1").arg(serial, 8, 16, QLatin1Char('0')).toUpper();
  if (mode == 'r') {
    flagIllum = static_cast<std::uint8_t>(ProfileGetInt(section, L("flg_Ill"), 0));
    flagUv = static_cast<std::uint8_t>(ProfileGetInt(section, L("flg_Uv"), 0));
    valueIllum = static_cast<std::uint16_t>(ProfileGetInt(section, L("val_Ill"), 0));
    valueUv = static_cast<std::uint16_t>(ProfileGetInt(section, L("val_Uv"), 0));
    return;
  }
  ProfileWriteInt(section, L("flg_Ill"), flagIllum);
  ProfileWriteInt(section, L("flg_Uv"), flagUv);
  ProfileWriteInt(section, L("val_Ill"), valueIllum);
  ProfileWriteInt(section, L("val_Uv"), valueUv);
}

void ProfileWarnSound(int &soundOn, int &specifyFile, QString &file, int &playInterval, char mode) {
  const QString section = L(kProfileWarnSound);
  if (mode == 'r') {
    soundOn = ProfileGetInt(section, L("IsSoundOn"), 0);
    specifyFile = ProfileGetInt(section, L("IsSpecifyFile"), 0);
    file = ProfileGetString(section, L("specifiedFile"), QString());
    playInterval = ProfileGetInt(section, L("PlayInterval"), 10);
    return;
  }
  ProfileWriteInt(section, L("IsSoundOn"), soundOn);
  ProfileWriteInt(section, L("IsSpecifyFile"), specifyFile);
  ProfileWriteString(section, L("specifiedFile"), file);
  ProfileWriteInt(section, L("PlayInterval"), playInterval);
}

}  // namespace qz
