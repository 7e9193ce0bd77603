#include "app/msgdlg.h"

#include "app/dialogunits.h"
#include "common/resstring.h"
#include "common/ui/placement.h"
#include "monitor/ui/standingwindows.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>

namespace qz {
namespace {

const QString kSeparator = QStringLiteral("\r\n\r\n");
const QString kLineEnd = QStringLiteral("\r\n");
const QString kNewline = QStringLiteral("\n");

}  // namespace

MessageWindow::MessageWindow(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(LoadResString(StrId::kProductTitle));
  setModal(false);
  setAttribute(Qt::WA_ShowWithoutActivating);
  const QSize size = DialogUnitsToPixels(276, 97);
  setFixedSize(size);

  edit_ = new QPlainTextEdit(this);
  edit_->setObjectName(QStringLiteral("ctl%1").arg(kTextControl));
  edit_->setReadOnly(true);
  edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  const QSize editAt = DialogUnitsToPixels(7, 7);
  edit_->setGeometry(QRect(QPoint(editAt.width(), editAt.height()), DialogUnitsToPixels(262, 62)));

  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setObjectName(QStringLiteral("ctl%1").arg(kOkControl));
  ok_->setDefault(true);
  ok_->setAutoDefault(true);
  const QSize button = DialogUnitsToPixels(50, 14);
  const QSize at = DialogUnitsToPixels(113, 76);
  ok_->setGeometry(at.width(), at.height(), button.width(), button.height());
  connect(ok_, &QPushButton::clicked, this, &MessageWindow::OnOk);
  // A report can come long after the start: the window then comes up clear of the windows
  // opened since.
  new KeepClearOnShow(this, nullptr);
}

void MessageWindow::AddMessage(const QString &text) {
  reports_.push_back(text);
  while (reports_.size() > kMaxReports) reports_.pop_front();
  QString shown = Text();
  // The control shows plain line ends.
  shown.replace(kLineEnd, kNewline);
  edit_->setPlainText(shown);
  // Reports come while the user works in other windows: the window comes up without taking
  // the keyboard from them. A standing window is up already, and is not shown anew.
  ok_->setEnabled(true);
  show();
  raise();
  // The reports that came together (in one turn of the event loop, such as those of a start)
  // from the first line of the first of them: a report longer than the window (a settings file
  // that cannot be loaded: what is wrong, which file, how it is made) shows first what it is
  // about, also when a shorter one follows. Reports that fit show the end.
  if (burst_ == 0) QTimer::singleShot(0, this, [this] { burst_ = 0; });
  burst_ = std::min(burst_ + 1, reports_.size());
  qsizetype burstLength = 0;
  for (std::size_t i = reports_.size() - burst_; i < reports_.size(); ++i) {
    burstLength += QString(reports_[i]).replace(kLineEnd, kNewline).size() +
                   (i + 1 < reports_.size() ? kSeparator.size() - 2 : 0);
  }
  QScrollBar *bar = edit_->verticalScrollBar();
  bar->setValue(bar->maximum());
  QTextCursor first(edit_->document());
  first.setPosition(static_cast<int>(shown.size() - burstLength));
  edit_->setTextCursor(first);
  edit_->ensureCursorVisible();
  emit MessageAdded(text);
}

QString MessageWindow::Text() const {
  QString text;
  for (const QString &report : reports_) {
    if (!text.isEmpty()) text += kSeparator;
    text += report;
  }
  return text;
}

void MessageWindow::OnOk() {
  reports_.clear();
  burst_ = 0;
  if (standing_) {
    edit_->clear();
    ok_->setEnabled(false);
    return;
  }
  hide();
}

void MessageWindow::Stand() {
  if (standing_ || !ShownWindowsTakeKeyboard()) return;
  standing_ = true;
  if (reports_.empty()) {
    edit_->clear();
    ok_->setEnabled(false);
  }
  show();
}

void MessageWindow::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void MessageWindow::closeEvent(QCloseEvent *event) {
  // No close box: only OK hides the window.
  event->ignore();
}

void MessageWindow::reject() {}

CMsgAndErrDlg::CMsgAndErrDlg(QWidget *parent) : MessageWindow(parent) {
  setObjectName(QStringLiteral("CMsgAndErrDlg"));
}

CBaseConnectErrDlg::CBaseConnectErrDlg(QWidget *parent) : MessageWindow(parent) {
  setObjectName(QStringLiteral("CBaseConnectErrDlg"));
}

}  // namespace qz
