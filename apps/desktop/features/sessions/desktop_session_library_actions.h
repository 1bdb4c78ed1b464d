#pragma once

#include "apps/desktop/features/sessions/desktop_session_deletion.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_import/presentation/session_import_controller.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class DesktopCloudSessionLibrary;

// The library operations the sessions page may offer; an absent member hides its command.
struct DesktopSessionLibraryActions {
    std::shared_ptr<SessionImportController> importController;
    SessionImportController::FilePicker pickImportFiles;
    // Every place deletes through this one, so a session is deleted and announced once.
    std::function<QCoro::Task<DesktopSessionDeletionOutcome>(SessionRecordingSummary)> deleteSession;
    std::function<QCoro::Task<>(SessionRecordingSummary, std::optional<QString>)> saveSessionNotes;

    // Without a backend only the file picker remains: no import, deletion or note editing.
    static DesktopSessionLibraryActions localOnly(SessionImportController::FilePicker picker)
    {
        DesktopSessionLibraryActions actions;
        actions.pickImportFiles = std::move(picker);
        return actions;
    }
    // The full set over the library; the library must outlive the record.
    static DesktopSessionLibraryActions over(DesktopCloudSessionLibrary &library,
        std::shared_ptr<SessionImportController> importController, SessionImportController::FilePicker picker);
};

} // namespace quintrel
