// The platform layer's logging category, qz.platform (links, device folders, locks); switched
// with QT_LOGGING_RULES like the others (common/logcat.h).
#pragma once

#include <QLoggingCategory>

namespace qz {

Q_DECLARE_LOGGING_CATEGORY(lcPlatform)

}  // namespace qz
