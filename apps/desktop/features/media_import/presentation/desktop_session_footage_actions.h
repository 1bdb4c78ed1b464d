#pragma once

// The session actions that reach a session's linked footage: locating footage that moved and
// copying linked footage for offline use. Each entry point takes the session, so any screen that
// lists sessions can offer them.

#include "apps/desktop/features/media_import/desktop_footage_services.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QWidget;

namespace quintrel {

class LocalizationService;

// Asks for the folder that now holds the session's missing linked files and relinks them;
// false when nothing is missing, the picker was cancelled or nothing was found.
QCoro::Task<bool> locateSessionFootage(DesktopFootageServices &services, QString pickerTitle, SessionRecordingSummary session);
// Queues the copy of all the session's linked footage into managed storage.
DesktopOfflineCopyRequest makeSessionFootageOffline(DesktopFootageServices &services, SessionRecordingSummary session);

// The row of footage buttons for a session list; selected answers the session they act on, and
// showMessage (optional) says why an offline copy was refused, as the video page does.
QWidget *createSessionFootageActions(QWidget *parent, LocalizationService *localization, DesktopFootageServices &services,
    std::function<std::optional<SessionRecordingSummary>()> selected, std::function<void(const QString &)> showMessage);

} // namespace quintrel
