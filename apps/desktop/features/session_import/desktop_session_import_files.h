#pragma once

#include "quintrel_core/features/session_import/domain/picked_import_files.h"

#include <QCoro/QCoroTask>

#include <optional>

class QWidget;

namespace quintrel {

// Automated runs answer the log panel with the paths listed, one a line, in this file.
inline constexpr const char *kAutomationLogFilesVariable = "QUINTREL_AUTOMATION_LOG_FILES";

// The file-open panel for logs of other lap timers, through the native file-panel guard; none
// when nothing was picked. A file too large for the readers fails before it is read.
QCoro::Task<std::optional<QList<PickedImportBytes>>> pickDesktopSessionImportFiles(QWidget *parent, QString filterLabel);

// The panel's filters: "Session logs (*.csv *.gpx *.vbo *.txt *.nmea *.rcz *.zip)", then every file.
QString desktopSessionImportFilter(const QString &label);

} // namespace quintrel
