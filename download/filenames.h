#pragma once
// Data-file names: the extension of each data format, the name and folder of a download's file
// from the base unit's file-name template, the template expansion, the monthly text-log names
// and the local wall-clock time.

#include "common/folders.h"
#include "model/netconfig.h"
#include "model/netquery.h"

#include <QString>

#include <cstdint>

namespace qz {

// The extensions in their fixed order (index 0 to 6).
inline constexpr const char *kDataFileExtensions[] = {".kdw", ".gh8", ".gj9", ".kdm",
                                                      ".lmo", ".ghw", ".nbe"};

// The logger-format extension of a channel kind; empty for a kind without one.
QString ExtensionForKind(int channelKind);

// The extension of a unit's data file by its model (the XML data format: always ".kdm"), and
// its index in the fixed order.
QString ExtensionForModel(bool loggerFormat, std::uint32_t serial, std::uint8_t sensorType,
                          std::uint8_t *index = nullptr);

// The template with the date placeholders filled for the time, then every "*B" replaced by the
// base-unit name and every "*C" by the unit name. The result is made fit to be one file name.
QString ExpandFileNameTemplate(const QString &baseName, const QString &nameTemplate,
                               std::int64_t time, const QString &unitName);

// The download file of a unit at a time: `pathOut` gets the unit's data folder and the file name
// without extension, `nameOut` (when given) the file name with the model's extension.
void MakeDownloadFileName(const PrmNetConfig &config, std::uint32_t serial, std::int64_t time,
                          QString *nameOut, QString &pathOut);

// The data-file path for a channel kind: the path, with the format's extension appended unless
// it already ends with it (any case); empty for a kind without an extension.
QString MakeDataFilePath(const QString &path, int channelKind, bool loggerFormat);

// Whether the file at the path is written in the logger formats: by its extension (case
// respected), else by the DownloadFormat setting.
bool UsesLoggerFormat(const QString &path, const PrmNetConfig &config);

// The current time in seconds since 1970, counted in local wall-clock time.
std::int64_t LocalNowSeconds();

}  // namespace qz
