/*
 * Checks the notice helpers: how the language marker is read, the channel-busy notice that goes to
 * an installed sink, and the warning that takes its place when no sink is installed. It also
 * checks the communication-busy flag, which raises a message box only on request. Sinks and
 * message box services are recorders installed for each test's scope. The comm-busy flag lives on
 * between calls, so its test sets it back at the end.
 */
#include "common/notice.h"

#include "common/commbusy.h"
#include "common/msgbox.h"
#include "common/resstring.h"
#include "tests/common/log_lines.h"

#include <QStringList>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace qz {
namespace {

// The expected head of every channel-busy notice, with CRLF line breaks; each test appends the two
// names and the serial.
const QString kBusyNotice = QStringLiteral(
    "Channel Busy\r\n (無線周波数CHが混雑しています。\r\n "
    "このメッセージが頻繁に表示されるようなら無線周波数CHを変更して下さい。)\r\n");

TEST(Notice, LanguageMarkerIgnoresCase) {
  struct Case {
    const char *marker;
    bool japanese;
  } cases[] = {{"JAPANESE", true}, {"japanese", true}, {"Japanese", true},
               {"ENGLISH", false}, {"", false},        {"JAPANESE ", false}};
  for (const Case &c : cases) {
    EXPECT_EQ(IsJapaneseMarker(QString::fromLatin1(c.marker)), c.japanese) << c.marker;
  }
  EXPECT_EQ(IsJapaneseUi(), IsJapaneseMarker(LoadResString(StrId::kLanguageMarker)));
  EXPECT_TRUE(IsJapaneseUi());  // the shipped table is the Japanese one
}

TEST(Notice, ChannelBusyAppendsTheNoticeWithNamesAndSerial) {
  RecordingNoticeSink sink;
  ScopedNoticeSink installed(&sink);
  // "倉庫" in the ANSI code page, and a name of the full eight bytes.
  ShowChannelBusy("\x91\x71\x8C\xC9", "ABCDEFGH", 40021, 0xC20007);
  // The serial is written as eight upper-case hex digits, zero padded, so 0xC20007 shows as
  // 00C20007; an empty second name still gets its brackets, "[]".
  ShowChannelBusy("G", "", 40021, 0xABCDEF12);
  ASSERT_EQ(sink.texts.size(), 2u);
  EXPECT_EQ(sink.texts[0],
            kBusyNotice + QStringLiteral("  [倉庫] - [ABCDEFGH] (Serial No.00C20007) "));
  EXPECT_EQ(sink.texts[1], kBusyNotice + QStringLiteral("  [G] - [] (Serial No.ABCDEF12) "));
}

TEST(Notice, ChannelBusyShowsNothingForOtherCodesOrMissingNames) {
  RecordingNoticeSink sink;
  ScopedNoticeSink installed(&sink);
  // Only code 40021 gives a notice; 40020 and 0 do not, and neither does a null first or second
  // name.
  ShowChannelBusy("G", "U", 40020, 1);
  ShowChannelBusy("G", "U", 0, 1);
  ShowChannelBusy(nullptr, "U", 40021, 1);
  ShowChannelBusy("G", nullptr, 40021, 1);
  EXPECT_TRUE(sink.texts.empty());
}

// A notice with no message window to take it (a program that is ending) is not lost: it is a
// warning line of qz.common, written whatever the rules of the information lines.
TEST(Notice, WithoutSinkTheNoticeIsAWarningOfTheCommonLayer) {
  ScopedNoticeSink none(nullptr);
  // The rules are run once empty and once with qz.* info lines off; the warning must appear both
  // times.
  for (const char *rules : {"", "qz.*.info=false"}) {
    SCOPED_TRACE(rules);
    test::ScopedLogRules scope(QString::fromLatin1(rules));
    test::LogLines log;
    ShowChannelBusy("G", "U", 40021, 1);  // must not crash
    EXPECT_EQ(GetNoticeSink(), nullptr);
    const std::vector<test::LogLine> lines = log.Taken();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].category, "qz.common");
    EXPECT_EQ(lines[0].type, QtWarningMsg);
    EXPECT_NE(lines[0].text.find("Channel Busy"), std::string::npos) << lines[0].text;
    EXPECT_NE(lines[0].text.find("[G] - [U]"), std::string::npos) << lines[0].text;
  }
}

// Each busy/show pair is tried; CheckCommBusy returns the busy flag whatever show is, and a box
// appears only when both are true.
TEST(CommBusy, MessageOnlyWhenBusyAndAsked) {
  RecordingMessageBox boxes;
  ScopedMessageBoxService installed(&boxes);
  struct Case {
    bool busy;
    bool show;
    bool shown;
  } cases[] = {
      {false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
  for (const Case &c : cases) {
    // Cleared for each case, so the count checks only the box raised by that case.
    boxes.shown.clear();
    SetCommBusy(c.busy);
    EXPECT_EQ(CheckCommBusy(c.show), c.busy);
    EXPECT_EQ(CommBusy(), c.busy);
    ASSERT_EQ(boxes.shown.size(), c.shown ? 1u : 0u) << c.busy << c.show;
    if (c.shown) {
      EXPECT_EQ(boxes.shown[0].text, QStringLiteral("現在通信中です。設定、通信等は行えません。"));
      EXPECT_EQ(boxes.shown[0].caption, MessageBoxCaption());
      EXPECT_EQ(boxes.shown[0].buttons, MsgButtons::kOk);
    }
  }
  // Sets the shared flag back, so that code run after this test does not find communication busy.
  SetCommBusy(false);
}

}  // namespace
}  // namespace qz
