/*
 * Wires the page's delete and note commands to the library, with deletion passing through one
 * shared object.
 */
#include "apps/desktop/features/sessions/desktop_session_library_actions.h"

#include "apps/desktop/features/sessions/desktop_cloud_session_library.h"

namespace quintrel {

DesktopSessionLibraryActions DesktopSessionLibraryActions::over(DesktopCloudSessionLibrary &library,
    std::shared_ptr<SessionImportController> importController, SessionImportController::FilePicker picker)
{
    DesktopSessionLibraryActions actions;
    actions.importController = std::move(importController);
    actions.pickImportFiles = std::move(picker);
    // Held by shared pointer because the std::function below can be copied: each copy then sees
    // the same running and finished deletions, so two places deleting one session at once start
    // one removal.
    auto deletion = std::make_shared<DesktopSessionDeletion>(
        [&library](SessionRecordingSummary session) { return library.deleteSession(std::move(session)); });
    actions.deleteSession = [deletion](SessionRecordingSummary session) { return deletion->deleteSession(std::move(session)); };
    actions.saveSessionNotes = [&library](SessionRecordingSummary session, std::optional<QString> notes) {
        return library.saveSessionNotes(std::move(session), std::move(notes));
    };
    return actions;
}

} // namespace quintrel
