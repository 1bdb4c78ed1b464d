/*
 * Calls back once when the import queue reports its first outcome, and only if the automation
 * variable was set at the time of subscribing.
 */
#include "apps/desktop/features/media_import/desktop_video_import_automation.h"

#include "apps/desktop/features/media_import/desktop_session_import.h"
#include "apps/desktop/features/media_import/desktop_video_file_panel.h"
#include "quintrel_core/platform/post_to_loop.h"


#include <memory>

namespace quintrel {

namespace {

bool automated() { return !qEnvironmentVariableIsEmpty(kAutomationVideoFilesVariable); }

} // namespace

Subscription watchAutomatedVideoImport(DesktopSessionImport &queue, std::function<void()> onFinished)
{
    if (!automated())
        return {};
    // One flag shared by every copy of the handler, so a second outcome finds it set and posts
    // nothing.
    auto heard = std::make_shared<bool>(false);
    return queue.outcomes().subscribe([heard, onFinished](const DesktopImportOutcome &) {
        if (*heard)
            return;
        *heard = true;
        postToLoop(onFinished);
    });
}

} // namespace quintrel
