// Reading and writing whole files in tests, and the text a failed save reports.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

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

}  // namespace qz::test
