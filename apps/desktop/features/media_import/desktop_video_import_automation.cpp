#include "apps/desktop/features/media_import/desktop_video_import_automation.h"

#include "apps/desktop/features/media_import/desktop_session_import.h"
#include "apps/desktop/features/media_import/desktop_video_file_panel.h"
#include "apps/desktop/features/session_import/presentation/desktop_imported_sessions_page.h"
#include "quintrel_core/platform/post_to_loop.h"

#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include <memory>

namespace quintrel {

namespace {

bool automated() { return !qEnvironmentVariableIsEmpty(kAutomationVideoFilesVariable); }

} // namespace

void automateAddVideoFiles(DesktopImportedSessionsPage &page)
{
    if (!automated())
        return;
    auto pressed = std::make_shared<bool>(false);
    QObject::connect(&page, &DesktopImportedSessionsPage::sessionsShown, &page, [&page, pressed] {
        auto *list = page.findChild<QListWidget *>(QStringLiteral("desktop-sessions-list"));
        auto *add = page.findChild<QPushButton *>(QStringLiteral("desktop-sessions-add-video"));
        if (*pressed || !list || !add || list->count() == 0)
            return;
        *pressed = true;
        list->setCurrentRow(0);
        add->click();
    });
}

Subscription watchAutomatedVideoImport(DesktopSessionImport &queue, std::function<void()> onFinished)
{
    if (!automated())
        return {};
    auto heard = std::make_shared<bool>(false);
    return queue.outcomes().subscribe([heard, onFinished](const DesktopImportOutcome &) {
        if (*heard)
            return;
        *heard = true;
        postToLoop(onFinished);
    });
}

} // namespace quintrel
