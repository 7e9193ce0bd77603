// A symbolic link planted under the name of a file the program writes or appends to, as another
// user who shares the folder could plant it: to a file of the user's own, or to one the user has
// not got yet.
#pragma once

#include "common/notice.h"
#include "tests/common/file_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace qz::test {

// What the message window says of a write refused because of a link in the file's place.
inline QString LinkRefusedText(const QString &link) {
  return QStringLiteral(
             "ファイルの場所にシンボリックリンクがあるため、書き込みませんでした。リンク先のファイ"
             "ルには触れていません。リンクを削除してください。\n") +
         QDir::toNativeSeparators(link);
}

// Puts a link at `path` (in place of what is there) to a file of the user's in `victimFolder`,
// one that is there and then one that is not, runs `write` each time and checks: the file
// keeps its bytes and mode, the missing one is not made, the link stays, no temporary file is
// left beside it, and the message window shows the link refused or `report` (each time, or once
// for a writer that says a run of failures once).
inline void ExpectPlantedLinkRefused(const QString &path, const std::function<void()> &write,
                                     const QString &victimFolder, QString report = QString(),
                                     bool reportedEachTime = true) {
  const QString refused = LinkRefusedText(path);
  if (report.isEmpty()) report = refused;
  const auto said = [&](const std::vector<QString> &texts) {
    return std::find(texts.begin(), texts.end(), refused) != texts.end() ||
           std::find(texts.begin(), texts.end(), report) != texts.end();
  };
  ASSERT_TRUE(QDir().mkpath(victimFolder));
  const QString victim = victimFolder + QStringLiteral("/.bashrc");
  const QString notYet = victimFolder + QStringLiteral("/.profile");
  Write(victim, "the user's own\n");
  ASSERT_TRUE(QFile::setPermissions(victim, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
  std::vector<QString> all;
  for (const QString &target : {victim, notYet}) {
    SCOPED_TRACE(target.toStdString());
    if (QFileInfo(path).isDir()) {
      ASSERT_TRUE(QDir(path).removeRecursively());
    } else if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
      ASSERT_TRUE(QFile::remove(path));
    }
    ASSERT_TRUE(QFile::link(target, path));
    RecordingNoticeSink sink;
    {
      ScopedNoticeSink scope(&sink);
      write();
    }
    EXPECT_EQ(Read(victim), "the user's own\n");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(victim).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(QFileInfo::exists(notYet));
    EXPECT_EQ(QFileInfo(path).symLinkTarget(), target);
    if (reportedEachTime) {
      EXPECT_TRUE(said(sink.texts))
          << "reports: "
          << QStringList(sink.texts.begin(), sink.texts.end()).join(" | ").toStdString();
    }
    all.insert(all.end(), sink.texts.begin(), sink.texts.end());
    for (const QString &name : QDir(QFileInfo(path).absolutePath())
                                   .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
      EXPECT_FALSE(IsSafeFileTemporaryName(name)) << name.toStdString();
  }
  EXPECT_TRUE(said(all)) << "reports: "
                         << QStringList(all.begin(), all.end()).join(" | ").toStdString();
  ASSERT_TRUE(QFile::remove(path));
}

}  // namespace qz::test
