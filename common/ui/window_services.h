// Window-system services: screen size, edit focus, fonts, tray icon.
#pragma once

#include <QIcon>
#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

class QFont;
class QSystemTrayIcon;
class QWidget;

namespace qz {

// The size of the primary screen, the desktop that saved window positions are fitted to.
QSize DesktopSize();

// On a platform without windows of its own (offscreen, minimal), the warnings Qt gives for each
// window feature the platform lacks ("This plugin does not support raise()", at every show of
// a tool window and every raise) are dropped; every other message goes on as before. Once per
// process; the program's start calls it.
void QuietUnsupportedPlatformFeatures();

// Gives an edit control the focus, selects all its text and scrolls the caret into view.
// 0 when there is no such control, 1 otherwise.
int FocusEditSelectAll(QWidget *edit);

// A font description in the fields the program's fonts are made from.
struct LogFont {
  int height = 0;  // below 0: character height in pixels; above 0: cell height
  int width = 0;
  int escapement = 0;
  int orientation = 0;
  int weight = 0;  // 0 default, else 100 to 900
  std::uint8_t italic = 0;
  std::uint8_t underline = 0;
  std::uint8_t strikeOut = 0;
  std::uint8_t charSet = 0;
  std::uint8_t outPrecision = 0;
  std::uint8_t clipPrecision = 0;
  std::uint8_t quality = 0;         // 3 no antialiasing, 4 and 5 antialiased
  std::uint8_t pitchAndFamily = 0;  // pitch in bits 0-1, family in bits 4-7
  QString faceName;
};

// Makes `font` from every field of `description`; false when either is missing.
bool CreateFontFromLogFont(const LogFont *description, QFont *font);

// The folder chooser, opened on `initial`; the chosen folder, or an empty text when cancelled.
QString BrowseForFolder(QWidget *owner, const QString &title, const QString &initial);

// Puts the program's one icon into the notification area for `window`, with the tip cut to 127
// characters. The caller connects to the icon's activated signal. Null where the platform has no
// notification area.
QSystemTrayIcon *AddTrayIcon(QWidget *window, const QIcon &icon, const QString &tip);
// The tip AddTrayIcon gives the icon: the text cut to 127 characters.
QString TrayTipText(const QString &tip);
// Removes the icon that AddTrayIcon put there for `window`; false when there is none.
bool DeleteTrayIcon(QWidget *window);

}  // namespace qz
