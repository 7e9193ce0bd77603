#pragma once
// Any data file of the three formats as a JSON document, for inspection and golden tests.

#include <QByteArray>
#include <QString>

namespace qz {

// The file's kind by its first bytes: "logger", "scaled", "xml" or empty when none.
QString DetectDataFileFormat(const QString &path);

// The JSON text (indented, ending with a line feed) of a data file; false with the reason when
// the file is missing, cannot be read or is not one of the formats.
bool DumpDataFileJson(const QString &path, QByteArray &json, QString *error = nullptr);

}  // namespace qz
