#include "platform/platformlog.h"

namespace qz {

// Warnings and above show by default; debug and info need a logging rule.
Q_LOGGING_CATEGORY(lcPlatform, "qz.platform", QtWarningMsg)

}  // namespace qz
