/*
 * Tests the Qt message boxes and window helpers. Each box test installs a QtMessageBoxService for
 * its scope and queues a zero-delay timer before the blocking call; the timer runs inside the
 * box's modal loop, reads the active modal box and clicks an answer so the call returns. A long
 * message is checked to fit its box and the screen at ratio 1, and again in a second run on a
 * screen scaled to 200 %. Line wrapping, fonts from LogFont fields, select-all, the tray tip's cut
 * to 127 characters and the desktop size are checked directly.
 */
#include "common/msgbox.h"
#include "common/ui/msgbox_qt.h"
#include "common/ui/window_services.h"
#include "tests/common/scaled_screen_run.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <gtest/gtest.h>

namespace qz {
namespace {

// Filled by AnswerNextBox's callback; the defaults stand for a box that was never seen.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
  bool modal = false;
};

// Answers the next message box with `answer` and notes what it showed.
void AnswerNextBox(SeenBox &seen, QMessageBox::StandardButton answer) {
  // The zero-delay timer only fires once the box's modal loop runs, so AnswerNextBox must be
  // called before the showing call. `seen` is captured by reference and must outlive the box.
  QTimer::singleShot(0, [&seen, answer] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.buttons = box->standardButtons();
    // Maps the default push button back to its StandardButton, so an unset default reads as
    // NoButton.
    seen.defaultButton = box->standardButton(box->defaultButton());
    // Only application modality counts; a window-modal box leaves this false.
    seen.modal = box->windowModality() == Qt::ApplicationModal;
    // Clicking the answer ends the modal loop, so the showing call returns that button's result.
    box->button(answer)->click();
  });
}

TEST(QtMessageBox, ShowsTheProductTitleTextIconAndButtons) {
  QWidget owner;
  // The box's owner widget and the service live on the stack; the scoped install routes
  // ShowStatusMsg and ShowMessageBox to this service until the test ends.
  QtMessageBoxService service(&owner);
  ScopedMessageBoxService installed(&service);

  SeenBox seen;
  AnswerNextBox(seen, QMessageBox::Ok);
  // The status -5 is appended to the resource text as "(status : -5)".
  ShowStatusMsg(-5, StrId::kNoBaseUnit);
  EXPECT_EQ(seen.title, QStringLiteral("QZ-800C for Windows"));
  EXPECT_EQ(seen.text, QStringLiteral("親機が接続されていません。  (status : -5)"));
  EXPECT_EQ(seen.icon, QMessageBox::Warning);
  EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_TRUE(seen.modal);

  AnswerNextBox(seen, QMessageBox::No);
  // The explicit default of kNo makes No the box's default button; answering No returns kNo.
  EXPECT_EQ(ShowMessageBox(QStringLiteral("消去しますか？"), MsgButtons::kYesNo, MsgIcon::kQuestion,
                           MsgResult::kNo),
            MsgResult::kNo);
  EXPECT_EQ(seen.icon, QMessageBox::Question);
  EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(seen.defaultButton, QMessageBox::No);

  AnswerNextBox(seen, QMessageBox::Yes);
  // Without a default result, the default button of a Yes/No box is Yes (checked below).
  EXPECT_EQ(ShowMessageBox(QStringLiteral("q"), MsgButtons::kYesNo, MsgIcon::kQuestion),
            MsgResult::kYes);
  EXPECT_EQ(seen.defaultButton, QMessageBox::Yes);
}

