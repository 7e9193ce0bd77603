// The user's profile settings (sections and keys) and the named profile values.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <memory>

class QSettings;

namespace qz {

// The user's profile: QSettings with the company (string 2143) as organisation and the product
// title (string 57344) as application, one group per section. Integers are stored as 32-bit
// values. Reading an absent value gives its default; writing creates the section and the value.

// Section and value names shared with other parts of the program.
inline constexpr char kProfileSettings[] = "Settings";
inline constexpr char kProfileRootPath[] = "root_path";
inline constexpr char kProfileMainPosition[] = "main_position";
inline constexpr char kProfileMonitoring[] = "Monitoring_Settings";
inline constexpr char kProfileTSave[] = "TSave_Settings";
inline constexpr char kProfileWarnSound[] = "WarnSoundSettings";

// A new handle on the profile store.
std::unique_ptr<QSettings> OpenProfile();

int ProfileGetInt(const QString &section, const QString &key, int defaultValue);
void ProfileWriteInt(const QString &section, const QString &key, int value);
QString ProfileGetString(const QString &section, const QString &key, const QString &defaultValue);
void ProfileWriteString(const QString &section, const QString &key, const QString &value);
// Removes a whole section with its values.
void ProfileRemoveSection(const QString &section);
// The writes above make their change on a private copy beside the profile and put it in place
// through the checked write path: a failed write keeps the profile as it was and is reported in
// the message window. This removes the copies that an interrupted change left; returns how many.
int RemoveStaleProfileCopies();

// The accessors below read with mode 'r' and write with any other mode.

// The main window's position and size. Reading gives frameX, frameY, Width, Height (defaults
// 30, 30, 830, 530) fitted to a desktop of the given size (FitWindowPosToDesktop); writing stores
// the four values as given.
struct WindowPos {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
void ProfileMainWindowPos(WindowPos &pos, char mode, int desktopWidth, int desktopHeight);

// The widths of the first and second columns of the base-unit, group, relay and remote-unit
// detail lists. Reading replaces a width of 10 or less by its default (128 first, 300 second);
// writing stores only the widths above 0.
void ProfileColumnWidths(std::array<int, 4> &first, std::array<int, 4> &second, char mode);

// The monitoring CSV folder; default root + "csv".
void ProfileCsvFolder(QString &folder, char mode);

// Colours as 0x00BBGGRR.
struct MonitorColors {
  std::uint32_t background = 0xFFFFFF;
  std::uint32_t line1 = 0x804000;
  std::uint32_t line2 = 0x0000FF;
  std::uint32_t scale = 0xC0C0C0;
  std::uint32_t scaleText = 0x303030;
};
void ProfileMonitorColors(MonitorColors &colors, char mode);

// The folder of the monthly text copies of the logs; default root + "log_auto_save".
QString GetAutoLogTextFolder();

// The kept integrated-illuminance and integrated-UV warning state of one remote unit (section
// "CamuWarn_%08X"); all 0 when absent.
void ProfileIntegWarnState(std::uint32_t serial, std::uint8_t &flagIllum, std::uint8_t &flagUv,
                           std::uint16_t &valueIllum, std::uint16_t &valueUv, char mode);

// The warning sound settings; defaults 0, 0, empty, 10.
void ProfileWarnSound(int &soundOn, int &specifyFile, QString &file, int &playInterval, char mode);

}  // namespace qz
