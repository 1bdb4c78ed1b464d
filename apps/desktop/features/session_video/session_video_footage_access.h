#pragma once

// What the session video page asks of the import queue about its footage: relinking files that
// moved, locating footage in a folder, offline copies, and the notices that follow the queue.
// The media import feature implements it over the queue; the page only sees this seam.

#include "apps/desktop/features/session_video/session_video_clip_resolver.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <optional>

class QWidget;

namespace quintrel {

class LocalizationService;

// An offline copy as the queue took it: refused (and why), or queued with its outcome.
struct SessionVideoCopyRequest {
    enum class Refusal { alreadyQueued, busy, nothingToCopy };
    std::optional<Refusal> refusal;
    // True when the copy completed; false at once for a refusal.
    SharedFuture<bool> done;
};

// The ways out the linked-footage box offers; removeLink is empty when not offered. With every
// linked file present the box offers to copy the footage here instead of retry and locate.
struct SessionVideoLinkedFootageActions {
    std::function<void()> retry;
    std::function<void()> locate;
    std::function<void()> removeLink;
    std::function<void()> copy;
};

// Why the session's footage may be elsewhere now.
enum class SessionVideoFootageChange { importFinished, folderGranted };

class SessionVideoFootageAccess {
public:
    virtual ~SessionVideoFootageAccess() = default;

    // How many clips were relinked to where the search found them; 0 while an import or a
    // locate holds the session, or when the save failed.
    virtual QCoro::Task<int> relinkMovedFootage(SessionRecordingSummary session, QMap<QString, QString> found) = 0;
    // Asks for a folder and searches it for the session's missing linked files; true when the
    // search ran and saved. A failure's reason shows in the linked-footage box.
    virtual QCoro::Task<bool> locateFootage(SessionRecordingSummary session, QString pickerTitle) = 0;
    // Called when an import of the session ended (cancelled ones aside) or a folder was granted:
    // its footage may be elsewhere now.
    virtual Subscription watchFootage(const QString &sessionId, std::function<void(SessionVideoFootageChange)> changed) = 0;
    // Whether the import queue works on the session's footage now (a job, a copy or a scan).
    virtual bool importBusyFor(const QString &sessionId) const = 0;
    // The page removed footage of the session: what an earlier scan found or missed no longer
    // speaks for it. A scan still running goes on.
    virtual void footageRemoved(const QString &sessionId) { (void)sessionId; }
    // The box that explains why linked footage cannot play; it follows the queue by itself.
    // busy: a footage change of the page is in flight (the actions are disabled).
    virtual QWidget *createLinkedFootageStatus(QWidget *parent, LocalizationService &localization, const SessionRecordingSummary &session,
        const SessionVideoResolution &resolution, bool busy, SessionVideoLinkedFootageActions actions)
        = 0;
    // The session's import under the no-video message: queued, running, failed or found nothing.
    virtual QWidget *createImportStatus(
        QWidget *parent, LocalizationService &localization, const SessionRecordingSummary &session)
        = 0;
    // The session's import under the player while footage plays: queued, copying or scanning.
    virtual QWidget *createImportActivity(
        QWidget *parent, LocalizationService &localization, const SessionRecordingSummary &session)
        = 0;
};

} // namespace quintrel
