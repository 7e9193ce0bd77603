/*
 * Wraps platform window services behind plain functions: the primary screen's size, a message
 * handler that drops one kind of Qt warning on windowless platforms, focusing and selecting an
 * edit control, building a QFont from a LogFont, a folder chooser and a notification-area icon.
 * The tray functions share one object name. AddTrayIcon gives its icon that name, and
 * DeleteTrayIcon finds the icon again by that name among the window's direct children, so a window
 * keeps at most one such icon at a time.
 */
#include "common/ui/window_services.h"

#include "common/services.h"

#include <QAbstractSpinBox>
#include <QFileDialog>
#include <QFont>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTextEdit>

#include <algorithm>
#include <cstdlib>

namespace qz {
namespace {

// Marks the tray icon among the window's children; AddTrayIcon and DeleteTrayIcon must both use
// this same value.
constexpr char kTrayIconName[] = "qz_tray_icon_100";
constexpr qsizetype kTipLimit = 127;

}  // namespace

QSize DesktopSize() {
  const QScreen *screen = QGuiApplication::primaryScreen();
  // With no primary screen a default-constructed QSize comes back, which is invalid (isValid() is
  // false).
  return screen != nullptr ? screen->geometry().size() : QSize();
}

namespace {

// The handler installed before ours; it receives every message that is not dropped.
QtMessageHandler gNextHandler = nullptr;

void DropUnsupportedFeatureWarnings(QtMsgType type, const QMessageLogContext &context,
                                    const QString &text) {
  // Only warnings that start with this text are candidates, and they are dropped only on the
  // offscreen and minimal platforms; the same warning on any other platform is passed on.
  if (type == QtWarningMsg && text.startsWith(QLatin1String("This plugin does not support "))) {
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
  }
  // The handler before this one; Qt's own when none was installed.
  gNextHandler(type, context, text);
}

}  // namespace

void QuietUnsupportedPlatformFeatures() {
  // The function-local static runs the install once per process, however often this is called. A
  // second install would make gNextHandler point at DropUnsupportedFeatureWarnings itself, and
  // every message would recurse.
  static const bool installed = [] {
    gNextHandler = qInstallMessageHandler(DropUnsupportedFeatureWarnings);
    return true;
  }();
  (void)installed;
}

int FocusEditSelectAll(QWidget *edit) {
  if (edit == nullptr) return 0;
  edit->setFocus(Qt::OtherFocusReason);
  if (auto *line = qobject_cast<QLineEdit *>(edit)) {
    line->selectAll();
  } else if (auto *text = qobject_cast<QTextEdit *>(edit)) {
    text->selectAll();
    text->ensureCursorVisible();
  } else if (auto *plain = qobject_cast<QPlainTextEdit *>(edit)) {
    plain->selectAll();
    plain->ensureCursorVisible();
  } else if (auto *spin = qobject_cast<QAbstractSpinBox *>(edit)) {
    spin->selectAll();
  }
  // Any non-null widget gets 1, even one that none of the casts match; such a widget only receives
  // the focus, with nothing selected.
  return 1;
}

bool CreateFontFromLogFont(const LogFont *description, QFont *font) {
  if (description == nullptr || font == nullptr) return false;
  const LogFont &d = *description;
  QFont made;
  if (!d.faceName.isEmpty()) made.setFamily(d.faceName);
  // Both signs give the same pixel size: -12 and 12 each become 12 px. A height of 0 keeps QFont's
  // default size.
  if (d.height != 0) made.setPixelSize(std::abs(d.height));
  // Clamped before the cast, so 50 becomes 100 and 1000 becomes 900; a weight of 0 or below leaves
  // the default weight.
  if (d.weight > 0) made.setWeight(static_cast<QFont::Weight>(std::clamp(d.weight, 100, 900)));
  made.setItalic(d.italic != 0);
  made.setUnderline(d.underline != 0);
  made.setStrikeOut(d.strikeOut != 0);
  if (d.quality == 3) {
    made.setStyleStrategy(QFont::NoAntialias);
  } else if (d.quality == 4 || d.quality == 5) {
    made.setStyleStrategy(QFont::PreferAntialias);
  }
  // Only the high nibble picks a style hint; any value other than the five listed leaves the hint
  // unset.
  switch (d.pitchAndFamily & 0xF0) {
    case 0x10:
      made.setStyleHint(QFont::Serif);
      break;
    case 0x20:
      made.setStyleHint(QFont::SansSerif);
      break;
    case 0x30:
      made.setStyleHint(QFont::TypeWriter);
      break;
    case 0x40:
      made.setStyleHint(QFont::Cursive);
      break;
    case 0x50:
      made.setStyleHint(QFont::Decorative);
      break;
    default:
      break;
  }
  // The low two bits must equal 1 to set fixed pitch; any other value leaves it unchanged.
  if ((d.pitchAndFamily & 0x03) == 1) made.setFixedPitch(true);
  *font = made;
  return true;
}

QString BrowseForFolder(QWidget *owner, const QString &title, const QString &initial) {
  return QFileDialog::getExistingDirectory(owner, title, initial, QFileDialog::ShowDirsOnly);
}

QSystemTrayIcon *AddTrayIcon(QWidget *window, const QIcon &icon, const QString &tip) {
  if (window == nullptr || !QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
  // Any icon this window already has is removed first, so repeated calls replace the icon instead
  // of stacking new ones.
  DeleteTrayIcon(window);
  // Parented to the window, so it is destroyed together with the window.
  auto *tray = new QSystemTrayIcon(icon, window);
  tray->setObjectName(QLatin1String(kTrayIconName));
  tray->setToolTip(TrayTipText(tip));
  tray->show();
  return tray;
}

QString TrayTipText(const QString &tip) {
  return tip.left(kTipLimit);
}

bool DeleteTrayIcon(QWidget *window) {
  if (window == nullptr) return false;
  auto *tray = window->findChild<QSystemTrayIcon *>(QLatin1String(kTrayIconName),
                                                    Qt::FindDirectChildrenOnly);
  if (tray == nullptr) return false;
  tray->hide();
  delete tray;
  return true;
}

}  // namespace qz
