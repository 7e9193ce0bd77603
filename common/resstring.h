// The string table: texts by id.
#pragma once

#include "res/strid.h"

#include <QString>

namespace qz {

// The text of string `id` in the program's string table.
QString LoadResString(StrId id);

}  // namespace qz
