#include "common/ui/msgbox_qt.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include <algorithm>

namespace qz {
namespace {

QMessageBox::Icon ToIcon(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::kNone:
      return QMessageBox::NoIcon;
    case MsgIcon::kInformation:
      return QMessageBox::Information;
    case MsgIcon::kExclamation:
      return QMessageBox::Warning;
    case MsgIcon::kStop:
      return QMessageBox::Critical;
    case MsgIcon::kQuestion:
      return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ToButtons(MsgButtons buttons) {
  switch (buttons) {
    case MsgButtons::kOk:
      return QMessageBox::Ok;
    case MsgButtons::kOkCancel:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case MsgButtons::kYesNo:
      return QMessageBox::Yes | QMessageBox::No;
    case MsgButtons::kYesNoCancel:
      return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
  }
  return QMessageBox::Ok;
}

QMessageBox::StandardButton ToButton(MsgResult result) {
  switch (result) {
    case MsgResult::kOk:
      return QMessageBox::Ok;
    case MsgResult::kCancel:
      return QMessageBox::Cancel;
    case MsgResult::kYes:
      return QMessageBox::Yes;
    case MsgResult::kNo:
      return QMessageBox::No;
  }
  return QMessageBox::Ok;
}

// Where a line may be broken after: path separators and spaces.
bool BreaksAfter(QChar c) {
  return c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(' ');
}

}  // namespace

QString WrapLongLines(const QString &text, const QFontMetrics &metrics, int limit) {
  QStringList out;
  for (QString rest : text.split(QLatin1Char('\n'))) {
    while (metrics.horizontalAdvance(rest) > limit) {
      // The longest start that fits (at least one character), without splitting a pair of
      // surrogates.
      qsizetype fits = 1;
      while (fits < rest.size()) {
        qsizetype next = fits + (rest.at(fits).isHighSurrogate() ? 2 : 1);
        if (metrics.horizontalAdvance(rest.left(next)) > limit) break;
        fits = next;
      }
      if (rest.at(fits - 1).isHighSurrogate()) ++fits;
      // Broken after the last separator in its second half, else where it is full.
      qsizetype cut = fits;
      for (qsizetype i = fits; i > fits / 2; --i) {
        if (BreaksAfter(rest.at(i - 1))) {
          cut = i;
          break;
        }
      }
      if (cut >= rest.size()) break;  // one character wider than the limit: the last line
      out << rest.left(cut);
      rest = rest.mid(cut);
    }
    out << rest;
  }
  return out.join(QLatin1Char('\n'));
}

MsgResult QtMessageBoxService::Show(const MessageBoxRequest &request) {
  QWidget *parent = owner_ ? owner_.data() : QApplication::activeWindow();
  QMessageBox box(ToIcon(request.icon), request.caption, QString(), ToButtons(request.buttons),
                  parent);
  // The box wraps its text at spaces only and grows to at most half the screen: a long path
  // is broken into lines that fit, so that it shows whole.
  const QScreen *screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
  const int screenWidth = screen != nullptr ? screen->availableGeometry().width() : 1024;
  box.setText(
      WrapLongLines(request.text, box.fontMetrics(), std::min(screenWidth / 2, 500) * 3 / 4));
  box.setWindowModality(Qt::ApplicationModal);
  box.setDefaultButton(ToButton(request.defaultButton));
  box.exec();
  switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Yes:
      return MsgResult::kYes;
    case QMessageBox::No:
      return MsgResult::kNo;
    case QMessageBox::Cancel:
      return MsgResult::kCancel;
    case QMessageBox::Ok:
      return MsgResult::kOk;
    default:
      break;
  }
  // Closed without a button: the answer a closed box gives.
  switch (request.buttons) {
    case MsgButtons::kOk:
      return MsgResult::kOk;
    case MsgButtons::kYesNo:
      return MsgResult::kNo;
    default:
      return MsgResult::kCancel;
  }
}

}  // namespace qz