// A message with a path of 300 characters: the box shows all of it within its own width and
// the screen, at the screen's ratio (1 here, 2 in a second run on a screen scaled to 200 %).
void CheckLongPathFits() {
  // 21 + 260 + 11 = 292 characters, hence at least 290.
  const QString path = QStringLiteral("/home/user/Documents/") + QString(260, QLatin1Char('d')) +
                       QStringLiteral("/report.txt");
  ASSERT_GE(path.size(), 290);
  const QString message = QStringLiteral("ファイルの保存に失敗しました。\n") + path;
  QWidget owner;
  QtMessageBoxService service(&owner);
  ScopedMessageBoxService installed(&service);
  bool checked = false;
  QTimer::singleShot(0, [&] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    // Lets the box finish its layout before any geometry is measured.
    QApplication::processEvents();
    // All of the text is there; only line breaks were added.
    EXPECT_EQ(box->text().remove(QLatin1Char('\n')), QString(message).remove(QLatin1Char('\n')));
    QLabel *label = nullptr;
    // The label is the one whose text equals the box's text; if several match, the last one wins.
    for (QLabel *l : box->findChildren<QLabel *>())
      if (l->text() == box->text()) label = l;
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(box->rect().contains(label->geometry()));
    // Each wrapped line must fit the label's content width, measured with the label's own font.
    for (const QString &line : label->text().split(QLatin1Char('\n')))
      EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width())
          << line.toStdString();
    EXPECT_LE(box->width(), box->screen()->availableGeometry().width());
    QDir().mkpath(QStringLiteral(QZ_BINARY_DIR "/screenshots"));
    // The file name carries the device pixel ratio, so the runs at ratio 1 and ratio 2 write
    // separate screenshots.
    EXPECT_TRUE(box->grab().toImage().save(
        QStringLiteral(QZ_BINARY_DIR "/screenshots/MessageBoxLongPath@%1x.png")
            .arg(box->devicePixelRatioF())));
    // Stays false if no modal box ever appeared, which fails the check after the call.
    checked = true;
    box->button(QMessageBox::Ok)->click();
  });
  ShowMessageBox(message, MsgButtons::kOk, MsgIcon::kExclamation);
  EXPECT_TRUE(checked);
}

TEST(QtMessageBoxScaledScreen, ALongPathFitsTheBox) {
  if (!test::OnScaledScreen()) GTEST_SKIP() << "runs on a scaled screen";
  // The scaled run must really be at ratio 2, or the second case would only repeat the first.
  ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
  CheckLongPathFits();
}

TEST(QtMessageBox, ALongPathFitsTheBoxAtRatios1And2) {
  if (test::OnScaledScreen())
    GTEST_SKIP() << "the first run's case, not run again in the second run";
  CheckLongPathFits();
  // Starts the second run, which runs only the QtMessageBoxScaledScreen tests at 200 %.
  test::RunOnScreenScaledTo200Percent(QStringLiteral("QtMessageBoxScaledScreen.*"));
}

TEST(WrapLongLines, BreaksAfterSeparatorsElseWhereTheLineIsFull) {
  const QFontMetrics metrics(QFont(QStringLiteral("DejaVu Sans"), 10));
  // The limit is the width of ten characters in a fixed font, so wrapping does not depend on the
  // default font.
  const int limit = metrics.horizontalAdvance(QStringLiteral("abcdefghij"));
  // Lines already within the limit come back unchanged, existing line breaks included.
  EXPECT_EQ(WrapLongLines(QStringLiteral("short\nabc"), metrics, limit),
            QStringLiteral("short\nabc"));
  const QString path = QStringLiteral("/aaaa/bbbb/cccc/dddd/eeee");
  const QStringList lines = WrapLongLines(path, metrics, limit).split(QLatin1Char('\n'));
  ASSERT_GE(lines.size(), 2);
  for (qsizetype i = 0; i < lines.size(); ++i) {
    EXPECT_LE(metrics.horizontalAdvance(lines[i]), limit) << lines[i].toStdString();
    if (i + 1 < lines.size()) {
      // Every line but the last ends at a '/', so breaks fall after separators when there are any.
      EXPECT_TRUE(lines[i].endsWith(QLatin1Char('/'))) << lines[i].toStdString();
    }
  }
  // Joining without a separator restores the path: breaks are only added, never replacing
  // characters.
  EXPECT_EQ(lines.join(QString()), path);
  // 45 characters with no separator must break where the line is full, with no empty lines.
  const QString solid = WrapLongLines(QString(45, QLatin1Char('x')), metrics, limit);
  for (const QString &line : solid.split(QLatin1Char('\n'))) {
    EXPECT_LE(metrics.horizontalAdvance(line), limit);
    EXPECT_FALSE(line.isEmpty());
  }
  EXPECT_EQ(QString(solid).remove(QLatin1Char('\n')), QString(45, QLatin1Char('x')));
  // A character outside the basic plane is never split from its other half.
  const QString emoji = QString(12, QLatin1Char('y')) + QString::fromUtf8("\xF0\x9F\x98\x80") +
                        QString(12, QLatin1Char('y'));
  for (const QString &line : WrapLongLines(emoji, metrics, limit).split(QLatin1Char('\n'))) {
    EXPECT_FALSE(line.front().isLowSurrogate());
    EXPECT_FALSE(line.back().isHighSurrogate());
  }
  // Narrower than one character: one whole character a line.
  const QString smiles = QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x81");
  // With a limit of 1 no character fits, yet each line keeps one whole surrogate pair: left(2) and
  // right(2) are the two pairs.
  EXPECT_EQ(WrapLongLines(smiles, metrics, 1),
            smiles.left(2) + QLatin1Char('\n') + smiles.right(2));
}

