/*
 * Fetches the default layout overrides from the backend at start and hands them to the defaults in
 * memory. The loader first waits for an identity signal, then loads both orientations side by
 * side; each load reads one document, decodes it and applies it only when it is usable. Failures
 * are reported instead of thrown, so the bundled defaults stay in place. The destructor cancels
 * m_stop, whose token the identity wait listens to.
 */
#include "quintrel_core/features/video_overlay/data/remote_default_video_overlay_layouts.h"

#include "quintrel_core/features/video_overlay/domain/video_layout_json.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/subscription.h"
#include "quintrel_core/platform/sync/cloud_document_helpers.h"
#include "quintrel_core/platform/sync/cloud_failure_classification.h"

namespace quintrel {

namespace {

const QString &defaultLayoutScope()
{
    static const QString scope = QStringLiteral("video_layout_default");
    return scope;
}

} // namespace

QCoro::Task<std::optional<SessionVideoLayoutDocument>> DocumentDefaultVideoOverlayLayoutSource::loadOrNull() const
{
    AppLogger &log = AppLog::of(defaultLayoutScope());
    std::exception_ptr failure;
    try {
        auto reading = m_documents.get(DocumentRef::at(QStringLiteral("appConfig/") + m_document));
        const CloudDocumentSnapshot snapshot = co_await reading;
        if (!snapshot.data) {
            log.info("No remote default layout override; using bundled default.");
            co_return std::nullopt;
        }
        // A copy, because the snapshot is const and the stamp is rewritten in place before
        // decoding.
        Json data = *snapshot.data;
        if (data.is_object()) {
            if (const Json *stamp = jsonField(data, "updatedAt")) {
                // A backend timestamp or an ISO-8601 text; anything else is left to the reader.
                if (const auto us = readFirestoreTimestamp(*stamp))
                    data["updatedAt"] = videoLayoutMillisFloor(*us);
            }
        }
        const auto document = decodeVideoLayoutDocument(data);
        if (!document) {
            log.warning("Remote default layout override was invalid; using bundled default.");
            co_return std::nullopt;
        }
        log.info(QStringLiteral("Applied remote default layout override: widgets=%1.").arg(document->widgets.size()));
        co_return withDefaultLayoutId(*document);
    } catch (...) {
        // Carried out of the handler, so that the report starts after the try block has ended.
        failure = std::current_exception();
    }
    const Json fields {{"document", toStd(QStringLiteral("appConfig/") + m_document)}};
    // Reported in the background; the caller goes on with the bundled default.
    SharedFuture<>::fromTask(recordCloudSyncFailure(
        failure, QString(), fields, QStringLiteral("default_layout_remote_load_failed"), defaultLayoutScope()));
    co_return std::nullopt;
}

QCoro::Task<void> RemoteDefaultVideoOverlayLayoutStartupLoader::loadAndApply(
    VideoOverlayLayoutOrientation orientation, const DocumentDefaultVideoOverlayLayoutSource &source)
{
    auto loading = source.loadOrNull();
    const auto document = co_await loading;
    // Without a document the default already in place is left untouched.
    if (document)
        m_defaults.applyResolvedDefaultFor(orientation, *document);
}

RemoteDefaultVideoOverlayLayoutStartupLoader::~RemoteDefaultVideoOverlayLayoutStartupLoader()
{
    // The wait ends here, while the services it watches still stand; otherwise its suspended
    // steps would hold one another for good.
    m_stop.cancel();
}

QCoro::Task<void> RemoteDefaultVideoOverlayLayoutStartupLoader::load()
{
    try {
        auto waiting = m_identityReady(m_stop.token());
        const bool ready = co_await waiting;
        // A cancel comes from the destructor, so this path leaves before it touches any member but
        // m_stop.
        if (m_stop.isCancelled())
            co_return;
        if (!ready) {
            AppLog::of(defaultLayoutScope())
                .info("Skipping remote default layout overrides because no Firebase identity is available.",
                    {{"reason", "firebase_identity_unavailable"}});
            co_return;
        }
        // One trace spans both loads, so it measures the slower of the two and not their sum.
        auto applying = PerformanceMonitor::trace(
            QStringLiteral("app_start_default_video_layout_remote_override"), [this]() -> QCoro::Task<void> {
                // Both orientations load at the same time.
                auto landscape
                    = SharedFuture<>::fromTask(loadAndApply(VideoOverlayLayoutOrientation::landscape, m_landscape));
                auto portrait
                    = SharedFuture<>::fromTask(loadAndApply(VideoOverlayLayoutOrientation::portrait, m_portrait));
                co_await landscape;
                co_await portrait;
            });
        co_await applying;
    } catch (const std::exception &) {
        AppObservability::recordNonFatal(ErrorInfo::current(), QString(),
            QStringLiteral("default_layout_remote_override_resolution_failed"), defaultLayoutScope());
    }
}

namespace {

// Completes the current wait of a first-identity wait: true when it was met, false on a stop.
struct IdentityWaiting {
    // Used twice in turn: for the sign-in, then, as a fresh promise, for the attestation.
    SharedPromise<bool> outcome;
    Subscription signIn;
    Subscription stopping;
};

// Holds the waiting state weakly, so an attestation still running does not keep a stopped wait
// alive. A failed attestation becomes the error of the wait.
QCoro::Task<> reportAttestation(SharedFuture<> attesting, std::weak_ptr<IdentityWaiting> weak)
{
    std::exception_ptr failure;
    try {
        co_await attesting;
    } catch (...) {
        failure = std::current_exception();
    }
    // A stopped wait is gone, and nothing is told.
    if (const auto waiting = weak.lock()) {
        if (failure)
            waiting->outcome.setError(failure);
        else
            waiting->outcome.setValue(true);
    }
}

} // namespace

RemoteDefaultVideoOverlayLayoutStartupLoader::IdentityReady
RemoteDefaultVideoOverlayLayoutStartupLoader::firstSignedInAttestedIdentity(
    AuthRepository &auth, CloudAttestationWait attestation)
{
    return [&auth, attestation](CancelToken stop) -> QCoro::Task<bool> {
        auto waiting = std::make_shared<IdentityWaiting>();
        // The waiting state owns the subscriptions, and those own the callbacks. A strong pointer
        // in a callback would close a ring that nothing frees.
        std::weak_ptr<IdentityWaiting> weak = waiting;
        waiting->stopping = stop.onCancel([weak] {
            if (const auto w = weak.lock())
                w->outcome.setValue(false);
        });
        // A state without a session is passed over; the wait goes on until a sign-in or a stop.
        waiting->signIn = auth.authStateChanges().listen({[weak](const AuthState &state) {
            if (const auto w = weak.lock(); w && state)
                w->outcome.setValue(true);
        }});
        auto signedIn = waiting->outcome.future();
        const bool ready = co_await signedIn;
        // Listening must end before the promise is replaced below; a later sign-in event would
        // otherwise complete the attestation stage.
        waiting->signIn.cancel();
        // Without an attestation in use, the sign-in alone settles the answer.
        if (!ready || !attestation)
            co_return ready;
        // The new promise comes before the stop check. A stop that fell before this line went to
        // the old promise and is caught by the check; a later one reaches the new promise through
        // the callback.
        waiting->outcome = SharedPromise<bool>();
        if (stop.isCancelled())
            co_return false;
        auto attested = waiting->outcome.future();
        // Detached: an attestation that never ends keeps only its own steps, not this wait.
        reportAttestation(SharedFuture<>::fromTask(attestation()), weak);
        co_return co_await attested;
    };
}

} // namespace quintrel
