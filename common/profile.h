// The user's profile settings (sections and keys) and the named profile values.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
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

// A new handle on the profile store. After a start that refused the profile
// (CheckProfileAtStart) an empty store that reads nothing and keeps nothing.
std::unique_ptr<QSettings> OpenProfile();

// The profile's file (the company folder in the user's configuration folder + the product
// title + ".conf"), found without opening it.
QString ProfilePath();

// The profile holds the settings file's key strings, so it is written readable and writable by
// its user alone (0600). This brings a profile that is there already to that mode (the file
// itself, never one a symbolic link in its place points to); false when it cannot.
bool MakeProfilePrivate();

// What the start found in the profile's place.
enum class ProfileState {
  kUsable,         // the user's own regular file (made readable by the user alone), or none yet
  kFolderRefused,  // its folder is not one of the user's own that no other user may write into
  kLink,           // a symbolic link
  kNotFile,        // a folder, a FIFO, ...
  kOtherOwner,     // another user's file
  kOpenToOthers,   // the user's own, others may write into it and its mode cannot be changed
};

// At the start, before the profile is read: makes the profile's folder private (MakePrivateFolder
// without taking the read bits of others: the instance lock lives there too) and judges the
// profile, opened without following a link. A profile that is not the user's own regular file is
// never read nor written in this run: OpenProfile gives an empty store, changes are dropped, and
// ProfileRefusal names it; the program then runs without a network rather than with another
// user's keys. One of the user's own is made readable by its user alone (MakeProfilePrivate).
ProfileState CheckProfileAtStart();
// The message-window text naming the refused profile, with why and what to do; empty while the
// profile is usable.
QString ProfileRefusal();
// For tests: forgets what the start found (the profile is usable again).
void ForgetProfileCheck();

// While one is alive, the reads below on the same thread share one handle on the profile instead
// of opening and checking the profile files for every value: for code that reads the same
// settings many times over in one go (a monitoring pass asks every window). A write made through
// this file meanwhile is seen by the next read; a change made by another program or thread is
// seen once the outermost batch has ended.
class ProfileReadBatch {
 public:
  ProfileReadBatch();
  ~ProfileReadBatch();
  ProfileReadBatch(const ProfileReadBatch &) = delete;
  ProfileReadBatch &operator=(const ProfileReadBatch &) = delete;
};

// Inside a batch on this thread, the first ask for `name` runs `make` and later asks get its
// result until the batch ends or the profile is written; outside a batch `make` runs every time.
// For values made from the profile and the user's folders (the root folder).
QString ProfileBatchValue(const char *name, const std::function<QString()> &make);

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
// At the start: a section header without its closing bracket makes Qt read the values after it
// as values of another section. Each such header is named in the message window (string 2494,
// the header, the values and the section they now count in, each quoted in part only) once in
// the run: the rewrite at the first change does not name it again.
void SayUnclosedProfileHeadersAtStart();

// Each group of values below has a read and a write function. A read gives the group's defaults
// for absent values; a write stores the whole group in one change.

// The main window's position and size. Reading gives frameX, frameY, Width, Height (defaults
// 30, 30, 830, 530) fitted to a desktop of the given size (FitWindowPosToDesktop); writing stores
// the four values as given.
struct WindowPos {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
WindowPos ReadProfileMainWindowPos(int desktopWidth, int desktopHeight);
void WriteProfileMainWindowPos(const WindowPos &pos);

// The widths of the first and second columns of the base-unit, group, relay and remote-unit
// detail lists. Reading replaces a width of 10 or less by its default (128 first, 300 second);
// writing stores only the widths above 0.
struct ColumnWidths {
  std::array<int, 4> first{};
  std::array<int, 4> second{};
};
ColumnWidths ReadProfileColumnWidths();
void WriteProfileColumnWidths(const ColumnWidths &widths);

// The monitoring CSV folder; default root + "csv".
QString ReadProfileCsvFolder();
void WriteProfileCsvFolder(const QString &folder);

// Colours as 0x00BBGGRR.
struct MonitorColors {
  std::uint32_t background = 0xFFFFFF;
  std::uint32_t line1 = 0x804000;
  std::uint32_t line2 = 0x0000FF;
  std::uint32_t scale = 0xC0C0C0;
  std::uint32_t scaleText = 0x303030;
};
MonitorColors ReadProfileMonitorColors();
void WriteProfileMonitorColors(const MonitorColors &colors);

// The folder of the monthly text copies of the logs; default root + "log_auto_save".
QString GetAutoLogTextFolder();

// The kept integrated-illuminance and integrated-UV warning state of one remote unit (section
// "CamuWarn_%08X"); all 0 when absent.
struct IntegWarnState {
  std::uint8_t flagIllum = 0;
  std::uint8_t flagUv = 0;
  std::uint16_t valueIllum = 0;
  std::uint16_t valueUv = 0;
};
IntegWarnState ReadProfileIntegWarnState(std::uint32_t serial);
void WriteProfileIntegWarnState(std::uint32_t serial, const IntegWarnState &state);

// The profile section WarnSoundSettings; defaults 0, 0, empty, 10.
struct WarnSoundSettings {
  int soundOn = 0;
  int specifyFile = 0;
  QString file;
  int playInterval = 10;  // seconds
};
WarnSoundSettings ReadProfileWarnSound();
void WriteProfileWarnSound(const WarnSoundSettings &settings);

}  // namespace qz
