// Notices for the user (the message window) and the channel-busy notice.
#pragma once

#include "res/strid.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace qz {

// The window that collects notices for the user during the run (created on first use, kept
// until the program ends). The program installs one implementation; tests install a recording
// one.
class NoticeSink {
 public:
  virtual ~NoticeSink() = default;
  virtual void AppendText(const QString &text) = 0;
};

// Installs `sink` (not owned; null removes it) and returns the one installed before.
NoticeSink *SetNoticeSink(NoticeSink *sink);
NoticeSink *GetNoticeSink();

// Installs a sink for the lifetime of this object and restores the previous one afterwards.
class ScopedNoticeSink {
 public:
  explicit ScopedNoticeSink(NoticeSink *sink) : previous_(SetNoticeSink(sink)) {}
  ~ScopedNoticeSink() { SetNoticeSink(previous_); }
  ScopedNoticeSink(const ScopedNoticeSink &) = delete;
  ScopedNoticeSink &operator=(const ScopedNoticeSink &) = delete;

 private:
  NoticeSink *previous_;
};

// Keeps every appended text.
class RecordingNoticeSink : public NoticeSink {
 public:
  void AppendText(const QString &text) override { texts.push_back(text); }

  std::vector<QString> texts;
};

// Appends `text` to the installed sink; without one the text is logged.
void AppendNotice(const QString &text);

// The text of string `textId` with its "%s" and "%d" placeholders filled with `values` in
// order.
QString FillResText(StrId textId, const QStringList &values);

// Why a text file in the ANSI code page cannot store `text` (naming the characters it lacks);
// empty when it can.
QString AnsiRefusalReason(const QString &text);

// True when the string table is the Japanese one: its language marker (string 2142) is
// "JAPANESE" in any case.
bool IsJapaneseUi();
bool IsJapaneseMarker(const QString &marker);

// The result code of a radio exchange that found the channel busy.
constexpr int kChannelBusyCode = 40021;

// In the Japanese user interface and for code 40021 only: appends the "Channel Busy" notice
// (string 2195) naming the group, the unit and the serial to the notice window. The names are
// ANSI texts; a null name means the unit is not known and nothing is shown.
void ShowChannelBusy(const char *groupName, const char *unitName, int code, std::uint32_t serial);

// The text ShowChannelBusy appends.
QString ChannelBusyText(const char *groupName, const char *unitName, std::uint32_t serial);

}  // namespace qz
