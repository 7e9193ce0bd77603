/*
 * Checks the message box helpers through a recording service that each test installs for its own
 * scope, so every request lands in the recorder's list in call order. The tests cover the exact
 * texts that the code, code-and-status and status forms build, along with the caption, buttons and
 * icon of each. They also cover how an answer is taken first from the recorder's queue and then
 * from the default button. The last test checks what a call does when no service is installed, and
 * that scoped installs nest and restore.
 */
#include "common/msgbox.h"

#include "tests/common/log_lines.h"

#include <gtest/gtest.h>

#include <vector>

namespace qz {
namespace {

class MessageBoxTest : public ::testing::Test {
 protected:
  RecordingMessageBox boxes;
  // Declared after the recorder, so it is built after it and destroyed before it, and the
  // installed pointer never outlives its target.
  ScopedMessageBoxService installed{&boxes};
};

TEST_F(MessageBoxTest, CodeAndStatusFormsGiveTheExactTexts) {
  ShowCodeMsg(-3, QStringLiteral("通信に失敗しました。"));
  ShowCodeStatusMsg(-9, 8011,
                    QStringLiteral("子機が親機に載せられていないか、子機との通信ができません。"));
  // Status -5 gets the suffix "  (status : -5)", while status 0 gets no suffix at all; both take
  // the exclamation icon, unlike the code forms above.
  ShowStatusMsg(-5, StrId::kNoBaseUnit);
  ShowStatusMsg(0, StrId::kNoBaseUnit);

  ASSERT_EQ(boxes.shown.size(), 4u);
  EXPECT_EQ(boxes.shown[0].text, QStringLiteral("通信に失敗しました。  (code=-3)"));
  EXPECT_EQ(
      boxes.shown[1].text,
      QStringLiteral(
          "子機が親機に載せられていないか、子機との通信ができません。  (code=-9, status=8011)"));
  EXPECT_EQ(boxes.shown[2].text, QStringLiteral("親機が接続されていません。  (status : -5)"));
  EXPECT_EQ(boxes.shown[3].text, QStringLiteral("親機が接続されていません。"));

  // Every one of these helpers uses the same caption and offers only an OK button.
  for (const MessageBoxRequest &box : boxes.shown) {
    EXPECT_EQ(box.caption, QStringLiteral("QZ-800C for Windows"));
    EXPECT_EQ(box.buttons, MsgButtons::kOk);
  }
  EXPECT_EQ(boxes.shown[0].icon, MsgIcon::kNone);
  EXPECT_EQ(boxes.shown[1].icon, MsgIcon::kNone);
  EXPECT_EQ(boxes.shown[2].icon, MsgIcon::kExclamation);
  EXPECT_EQ(boxes.shown[3].icon, MsgIcon::kExclamation);
}

// The message is not treated as a format string: %1 to %3 survive and the code and status are only
// appended.
TEST_F(MessageBoxTest, PlaceholdersInTheTextStayAsTheyAre) {
  ShowCodeStatusMsg(1, 2, QStringLiteral("%1 %2 %3"));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, QStringLiteral("%1 %2 %3  (code=1, status=2)"));
}

// One queued answer serves the first call; the second call returns its given default No; with the
// queue now empty, the third falls to Yes for a Yes/No box.
TEST_F(MessageBoxTest, AnswersComeFromTheQueueThenFromTheDefaultButton) {
  boxes.answers = {MsgResult::kNo};
  EXPECT_EQ(ShowMessageBox(QStringLiteral("q"), MsgButtons::kYesNo, MsgIcon::kQuestion),
            MsgResult::kNo);
  EXPECT_EQ(
      ShowMessageBox(QStringLiteral("q"), MsgButtons::kYesNo, MsgIcon::kQuestion, MsgResult::kNo),
      MsgResult::kNo);
  EXPECT_EQ(ShowMessageBox(QStringLiteral("q"), MsgButtons::kYesNo, MsgIcon::kQuestion),
            MsgResult::kYes);
  // A default button the box does not have falls back to its first button.
  EXPECT_EQ(ShowMessageBox(QStringLiteral("q"), MsgButtons::kOk, MsgIcon::kNone, MsgResult::kNo),
            MsgResult::kOk);
}

// Installing nullptr in an inner scope hides the outer recorder; leaving that scope brings it
// back, and leaving the outer scope leaves no service at all.
TEST(MessageBox, WithoutAServiceNothingIsShownAndTheDefaultAnswers) {
  RecordingMessageBox outer;
  {
    ScopedMessageBoxService installed(&outer);
    {
      ScopedMessageBoxService none(nullptr);
      test::LogLines log;
      // With no service, the given default is returned and the request is logged as a warning
      // instead of shown.
      EXPECT_EQ(
          ShowMessageBox(QStringLiteral("x"), MsgButtons::kYesNo, MsgIcon::kNone, MsgResult::kNo),
          MsgResult::kNo);
      // Written down instead, with the answer given.
      const std::vector<test::LogLine> lines = log.Taken();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].category, "qz.common");
      EXPECT_EQ(lines[0].type, QtWarningMsg);
      EXPECT_EQ(lines[0].text, "message box with no window to show it (answered No): x");
    }
    ShowMessageBox(StrId::kCommunicating);
  }
  ASSERT_EQ(outer.shown.size(), 1u);
  EXPECT_EQ(outer.shown[0].text, QStringLiteral("現在通信中です。設定、通信等は行えません。"));
  EXPECT_EQ(GetMessageBoxService(), nullptr);
}

}  // namespace
}  // namespace qz
