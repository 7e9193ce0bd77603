// Reading and writing whole files in tests, the text a failed save reports, and a save on a
// full disk.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "common/notice.h"
#include "common/safefile.h"

namespace qz::test {

// The file's bytes; "<missing>" when it cannot be read.
inline QByteArray Read(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Writes the file whole, creating its folder.
inline void Write(const QString &path, const QByteArray &bytes) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// What the message window shows for a save of `path` that failed.
inline QString SaveFailedText(const QString &path) {
  return QStringLiteral("ファイルの保存に失敗しました。元のファイルはそのまま残っています。\n") +
         QDir::toNativeSeparators(path);
}

// Runs write with every write failing as on a full disk, and checks that the file at path keeps
// its bytes, that report was shown, and that nothing half-written stays beside the file.
inline void ExpectFullDiskKeepsTheFile(const QString &path, const std::function<void()> &write,
                                       const QString &report) {
  const QByteArray old = Read(path);
  ASSERT_NE(old, "<missing>");
  RecordingNoticeSink sink;
  {
    ScopedNoticeSink scope(&sink);
    ScopedWriteFaults full({4, {}});
    write();
  }
  EXPECT_EQ(Read(path), old);
  EXPECT_TRUE(std::find(sink.texts.begin(), sink.texts.end(), report) != sink.texts.end())
      << "reports: " << QStringList(sink.texts.begin(), sink.texts.end()).join(" | ").toStdString();
  for (const QString &name : QDir(QFileInfo(path).absolutePath())
                                 .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
    EXPECT_FALSE(IsSafeFileTemporaryName(name)) << name.toStdString();
}

}  // namespace qz::test
