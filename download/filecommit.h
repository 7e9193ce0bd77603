#pragma once
// The file side of the stand-in data-file writers: a file written under a temporary name that
// takes its own name only when the writer closes a complete file.

#include <QSaveFile>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace qz {

class PendingDataFile {
 public:
  // Opens a temporary file beside the ANSI path; false when the path does not convert or the
  // file cannot be created.
  bool Open(const char *ansiPath);
  bool Open(const QString &path);
  bool IsOpen() const { return file_ != nullptr; }
  // Appends bytes; false (and the file marked failed) on a write error or when not open.
  bool Append(const std::vector<std::uint8_t> &bytes);
  void MarkFailed() { failed_ = true; }
  // Renames the temporary file to the path when `complete` and nothing failed, else removes it.
  void Close(bool complete);

 private:
  std::unique_ptr<QSaveFile> file_;
  bool failed_ = false;
};

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const QString &path, std::vector<std::uint8_t> &out, QString *error);

}  // namespace qz
