// A test fixture with a temporary home folder and profile.
#pragma once

#include "tests/common/user_folders.h"

#include <QByteArray>
#include <QDir>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace qz::testing {

// Points the home folder, every XDG folder (tests/common/user_folders.h), the documents folder and
// the profile store at a fresh temporary home for each test.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    saved_ = std::make_unique<test::SavedUserFolders>();
    home_ = tmp_.path() + QStringLiteral("/home");
    ASSERT_TRUE(test::PointUserFoldersInto(home_));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, ProfileDir());
  }

  void TearDown() override { saved_.reset(); }

  // Moves the home, and every folder of the user's with it, to `home` (made where it can be).
  void SetHome(const QString &home) { test::PointUserFoldersInto(home); }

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
  std::unique_ptr<test::SavedUserFolders> saved_;
};

}  // namespace qz::testing