TEST(CreateFontFromLogFont, TakesEveryField) {
  QFont font;
  // A null description or a null font gives false.
  EXPECT_FALSE(CreateFontFromLogFont(nullptr, &font));
  LogFont description;
  EXPECT_FALSE(CreateFontFromLogFont(&description, nullptr));

  // Height -18 gives pixel size 18, weight 600 gives DemiBold and pitchAndFamily 48 gives the
  // TypeWriter hint, as checked below.
  description.height = -18;
  description.weight = 600;
  description.italic = 1;
  description.underline = 1;
  description.quality = 5;
  description.pitchAndFamily = 48;
  description.faceName = QStringLiteral("Tahoma");
  ASSERT_TRUE(CreateFontFromLogFont(&description, &font));
  EXPECT_EQ(font.family(), QStringLiteral("Tahoma"));
  EXPECT_EQ(font.pixelSize(), 18);
  EXPECT_EQ(font.weight(), QFont::DemiBold);
  EXPECT_TRUE(font.italic());
  EXPECT_TRUE(font.underline());
  EXPECT_FALSE(font.strikeOut());
  EXPECT_EQ(font.styleHint(), QFont::TypeWriter);
}

TEST(FocusEditSelectAll, SelectsTheWholeText) {
  // Null gives 0; a real edit gives 1 with all of its text selected.
  EXPECT_EQ(FocusEditSelectAll(nullptr), 0);
  QLineEdit edit(QStringLiteral("65536"));
  EXPECT_EQ(FocusEditSelectAll(&edit), 1);
  EXPECT_EQ(edit.selectedText(), QStringLiteral("65536"));
}

// The cut of the tip, also where the platform has no notification area (as under CI).
TEST(TrayIcon, TipIsCutTo127Characters) {
  EXPECT_EQ(TrayTipText(QString()), QString());
  EXPECT_EQ(TrayTipText(QString(127, QLatin1Char('x'))), QString(127, QLatin1Char('x')));
  // The cut counts QChars: 128 become 127, and 200 Japanese characters become 127.
  EXPECT_EQ(TrayTipText(QString(128, QLatin1Char('x'))), QString(127, QLatin1Char('x')));
  const QString japanese = QString(200, QChar(0x8B66));
  EXPECT_EQ(TrayTipText(japanese), QString(127, QChar(0x8B66)));
}

TEST(TrayIcon, AddAndDelete) {
  QWidget window;
  // With no tray icon yet, deleting gives false; a null window gets no icon.
  EXPECT_FALSE(DeleteTrayIcon(&window));
  EXPECT_EQ(AddTrayIcon(nullptr, QIcon(), QString()), nullptr);
  QSystemTrayIcon *tray = AddTrayIcon(&window, QIcon(), QString(200, QLatin1Char('x')));
  // Without a notification area AddTrayIcon returns null and the test ends here.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    EXPECT_EQ(tray, nullptr);
    return;
  }
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->toolTip().size(), 127);
  EXPECT_TRUE(DeleteTrayIcon(&window));
  // The icon is gone after the first delete, so a second delete gives false.
  EXPECT_FALSE(DeleteTrayIcon(&window));
}

TEST(WindowServices, DesktopSize) {
  EXPECT_FALSE(DesktopSize().isEmpty());
}

}  // namespace
}  // namespace qz
