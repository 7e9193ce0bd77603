#pragma once
// Offering the graph viewer for a new data file, and starting it.

#include <QString>

namespace qz {

// The viewer program of a data file by its extension (any case); empty for other files.
QString ViewerProgramForFile(const QString &path);

// Whether the viewer of the file is installed beside the program.
bool ViewerInstalledForFile(const QString &path);

// Chooses the viewer by the file's extension, asks (when `ask`) and starts it from the program
// folder with the path as its one argument. Another extension, or a viewer that is not
// installed: with `ask` the download-finished message instead of the question, nothing started.
// A viewer that cannot be started: the failure message.
void LaunchViewerForFile(const QString &path, bool ask);

}  // namespace qz
