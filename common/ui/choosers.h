// Folder, file and colour choosers, replaceable by tests.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

class QWidget;

namespace qz {

// The choosers that dialogs open. An empty text (or false) means cancelled.
class ChooserService {
 public:
  virtual ~ChooserService() = default;
  virtual QString ChooseFolder(QWidget *owner, const QString &title, const QString &initial) = 0;
  virtual QString ChooseOpenFile(QWidget *owner, const QString &title, const QString &initial,
                                 const QString &filter) = 0;
  virtual QString ChooseSaveFile(QWidget *owner, const QString &title, const QString &initial,
                                 const QString &filter) = 0;
  // `color` is a 0x00BBGGRR value; it is replaced by the chosen one when true is returned.
  virtual bool ChooseColor(QWidget *owner, std::uint32_t &color) = 0;
};

// Installs `service` (not owned; null restores the real choosers) and returns the one before.
ChooserService *SetChooserService(ChooserService *service);
ChooserService &GetChooserService();

// Answers from queued results and keeps every request. An empty queue answers "cancelled".
class RecordingChooser : public ChooserService {
 public:
  struct Request {
    char kind = 0;  // 'd' folder, 'o' open file, 's' save file, 'c' colour
    QString title;
    QString initial;
  };
  QString ChooseFolder(QWidget *owner, const QString &title, const QString &initial) override;
  QString ChooseOpenFile(QWidget *owner, const QString &title, const QString &initial,
                         const QString &filter) override;
  QString ChooseSaveFile(QWidget *owner, const QString &title, const QString &initial,
                         const QString &filter) override;
  bool ChooseColor(QWidget *owner, std::uint32_t &color) override;

  std::vector<Request> requests;
  std::vector<QString> paths;         // taken from the front by the folder and file choosers
  std::vector<std::uint32_t> colors;  // taken from the front by the colour chooser

 private:
  QString Next(char kind, const QString &title, const QString &initial);
};

// Installs a chooser service for the lifetime of this object.
class ScopedChooserService {
 public:
  explicit ScopedChooserService(ChooserService *service) : previous_(SetChooserService(service)) {}
  ~ScopedChooserService() { SetChooserService(previous_); }
  ScopedChooserService(const ScopedChooserService &) = delete;
  ScopedChooserService &operator=(const ScopedChooserService &) = delete;

 private:
  ChooserService *previous_;
};

}  // namespace qz
