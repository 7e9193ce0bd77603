// A test fixture with a temporary home folder and profile.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qz::testing {

// Points the documents folder and the profile store at a fresh temporary home for each test.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    savedHome_ = qgetenv("HOME");
    savedConfig_ = qgetenv("XDG_CONFIG_HOME");
    home_ = tmp_.path() + QStringLiteral("/home");
    ASSERT_TRUE(QDir().mkpath(home_));
    SetHome(home_);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, ProfileDir());
  }

  void TearDown() override {
    qputenv("HOME", savedHome_);
    if (savedConfig_.isEmpty()) {
      qunsetenv("XDG_CONFIG_HOME");
    } else {
      qputenv("XDG_CONFIG_HOME", savedConfig_);
    }
  }

  void SetHome(const QString &home) {
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toLocal8Bit());
  }

  QString ProfileDir() const { return tmp_.path() + QStringLiteral("/profile"); }
  QString Home() const { return home_; }
  QString Documents() const { return home_ + QStringLiteral("/Documents"); }
  QString Product() const {
    return Documents() + QStringLiteral("/Quorvel Corp/QZ-800C for Windows");
  }
  QString Tmp() const { return tmp_.path(); }

 private:
  QTemporaryDir tmp_;
  QString home_;
  QByteArray savedHome_;
  QByteArray savedConfig_;
};

}  // namespace qz::testing
