// The folders of a user's own files as the tests have them: the home folder and every XDG folder
// (configuration, data, cache, state, runtime) inside a temporary home of the test's, so that no
// test reads or writes the files of the user who runs it. The documents folder follows: it is
// <home>/Documents, since Qt looks for another one only in the configuration folder's
// user-dirs.dirs, which a fresh home does not have.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <array>
#include <utility>

namespace qz::test {

// The variables that name the user's own folders.
inline constexpr std::array<const char *, 6> kUserFolderVariables = {
    "HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
    "XDG_CACHE_HOME", "XDG_STATE_HOME",  "XDG_RUNTIME_DIR"};

// Points HOME and every XDG folder into `home` and makes the XDG folders (the runtime folder
// private to the user, as a desktop session makes it). False when one could not be made.
inline bool PointUserFoldersInto(const QString &home) {
  const std::pair<const char *, QString> folders[] = {
      {"XDG_CONFIG_HOME", home + QStringLiteral("/.config")},
      {"XDG_DATA_HOME", home + QStringLiteral("/.local/share")},
      {"XDG_CACHE_HOME", home + QStringLiteral("/.cache")},
      {"XDG_STATE_HOME", home + QStringLiteral("/.local/state")},
      {"XDG_RUNTIME_DIR", home + QStringLiteral("/.run")},
  };
  bool made = QDir().mkpath(home);
  qputenv("HOME", QFile::encodeName(home));
  for (const auto &[name, path] : folders) {
    made = QDir().mkpath(path) && made;
    qputenv(name, QFile::encodeName(path));
  }
  return QFile::setPermissions(home + QStringLiteral("/.run"), QFileDevice::ReadOwner |
                                                                   QFileDevice::WriteOwner |
                                                                   QFileDevice::ExeOwner) &&
         made;
}

// Sets the variables of the user's folders back, on destruction, to what they were when it was
// made.
class SavedUserFolders {
 public:
  SavedUserFolders() {
    for (std::size_t i = 0; i < kUserFolderVariables.size(); ++i) {
      set_[i] = qEnvironmentVariableIsSet(kUserFolderVariables[i]);
      values_[i] = qgetenv(kUserFolderVariables[i]);
    }
  }
  ~SavedUserFolders() {
    for (std::size_t i = 0; i < kUserFolderVariables.size(); ++i) {
      if (set_[i]) {
        qputenv(kUserFolderVariables[i], values_[i]);
      } else {
        qunsetenv(kUserFolderVariables[i]);
      }
    }
  }
  SavedUserFolders(const SavedUserFolders &) = delete;
  SavedUserFolders &operator=(const SavedUserFolders &) = delete;

 private:
  std::array<bool, kUserFolderVariables.size()> set_{};
  std::array<QByteArray, kUserFolderVariables.size()> values_;
};

}  // namespace qz::test
