// The write layer's writes are on the disk when they are done: what a power cut right after a
// write returned leaves (tests/common/crash_recorder.h) holds the write; a folder that cannot be
// synced after a rename is said and the write not reported done; the NUL bytes a power cut
// leaves at the end of an appended file are cut before anything is appended, and said once.

#include "common/datawriter.h"
#include "common/folders.h"
#include "common/notice.h"
#include "common/privatefolder.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "tests/common/crash_recorder.h"
#include "tests/common/file_helpers.h"
#include "tests/common/home_fixture.h"
#include "tests/common/qstring_print.h"
#include "tests/common/wait_until.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace qz::durable_test {
namespace {

using test::Read;
using test::Write;

class DurableWrites : public testing::TempHome {
 protected:
  QString Folder() const { return Tmp() + QStringLiteral("/data"); }
  QString Record() const { return Tmp() + QStringLiteral("/record"); }
  // Records the write layer while `write` runs, then applies the power cut right after it.
  test::PowerCut CutAfter(const std::function<bool()> &write, test::LostAppend how) {
    QDir(Record()).removeRecursively();
    bool written = false;
    {
      auto recorder = std::make_shared<test::CrashRecorder>(Record());
      WriteFaults faults;
      faults.at = [recorder](const char *point, const QString &path) { recorder->At(point, path); };
      ScopedWriteFaults scope(std::move(faults));
      written = write();
    }
    EXPECT_TRUE(written);
    return test::ApplyPowerCut(test::ReadCrashEvents(Record()), how);
  }
};

// Each write the program acts on, new file and old: once it returned true, a power cut leaves
// its content, whichever way the file system loses what was not synced.
TEST_F(DurableWrites, AWriteThatReturnedIsThereAfterAPowerCut) {
  ASSERT_TRUE(QDir().mkpath(Folder()));
  const QString file = Folder() + QStringLiteral("/file.txt");
  struct Case {
    const char *name;
    QByteArray before;  // "<none>": no file
    std::function<bool()> write;
    QByteArray after;
  };
  const QString work = Folder() + QStringLiteral("/work");
  const std::vector<Case> cases = {
      {"whole file, new", "<none>", [&] { return WriteFileChecked(file, QByteArray("new\r\n")); },
       "new\r\n"},
      {"whole file, replaced", "old\r\n",
       [&] { return WriteFileChecked(file, QByteArray("new\r\n")); }, "new\r\n"},
      {"private folder's file", "<none>",
       [&] {
         const PrivateFolder folder = PrivateFolder::Open(work);
         return folder.IsOpen() && folder.WriteFile(QStringLiteral("file.txt"), "new\r\n");
       },
       "new\r\n"},
      {"synced append, new file", "<none>",
       [&] {
         return AppendFileChecked(file, "line\r\n", AppendLine::kOnLineStart, AppendSync::kData);
       },
       "line\r\n"},
      {"synced append", "old\r\n",
       [&] {
         return AppendFileChecked(file, "line\r\n", AppendLine::kOnLineStart, AppendSync::kData);
       },
       "old\r\nline\r\n"},
      {"appends synced after", "old\r\n",
       [&] {
         return AppendFileChecked(file, "a\r\n") && AppendFileChecked(file, "b\r\n") &&
                SyncAppended(file, false);
       },
       "old\r\na\r\nb\r\n"},
      {"appends that made the file, synced after", "<none>",
       [&] { return AppendFileChecked(file, "a\r\n") && SyncAppended(file, true); }, "a\r\n"},
  };
  for (const Case &c : cases) {
    for (const test::LostAppend how : {test::LostAppend::kCut, test::LostAppend::kNulFilled}) {
      SCOPED_TRACE(std::string(c.name) + (how == test::LostAppend::kCut ? ", cut" : ", NUL"));
      QDir(Folder()).removeRecursively();
      ASSERT_TRUE(QDir().mkpath(Folder()));
      const QString target = std::string(c.name) == "private folder's file"
                                 ? work + QStringLiteral("/file.txt")
                                 : file;
      if (c.before != "<none>") Write(target, c.before);
      const test::PowerCut cut = CutAfter(c.write, how);
      EXPECT_TRUE(cut.undone.isEmpty() && cut.lost.isEmpty())
          << cut.undone.join(QLatin1Char(' ')).toStdString() << " / "
          << cut.lost.join(QLatin1Char(' ')).toStdString();
      EXPECT_EQ(Read(target), c.after);
    }
  }
}

// Without a sync, a power cut takes the write away: the model the test above relies on.
TEST_F(DurableWrites, AWriteNotSyncedIsLostAtAPowerCut) {
  ASSERT_TRUE(QDir().mkpath(Folder()));
  const QString file = Folder() + QStringLiteral("/file.txt");
  Write(file, "old\r\n");
  CutAfter([&] { return AppendFileChecked(file, "line\r\n"); }, test::LostAppend::kCut);
  EXPECT_EQ(Read(file), "old\r\n");
  CutAfter([&] { return AppendFileChecked(file, "line\r\n"); }, test::LostAppend::kNulFilled);
  EXPECT_EQ(Read(file), QByteArray("old\r\n") + QByteArray(6, '\0'));
}

// A folder that cannot be synced after the rename: the write is not reported done, the file has
// its new content (it is not written again), the message window says that it may be lost at a
// power cut (not that the old file was kept), and nothing is left beside it.
TEST_F(DurableWrites, AFolderThatCannotBeSyncedIsSaidAndTheWriteNotDone) {
  ASSERT_TRUE(QDir().mkpath(Folder()));
  const QString file = Folder() + QStringLiteral("/file.txt");
  Write(file, "old\r\n");
  RecordingNoticeSink sink;
  ScopedNoticeSink notices(&sink);
  {
    WriteFaults faults;
    faults.failSync = [](const char *sync, const QString &) {
      return std::string(sync) == "folder-sync";
    };
    ScopedWriteFaults scope(std::move(faults));
    SafeFile out(file);
    ASSERT_TRUE(out.Open());
    ASSERT_TRUE(out.Write(QByteArray("new\r\n")));
    EXPECT_FALSE(out.Commit());
    EXPECT_TRUE(out.Renamed());
    ReportSaveFailure(file);
  }
  EXPECT_EQ(Read(file), "new\r\n");
  EXPECT_EQ(QDir(Folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"file.txt"});
  ASSERT_EQ(sink.texts.size(), 1u);
  EXPECT_EQ(sink.texts[0], FillResText(StrId::kWriteNotSynced, {QDir::toNativeSeparators(file)}));
  // Synced the next time: done, and a failure then is the usual one again.
  EXPECT_TRUE(WriteFileChecked(file, QByteArray("newer\r\n")));
  sink.texts.clear();
  ReportSaveFailure(file);
  EXPECT_EQ(sink.texts, std::vector<QString>{test::SaveFailedText(file)});
}

// A synced append whose data cannot be synced: false, and the bytes stay (once).
TEST_F(DurableWrites, AnAppendThatCannotBeSyncedIsNotDoneAndNotUndone) {
  ASSERT_TRUE(QDir().mkpath(Folder()));
  const QString file = Folder() + QStringLiteral("/file.txt");
  Write(file, "old\r\n");
  WriteFaults faults;
  faults.failSync = [](const char *sync, const QString &) {
    return std::string(sync) == "data-sync";
  };
  ScopedWriteFaults scope(std::move(faults));
  EXPECT_FALSE(AppendFileChecked(file, "line\r\n", AppendLine::kOnLineStart, AppendSync::kData));
  EXPECT_EQ(Read(file), "old\r\nline\r\n");
}

// NUL bytes at the end of a text copy or a CSV file are cut before the next line goes in, where
// the last whole line ended, and said once for the file.
TEST_F(DurableWrites, ANulTailIsCutBeforeTheNextAppendAndSaidOnce) {
  ASSERT_TRUE(QDir().mkpath(Folder()));
  RecordingNoticeSink sink;
  ScopedNoticeSink notices(&sink);
  const QString text = Folder() + QStringLiteral("/log_warning_2026_04(Apr).txt");
  Write(text, QByteArray("one\r\n") + QByteArray(5000, '\0'));
  ASSERT_TRUE(AppendFileChecked(text, "two\r\n", AppendLine::kOnLineStart, AppendSync::kData));
  EXPECT_EQ(Read(text), "one\r\ntwo\r\n");
  const QString said =
      FillResText(StrId::kNulTailCut, {QStringLiteral("5000"), QDir::toNativeSeparators(text)});
  EXPECT_EQ(sink.texts, std::vector<QString>{said});
  // Said once: a new NUL run in the same file is cut without another word.
  QFile more(text);
  ASSERT_TRUE(more.open(QIODevice::Append));
  more.write(QByteArray(7, '\0'));
  more.close();
  ASSERT_TRUE(AppendFileChecked(text, "three\r\n"));
  EXPECT_EQ(Read(text), "one\r\ntwo\r\nthree\r\n");
  EXPECT_EQ(sink.texts.size(), 1u);

  // A CSV file whose every byte is NUL gets its header again.
  const QString csv = Folder() + QStringLiteral("/20260401090000_GrpA.csv");
  Write(csv, QByteArray(300, '\0'));
  ASSERT_TRUE(AppendRowsChecked(csv, "DateTime,@date(),A,\r\n\r\n,,C,\r\n", "DateTime,",
                                "2026-04-01 09:00:00,46113.375,25.0,\r\n"));
  EXPECT_EQ(Read(csv),
            "DateTime,@date(),A,\r\n\r\n,,C,\r\n2026-04-01 09:00:00,46113.375,25.0,\r\n");

  // Cut on its own (as the start does): a file without NUL bytes is left as it is.
  Write(text, QByteArray("one\r\ntw") + QByteArray(3, '\0'));
  EXPECT_EQ(CutNulTail(text), 3);
  EXPECT_EQ(Read(text), "one\r\ntw");
  EXPECT_EQ(CutNulTail(text), 0);
  EXPECT_EQ(Read(text), "one\r\ntw");
  EXPECT_EQ(CutNulTail(Folder() + QStringLiteral("/missing.txt")), -1);
}

// The files a start looks at for NUL tails: the newest text copy of each log and the newest CSV
// file of each group, by their names alone.
TEST_F(DurableWrites, TheStartLooksAtTheFilesAppendedLast) {
  const QString text = Folder() + QStringLiteral("/text");
  const QString csv = Folder() + QStringLiteral("/csv");
  for (const char *name : {"log_warning_2026_03(Mar).txt", "log_warning_2026_04(Apr).txt",
                           "log_autodl_2025_12(Dec).txt", "notes.txt"})
    Write(text + QLatin1Char('/') + QLatin1String(name), "x\r\n");
  for (const char *name : {"20260331235959_GrpA.csv", "20260401000001_GrpA.csv",
                           "20260101000000_GrpB_1.csv", "list.csv"})
    Write(csv + QLatin1Char('/') + QLatin1String(name), "x\r\n");
  QStringList files = FilesAppendedLast(text, csv);
  files.sort();
  EXPECT_EQ(files, (QStringList{csv + QStringLiteral("/20260101000000_GrpB_1.csv"),
                                csv + QStringLiteral("/20260401000001_GrpA.csv"),
                                text + QStringLiteral("/log_autodl_2025_12(Dec).txt"),
                                text + QStringLiteral("/log_warning_2026_04(Apr).txt")}));
}

// At the start, on the data-folder writer: the NUL runs of those files are cut before the
// writes handed over after it, each said once.
TEST_F(DurableWrites, TheStartCutsNulTailsOnTheWriterBeforeItsAppends) {
  ProfileWriteString(QLatin1String(kProfileSettings), QLatin1String(kProfileRootPath),
                     Tmp() + QStringLiteral("/root"));
  CreateDataFolders();
  RecordingNoticeSink sink;
  ScopedNoticeSink notices(&sink);
  const QString csv = ReadProfileCsvFolder() + QStringLiteral("/20260401090000_GrpA.csv");
  const QString text = GetAutoLogTextFolder() + QStringLiteral("/log_autodl_2026_04(Apr).txt");
  Write(csv, QByteArray("DateTime,@date(),A,\r\n\r\n,,C,\r\nrow\r\n") + QByteArray(86, '\0'));
  Write(text, QByteArray("\"line\"\r\n") + QByteArray(156, '\0'));
  DataWriter writer;
  ScopedDataWriter scope(&writer);
  CutNulTailsAtStart();
  ASSERT_TRUE(writer.Flush(30000));
  EXPECT_EQ(Read(csv), "DateTime,@date(),A,\r\n\r\n,,C,\r\nrow\r\n");
  EXPECT_EQ(Read(text), "\"line\"\r\n");
  // Said from the writer's thread through the main thread's events.
  EXPECT_TRUE(test::WaitUntil([&] { return sink.texts.size() == 2; }, std::chrono::seconds(10),
                              test::kTestClockStands));
}

}  // namespace
}  // namespace qz::durable_test
