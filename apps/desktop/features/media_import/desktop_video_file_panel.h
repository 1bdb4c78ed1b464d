#pragma once

// Picking video files for a session: the native open panel (tests and automation answer it
// instead), then a picked-files job on the import queue.

#include "apps/desktop/features/media_import/desktop_session_import.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QCoro/QCoroTask>

#include <QtCore/QStringList>

#include <functional>

class QWidget;

namespace quintrel {

// Names a text file of paths, one per line, that answers every video file panel in place of
// the user. For automated runs of the real program only.
inline constexpr const char *kAutomationVideoFilesVariable = "QUINTREL_AUTOMATION_VIDEO_FILES";
// With it, names a file whose appearance releases that answer: until then the panel reads as
// still open, so that a run can go elsewhere in the program before the import follows.
inline constexpr const char *kAutomationVideoFilesReleaseVariable = "QUINTREL_AUTOMATION_VIDEO_FILES_RELEASE";

struct DesktopVideoFilePanel {
    // The chosen files; empty when cancelled.
    std::function<QCoro::Task<QStringList>(QString title, QString filterLabel)> pickVideoFiles;

    // QFileDialog owned by the window (may be null), or the automation answer when it is set.
    static DesktopVideoFilePanel system(QWidget *parent);
};

// "Label (*.mp4 *.mov ...)" over the supported video extensions.
QString desktopVideoFileFilter(const QString &label);

// Picks through the native-panel guard and queues what was picked; false when nothing was
// picked, else whether the job completed. onImported hears of the session once the files are saved.
QCoro::Task<bool> addDesktopVideoFiles(DesktopSessionImport &queue, DesktopVideoFilePanel panel, QString title,
    QString filterLabel, SessionRecordingSummary session, DesktopImportedFootageHandOn onImported = {});

} // namespace quintrel
