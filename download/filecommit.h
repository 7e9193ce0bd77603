#pragma once
// The file side of the stand-in data-file writers: a file written under a temporary name that
// takes its own name only when the writer closes a complete file, and the frame the logger and
// scaled formats share.

#include <QString>

#include "common/safefile.h"

#include "download/binio.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qz {

class PendingDataFile {
 public:
  // Opens a temporary file beside the path (as the file system names it: UTF-8); false when
  // the file cannot be created.
  bool Open(const char *path);
  bool Open(const QString &path);
  bool IsOpen() const { return file_ != nullptr; }
  // Appends bytes; false (and the file marked failed) on a write error or when not open.
  bool Append(const std::vector<std::uint8_t> &bytes);
  void MarkFailed() { failed_ = true; }
  // Renames the temporary file to the path when `complete` and nothing failed, else removes it.
  // True when the file now stands under its name.
  bool Close(bool complete);

 private:
  std::unique_ptr<SafeFile> file_;
  bool failed_ = false;
};

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const QString &path, std::vector<std::uint8_t> &out, QString *error);

// The frame of the logger and scaled formats: the magic, the format id and its version, the
// registered channel numbers, then one size-prefixed block per registered channel.
class ChannelFileWriter {
 public:
  ChannelFileWriter(unsigned formatId, unsigned version) : formatId_(formatId), version_(version) {}
  ~ChannelFileWriter() { file_.Close(false); }

  bool Open(const char *path) { return file_.Open(path); }
  void StartHeader() { registered_.clear(); }
  void Register(int number) { registered_.push_back(number); }
  // 1 when written; 0 (and the file marked failed) when not open, written already or without a
  // registered channel.
  int SaveHeader();
  bool HeaderSaved() const { return headerSaved_; }
  // Appends one channel block; 0 on failure.
  int SaveBlock(const std::vector<std::uint8_t> &body);
  void MarkFailed() { file_.MarkFailed(); }
  // Keeps the file when the header and every registered channel were saved, else removes it.
  // True when the file now stands under its name.
  bool Close();

 private:
  unsigned formatId_;
  unsigned version_;
  PendingDataFile file_;
  std::vector<int> registered_;
  bool headerSaved_ = false;
  int channelsSaved_ = 0;
};

// Reads one channel block into the caller's channel; returns null, or why the block is malformed.
using ChannelBlockReader = std::function<const char *(binio::Reader &block)>;

// Reads the frame of `path` written as `formatId` ("logger-format" or "scaled-format" in
// `formatName`) at `version`: `versionOut` and `registered` get the file's values and each channel
// block goes to `readBlock`. False, with the reason in `error`, on any fault of the frame, a
// malformed block or a block count other than the registered channels'.
bool ReadChannelFile(const QString &path, unsigned formatId, unsigned version,
                     const char *formatName, unsigned &versionOut, std::vector<int> &registered,
                     const ChannelBlockReader &readBlock, QString *error);

// The end of every channel block: the reading count and the 16-bit readings; null, or why the
// block is malformed (too short, or bytes left after the readings).
const char *ReadBlockReadings(binio::Reader &block, std::vector<std::uint16_t> &raw);

}  // namespace qz
