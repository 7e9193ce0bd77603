#pragma once
// The two modeless message windows that collect the reports of unattended work.

#include "common/notice.h"

#include <QDialog>
#include <QString>

#include <deque>

class QPlainTextEdit;
class QPushButton;

namespace qz {

// One scrolling window of reports: each report shows the window and comes to the front; OK
// hides it and empties the collected text. It has no close box and Escape does not hide it.
// At most the newest kMaxReports reports are kept, so a report that repeats every pass cannot
// make the text grow without bound.
class MessageWindow : public QDialog {
  Q_OBJECT

 public:
  static constexpr std::size_t kMaxReports = 200;

  // Control ids of the window.
  static constexpr int kTextControl = 1222;
  static constexpr int kOkControl = 1051;

  explicit MessageWindow(QWidget *parent = nullptr);

  // Appends one report (a blank line apart from the one before), shows the window, brings it
  // to the front and scrolls to the end, or, where the reports that came together do not fit,
  // to the first line of the first of them.
  void AddMessage(const QString &text);

  // The collected text, reports separated by "\r\n\r\n".
  QString Text() const;
  std::size_t ReportCount() const { return reports_.size(); }
  QPlainTextEdit *TextControl() const { return edit_; }
  QPushButton *OkButton() const { return ok_; }

  // OK (or Enter): hides the window and empties the text. The control keeps its old content
  // until the next report replaces it. A standing window stays up, empty, with OK off.
  void OnOk();

  // Where every window shown anew takes the keyboard (ShownWindowsTakeKeyboard), the main view
  // shows the window once, empty and with OK off, before the main window comes up: a report
  // then only fills it, and OK empties it instead of hiding it.
  void Stand();
  bool Standing() const { return standing_; }

 signals:
  // Every report as it arrives.
  void MessageAdded(const QString &text);

 protected:
  void keyPressEvent(QKeyEvent *event) override;
  void closeEvent(QCloseEvent *event) override;

 public slots:
  void reject() override;

 private:
  std::deque<QString> reports_;
  // How many of the newest reports came in this turn of the event loop.
  std::size_t burst_ = 0;
  QPlainTextEdit *edit_ = nullptr;
  QPushButton *ok_ = nullptr;
  bool standing_ = false;
};

// The window for every report of unattended work except the link to the base unit. It is also
// the process-wide notice window (common/notice.h) while it exists.
class CMsgAndErrDlg : public MessageWindow, public NoticeSink {
  Q_OBJECT

 public:
  explicit CMsgAndErrDlg(QWidget *parent = nullptr);
  void AppendText(const QString &text) override { AddMessage(text); }
};

// The window for failures of the link to the base unit.
class CBaseConnectErrDlg : public MessageWindow {
  Q_OBJECT

 public:
  explicit CBaseConnectErrDlg(QWidget *parent = nullptr);
};

}  // namespace qz
