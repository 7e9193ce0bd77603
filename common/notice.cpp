/*
 * Hands notices for the user to one installed sink on the main thread, and builds the texts shown
 * there from the string table. AppendNotice posts itself over from other threads, then writes to
 * the sink or, with none, to the log.
 */
#include "common/notice.h"

#include "common/ansitext.h"
#include "common/asciicase.h"
#include "common/jobtools.h"
#include "common/logcat.h"
#include "common/resstring.h"
#include "common/textconv.h"

namespace qz {
namespace {

NoticeSink *g_sink = nullptr;

// A name as the notice shows it: at most 8 characters.
QString NoticeName(const char *name) {
  return name == nullptr ? QString() : AnsiToWideString(name).left(8);
}

}  // namespace

NoticeSink *SetNoticeSink(NoticeSink *sink) {
  NoticeSink *previous = g_sink;
  g_sink = sink;
  return previous;
}

NoticeSink *GetNoticeSink() {
  return g_sink;
}

void AppendNotice(const QString &text) {
  // The message window lives on the main thread; the patrol's thread and others hand it over.
  if (!OnMainThread()) {
    // The text is copied into the task and the call starts again on the main thread, where this
    // check passes.
    PostToMainThread([text] { AppendNotice(text); });
    return;
  }
  if (g_sink != nullptr) {
    g_sink->AppendText(text);
  } else {
    // No message window (a program that is ending, or a helper without one): the text would
    // be lost.
    qCWarning(lcCommon).noquote() << "notice with no message window to show it:" << text;
  }
}

QString FillResText(StrId textId, const QStringList &values) {
  const QString text = LoadResString(textId);
  QString out;
  qsizetype next = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Each "%s" or "%d" takes the next value: "Folder %s: %s" with {"/a", "link"} gives "Folder
    // /a: link". A placeholder past the last value stays as written.
    if (text[i] == u'%' && i + 1 < text.size() && (text[i + 1] == u's' || text[i + 1] == u'd') &&
        next < values.size()) {
      out += values[next++];
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

QString AnsiRefusalReason(const QString &text) {
  const QStringList missing = CharactersMissingFromCodePage(text, kCpAcp);
  if (missing.isEmpty()) return QString();
  return FillResText(StrId::kNotInAnsiCodePage, {missing.join(QLatin1Char(' '))});
}

bool IsJapaneseMarker(const QString &marker) {
  return AsciiEqualsNoCase(marker, u"JAPANESE");
}

bool IsJapaneseUi() {
  return IsJapaneseMarker(LoadResString(StrId::kLanguageMarker));
}

QString ChannelBusyText(const char *groupName, const char *unitName, std::uint32_t serial) {
  // The serial as eight upper-case hexadecimal digits, zero-padded: 255 gives "000000FF".
  const QString serialText = QStringLiteral("%1").arg(serial, 8, 16, QLatin1Char('0')).toUpper();
  return LoadResString(StrId::kChannelBusy) + QStringLiteral("  [") + NoticeName(groupName) +
         QStringLiteral("] - [") + NoticeName(unitName) + QStringLiteral("] (Serial No.") +
         serialText + QStringLiteral(") ");
}

void ShowChannelBusy(const char *groupName, const char *unitName, int code, std::uint32_t serial) {
  // Nothing is shown outside the Japanese string table, for any other code, or when either name is
  // null.
  if (!IsJapaneseUi() || code != kChannelBusyCode || groupName == nullptr || unitName == nullptr) {
    return;
  }
  AppendNotice(ChannelBusyText(groupName, unitName, serial));
}

}  // namespace qz
