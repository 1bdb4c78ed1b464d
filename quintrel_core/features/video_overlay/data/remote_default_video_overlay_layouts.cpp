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
    if (document)
        m_defaults.applyResolvedDefaultFor(orientation, *document);
}

QCoro::Task<void> RemoteDefaultVideoOverlayLayoutStartupLoader::load()
{
    try {
        auto waiting = m_identityReady();
        const bool ready = co_await waiting;
        if (!ready) {
            AppLog::of(defaultLayoutScope())
                .info("Skipping remote default layout overrides because no Firebase identity is available.",
                    {{"reason", "firebase_identity_unavailable"}});
            co_return;
        }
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

RemoteDefaultVideoOverlayLayoutStartupLoader::IdentityReady
RemoteDefaultVideoOverlayLayoutStartupLoader::firstSignedInAttestedIdentity(
    AuthRepository &auth, CloudAttestationWait attestation)
{
    return [&auth, attestation]() -> QCoro::Task<bool> {
        struct Waiting {
            SharedPromise<> signedIn;
            Subscription subscription;
        };
        auto waiting = std::make_shared<Waiting>();
        std::weak_ptr<Waiting> weak = waiting;
        waiting->subscription = auth.authStateChanges().listen({[weak](const AuthState &state) {
            if (const auto w = weak.lock(); w && state)
                w->signedIn.setValue();
        }});
        auto future = waiting->signedIn.future();
        co_await future;
        waiting->subscription.cancel();
        if (attestation) {
            auto attesting = attestation();
            co_await attesting;
        }
        co_return true;
    };
}

} // namespace quintrel
