// Message boxes with a code or status, behind a service that tests replace.
#pragma once

#include "res/strid.h"

#include <QString>

#include <vector>

namespace qz {

enum class MsgButtons { kOk, kOkCancel, kYesNo, kYesNoCancel };
enum class MsgIcon { kNone, kInformation, kExclamation, kStop, kQuestion };
enum class MsgResult { kOk, kCancel, kYes, kNo };

// One message box as the program asks for it. The caption is always the product title.
struct MessageBoxRequest {
  QString caption;
  QString text;
  MsgButtons buttons = MsgButtons::kOk;
  MsgIcon icon = MsgIcon::kNone;
  // The button that has the focus when the box opens (the first button when not given).
  MsgResult defaultButton = MsgResult::kOk;
};

// Shows message boxes. The program installs one implementation at start-up; tests install a
// recording one. Every box of the program goes through the installed service.
class MessageBoxService {
 public:
  virtual ~MessageBoxService() = default;
  virtual MsgResult Show(const MessageBoxRequest &request) = 0;
};

// Installs `service` (not owned; null removes it) and returns the one installed before.
MessageBoxService *SetMessageBoxService(MessageBoxService *service);
MessageBoxService *GetMessageBoxService();

// Installs a service for the lifetime of this object and restores the previous one afterwards.
class ScopedMessageBoxService {
 public:
  explicit ScopedMessageBoxService(MessageBoxService *service)
      : previous_(SetMessageBoxService(service)) {}
  ~ScopedMessageBoxService() { SetMessageBoxService(previous_); }
  ScopedMessageBoxService(const ScopedMessageBoxService &) = delete;
  ScopedMessageBoxService &operator=(const ScopedMessageBoxService &) = delete;

 private:
  MessageBoxService *previous_;
};

// Keeps every request and answers with queued results (then with the default button).
class RecordingMessageBox : public MessageBoxService {
 public:
  MsgResult Show(const MessageBoxRequest &request) override;

  std::vector<MessageBoxRequest> shown;
  std::vector<MsgResult> answers;  // taken from the front, one per box
};

// The product title: the caption of every message box.
QString MessageBoxCaption();

// Shows a modal message box captioned with the product title and returns the button pressed.
// Without an installed service nothing is shown, the text is logged and the default button is
// the answer.
MsgResult ShowMessageBox(const QString &text, MsgButtons buttons = MsgButtons::kOk,
                         MsgIcon icon = MsgIcon::kNone);
MsgResult ShowMessageBox(const QString &text, MsgButtons buttons, MsgIcon icon,
                         MsgResult defaultButton);
MsgResult ShowMessageBox(StrId stringId, MsgButtons buttons = MsgButtons::kOk,
                         MsgIcon icon = MsgIcon::kNone);

// "%s  (code=%d, status=%d)" with the text, the code and the status; OK button, no icon.
void ShowCodeStatusMsg(int code, int status, const QString &text);
// "%s  (code=%d)" with the text and the code; OK button, no icon.
void ShowCodeMsg(int code, const QString &text);
// The text of string `id`; when `status` is not 0, "%s  (status : %d)" with the status. OK button,
// exclamation icon.
void ShowStatusMsg(int status, StrId id);

// The texts the three functions above show.
QString CodeStatusMsgText(int code, int status, const QString &text);
QString CodeMsgText(int code, const QString &text);
QString StatusMsgText(int status, const QString &text);

}  // namespace qz
