#pragma once

#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/platform/cancel_token.h"
#include "quintrel_core/platform/cloud/cloud_attestation_wait.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <optional>

namespace quintrel {

class CloudDocuments;

// A default layout override kept in the backend's configuration document appConfig/<name>.
// Read only, never written.
class DocumentDefaultVideoOverlayLayoutSource {
public:
    static constexpr const char *kLandscapeDocument = "videoOverlayDefaultLayout";
    static constexpr const char *kPortraitDocument = "videoOverlayDefaultLayoutPortrait";

    explicit DocumentDefaultVideoOverlayLayoutSource(
        CloudDocuments &documents, QString document = QString::fromLatin1(kLandscapeDocument))
        : m_documents(documents)
        , m_document(std::move(document))
    {
    }

    const QString &document() const { return m_document; }
    // The override with id "default", or none when the document is missing, invalid or
    // unreadable (reported). Never fails.
    QCoro::Task<std::optional<SessionVideoLayoutDocument>> loadOrNull() const;

private:
    CloudDocuments &m_documents;
    QString m_document;
};

// Applies the remote overrides of both orientations once a signed-in, attested identity
// exists; until then, and when there is none, the shipped defaults stay.
class RemoteDefaultVideoOverlayLayoutStartupLoader {
public:
    // Ends with false at once when the token is cancelled.
    using IdentityReady = std::function<QCoro::Task<bool>(CancelToken)>;

    RemoteDefaultVideoOverlayLayoutStartupLoader(IdentityReady identityReady,
        const DocumentDefaultVideoOverlayLayoutSource &landscape,
        const DocumentDefaultVideoOverlayLayoutSource &portrait, DefaultVideoOverlayLayouts &defaults)
        : m_identityReady(std::move(identityReady))
        , m_landscape(landscape)
        , m_portrait(portrait)
        , m_defaults(defaults)
    {
    }
    // Ends a wait still running: it resumes here and stops.
    ~RemoteDefaultVideoOverlayLayoutStartupLoader();
    RemoteDefaultVideoOverlayLayoutStartupLoader(const RemoteDefaultVideoOverlayLayoutStartupLoader &) = delete;
    RemoteDefaultVideoOverlayLayoutStartupLoader &operator=(const RemoteDefaultVideoOverlayLayoutStartupLoader &)
        = delete;

    // Never fails.
    QCoro::Task<void> load();

    // True once the account stream gives a signed-in session and, when attestation is in
    // use, the wait has ended. The repository must outlive the signal.
    static IdentityReady firstSignedInAttestedIdentity(AuthRepository &auth, CloudAttestationWait attestation);

private:
    QCoro::Task<void> loadAndApply(
        VideoOverlayLayoutOrientation orientation, const DocumentDefaultVideoOverlayLayoutSource &source);

    IdentityReady m_identityReady;
    const DocumentDefaultVideoOverlayLayoutSource &m_landscape;
    const DocumentDefaultVideoOverlayLayoutSource &m_portrait;
    DefaultVideoOverlayLayouts &m_defaults;
    CancelSource m_stop;
};

} // namespace quintrel
