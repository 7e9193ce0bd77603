#include "common/commbusy.h"

#include "common/msgbox.h"

namespace qz {
namespace {

bool g_commBusy = false;

}  // namespace

bool CommBusy() {
  return g_commBusy;
}

void SetCommBusy(bool busy) {
  g_commBusy = busy;
}

bool CheckCommBusy(bool show) {
  if (g_commBusy && show) ShowMessageBox(StrId::kCommunicating, MsgButtons::kOk, MsgIcon::kNone);
  return g_commBusy;
}

}  // namespace qz
