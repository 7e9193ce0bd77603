#include "common/msgbox.h"
#include "common/ui/msgbox_qt.h"
#include "common/ui/window_services.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <gtest/gtest.h>

namespace qz {
namespace {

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
  QTimer::singleShot(0, [&seen, answer] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.buttons = box->standardButtons();
    seen.defaultButton = box->standardButton(box->defaultButton());
    seen.modal = box->windowModality() == Qt::ApplicationModal;
    box->button(answer)->click();
  });
}

TEST(QtMessageBox, ShowsTheProductTitleTextIconAndButtons) {
  QWidget owner;
  QtMessageBoxService service(&owner);
  ScopedMessageBoxService installed(&service);

  SeenBox seen;
  AnswerNextBox(seen, QMessageBox::Ok);
  ShowStatusMsg(-5, StrId::kNoBaseUnit);
  EXPECT_EQ(seen.title, QStringLiteral("QZ-800C for Windows"));
  EXPECT_EQ(seen.text, QStringLiteral("親機が接続されていません。  (status : -5)"));
  EXPECT_EQ(seen.icon, QMessageBox::Warning);
  EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_TRUE(seen.modal);

  AnswerNextBox(seen, QMessageBox::No);
  EXPECT_EQ(ShowMessageBox(QStringLiteral("消去しますか？"), MsgButtons::kYesNo, MsgIcon::kQuestion,
                           MsgResult::kNo),
            MsgResult::kNo);
  EXPECT_EQ(seen.icon, QMessageBox::Question);
  EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(seen.defaultButton, QMessageBox::No);

  AnswerNextBox(seen, QMessageBox::Yes);
  EXPECT_EQ(ShowMessageBox(QStringLiteral("q"), MsgButtons::kYesNo, MsgIcon::kQuestion),
            MsgResult::kYes);
  EXPECT_EQ(seen.defaultButton, QMessageBox::Yes);
}

TEST(CreateFontFromLogFont, TakesEveryField) {
  QFont font;
  EXPECT_FALSE(CreateFontFromLogFont(nullptr, &font));
  LogFont description;
  EXPECT_FALSE(CreateFontFromLogFont(&description, nullptr));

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
  EXPECT_EQ(FocusEditSelectAll(nullptr), 0);
  QLineEdit edit(QStringLiteral("65536"));
  EXPECT_EQ(FocusEditSelectAll(&edit), 1);
  EXPECT_EQ(edit.selectedText(), QStringLiteral("65536"));
}

// The cut of the tip, also where the platform has no notification area (as under CI).
TEST(TrayIcon, TipIsCutTo127Characters) {
  EXPECT_EQ(TrayTipText(QString()), QString());
  EXPECT_EQ(TrayTipText(QString(127, QLatin1Char('x'))), QString(127, QLatin1Char('x')));
  EXPECT_EQ(TrayTipText(QString(128, QLatin1Char('x'))), QString(127, QLatin1Char('x')));
  const QString japanese = QString(200, QChar(0x8B66));
  EXPECT_EQ(TrayTipText(japanese), QString(127, QChar(0x8B66)));
}

TEST(TrayIcon, AddAndDelete) {
  QWidget window;
  EXPECT_FALSE(DeleteTrayIcon(&window));
  EXPECT_EQ(AddTrayIcon(nullptr, QIcon(), QString()), nullptr);
  QSystemTrayIcon *tray = AddTrayIcon(&window, QIcon(), QString(200, QLatin1Char('x')));
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    EXPECT_EQ(tray, nullptr);
    return;
  }
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->toolTip().size(), 127);
  EXPECT_TRUE(DeleteTrayIcon(&window));
  EXPECT_FALSE(DeleteTrayIcon(&window));
}

TEST(WindowServices, DesktopSize) {
  EXPECT_FALSE(DesktopSize().isEmpty());
}

}  // namespace
}  // namespace qz
