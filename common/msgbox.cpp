/*
 * Every message box is built as one request and handed to the installed MessageBoxService. Before
 * that, the default button is set to one of the buttons actually shown. With no service installed,
 * the box is logged as a warning and answered with its default button. The code and status helpers
 * only format text in front of a plain OK box.
 */
#include "common/msgbox.h"

#include "common/logcat.h"
#include "common/resstring.h"

#include <atomic>

namespace qz {
namespace {

std::atomic<MessageBoxService *> g_service{nullptr};

// The first button of the set is the default when none is given. The return after the switch
// covers a value outside the enumerators.
MsgResult FirstButton(MsgButtons buttons) {
  switch (buttons) {
    case MsgButtons::kOk:
    case MsgButtons::kOkCancel:
      return MsgResult::kOk;
    case MsgButtons::kYesNo:
    case MsgButtons::kYesNoCancel:
      return MsgResult::kYes;
  }
  return MsgResult::kOk;
}

bool HasButton(MsgButtons buttons, MsgResult result) {
  switch (buttons) {
    case MsgButtons::kOk:
      return result == MsgResult::kOk;
    case MsgButtons::kOkCancel:
      return result == MsgResult::kOk || result == MsgResult::kCancel;
    case MsgButtons::kYesNo:
      return result == MsgResult::kYes || result == MsgResult::kNo;
    case MsgButtons::kYesNoCancel:
      // Yes, No and Cancel are each valid here; only OK is not.
      return result != MsgResult::kOk;
  }
  return false;
}

// The answer's name for the log.
const char *DefaultButtonName(MsgResult result) {
  switch (result) {
    case MsgResult::kOk:
      return "OK";
    case MsgResult::kCancel:
      return "Cancel";
    case MsgResult::kYes:
      return "Yes";
    case MsgResult::kNo:
      return "No";
  }
  return "?";
}

}  // namespace

// The pointer is swapped and read as one atomic step, and the service itself is not owned.
MessageBoxService *SetMessageBoxService(MessageBoxService *service) {
  return g_service.exchange(service);
}

MessageBoxService *GetMessageBoxService() {
  return g_service.load();
}

MsgResult RecordingMessageBox::Show(const MessageBoxRequest &request) {
  shown.push_back(request);
  // Queued answers are taken from the front, one per box; once they run out, each box answers with
  // its default button.
  if (answers.empty()) return request.defaultButton;
  MsgResult answer = answers.front();
  answers.erase(answers.begin());
  return answer;
}

QString MessageBoxCaption() {
  return LoadResString(StrId::kProductTitle);
}

MsgResult ShowMessageBox(const QString &text, MsgButtons buttons, MsgIcon icon) {
  return ShowMessageBox(text, buttons, icon, FirstButton(buttons));
}

MsgResult ShowMessageBox(const QString &text, MsgButtons buttons, MsgIcon icon,
                         MsgResult defaultButton) {
  MessageBoxRequest request;
  request.caption = MessageBoxCaption();
  request.text = text;
  request.buttons = buttons;
  request.icon = icon;
  // A default that is not among the buttons falls back to the first one. Example: kYesNo with kOk
  // gives kYes.
  request.defaultButton = HasButton(buttons, defaultButton) ? defaultButton : FirstButton(buttons);
  MessageBoxService *service = GetMessageBoxService();
  // Without a service the caller still gets an answer, the one the box would have had focused, so
  // code that runs with no window goes on.
  if (service == nullptr) {
    qCWarning(lcCommon, "message box with no window to show it (answered %s): %s",
              DefaultButtonName(request.defaultButton), qUtf8Printable(text));
    return request.defaultButton;
  }
  return service->Show(request);
}

MsgResult ShowMessageBox(StrId stringId, MsgButtons buttons, MsgIcon icon) {
  return ShowMessageBox(LoadResString(stringId), buttons, icon);
}

QString CodeStatusMsgText(int code, int status, const QString &text) {
  return QStringLiteral("%1  (code=%2, status=%3)")
      .arg(text, QString::number(code), QString::number(status));
}

QString CodeMsgText(int code, const QString &text) {
  return QStringLiteral("%1  (code=%2)").arg(text, QString::number(code));
}

QString StatusMsgText(int status, const QString &text) {
  // Status 0 leaves the text bare. Example: status 5 with "Failed" gives "Failed  (status : 5)".
  if (status == 0) return text;
  return QStringLiteral("%1  (status : %2)").arg(text, QString::number(status));
}

void ShowCodeStatusMsg(int code, int status, const QString &text) {
  ShowMessageBox(CodeStatusMsgText(code, status, text));
}

void ShowCodeMsg(int code, const QString &text) {
  ShowMessageBox(CodeMsgText(code, text));
}

void ShowStatusMsg(int status, StrId id) {
  ShowMessageBox(StatusMsgText(status, LoadResString(id)), MsgButtons::kOk, MsgIcon::kExclamation);
}

}  // namespace qz
