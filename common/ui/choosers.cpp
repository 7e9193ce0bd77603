/*
 * Routes folder, file and color choices through a swappable ChooserService. The built-in one opens
 * Qt dialogs. SetChooserService can put another in its place, such as RecordingChooser, which logs
 * each request and answers from queued paths and colors. Callers reach whichever is current
 * through GetChooserService.
 */
#include "common/ui/choosers.h"

#include "common/ui/window_services.h"

#include <QColor>
#include <QColorDialog>
#include <QFileDialog>

namespace qz {
namespace {

class QtChoosers : public ChooserService {
 public:
  QString ChooseFolder(QWidget *owner, const QString &title, const QString &initial) override {
    return BrowseForFolder(owner, title, initial);
  }
  QString ChooseOpenFile(QWidget *owner, const QString &title, const QString &initial,
                         const QString &filter) override {
    return QFileDialog::getOpenFileName(owner, title, initial, filter);
  }
  QString ChooseSaveFile(QWidget *owner, const QString &title, const QString &initial,
                         const QString &filter) override {
    // DontConfirmOverwrite keeps the dialog from asking about an existing file, so any such
    // confirmation is up to the caller.
    return QFileDialog::getSaveFileName(owner, title, initial, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
  }
  bool ChooseColor(QWidget *owner, std::uint32_t &color) override {
    // The packed color holds red in the low byte, green in bits 8-15 and blue in bits 16-23:
    // 0x00FF8000 gives red 0x00, green 0x80, blue 0xFF.
    const QColor initial(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
    const QColor chosen = QColorDialog::getColor(initial, owner);
    // A cancelled dialog gives an invalid color, and `color` is then left as it was.
    if (!chosen.isValid()) return false;
    color = static_cast<std::uint32_t>(chosen.red()) |
            (static_cast<std::uint32_t>(chosen.green()) << 8) |
            (static_cast<std::uint32_t>(chosen.blue()) << 16);
    return true;
  }
};

QtChoosers g_qtChoosers;
ChooserService *g_choosers = &g_qtChoosers;

}  // namespace

ChooserService *SetChooserService(ChooserService *service) {
  ChooserService *previous = g_choosers;
  // Passing nullptr puts the Qt dialogs back.
  g_choosers = service ? service : &g_qtChoosers;
  // Gives back the replaced service, or nullptr when it was the built-in one, so passing the
  // result back restores whatever was in place.
  return previous == &g_qtChoosers ? nullptr : previous;
}

ChooserService &GetChooserService() {
  return *g_choosers;
}

// Logs the request, then hands out queued paths first-in first-out; with none left it answers an
// empty string, as a cancelled dialog does.
QString RecordingChooser::Next(char kind, const QString &title, const QString &initial) {
  requests.push_back({kind, title, initial});
  if (paths.empty()) return {};
  QString path = paths.front();
  paths.erase(paths.begin());
  return path;
}

QString RecordingChooser::ChooseFolder(QWidget *, const QString &title, const QString &initial) {
  return Next('d', title, initial);
}

QString RecordingChooser::ChooseOpenFile(QWidget *, const QString &title, const QString &initial,
                                         const QString &) {
  return Next('o', title, initial);
}

QString RecordingChooser::ChooseSaveFile(QWidget *, const QString &title, const QString &initial,
                                         const QString &) {
  return Next('s', title, initial);
}

// Logged as 'c' with empty title and initial; with no queued colors `color` stays unchanged.
bool RecordingChooser::ChooseColor(QWidget *, std::uint32_t &color) {
  requests.push_back({'c', {}, {}});
  if (colors.empty()) return false;
  color = colors.front();
  colors.erase(colors.begin());
  return true;
}

}  // namespace qz
