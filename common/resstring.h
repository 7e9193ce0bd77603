// The string table: texts by id.
#pragma once

#include <QString>

namespace qz {

// The text of string `id` in the program's string table; empty when the table has no such id.
QString LoadResString(unsigned id);

}  // namespace qz
