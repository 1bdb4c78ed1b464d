#include "quintrel_core/platform/cloud/hosted/hosted_cloud_backend.h"

#include "quintrel_core/platform/cloud/hosted/hosted_cloud_documents.h"
#include "quintrel_core/platform/cloud/hosted/hosted_cloud_identity.h"
#include "quintrel_core/platform/cloud/hosted/hosted_cloud_object_storage.h"
#include "quintrel_core/platform/cloud/hosted/hosted_rest_call.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/secret_file_store.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QDir>
#include <QtCore/QRegularExpression>
#include <QtNetwork/QNetworkAccessManager>

namespace quintrel {

namespace {

void defaultHostedSetting(QString &value, const QString &fallback)
{
    if (value.trimmed().isEmpty())
        value = fallback;
}

} // namespace

CloudBackendConfig HostedCloudBackend::completedConfig(CloudBackendConfig config)
{
    static const QRegularExpression projectPattern(QStringLiteral("^[a-z0-9][a-z0-9-]{0,62}$"));
    if (!projectPattern.match(config.projectId).hasMatch())
        throw CloudBackendConfigError("remote mode needs \"projectId\", the hosted project's id (lower-case letters, digits and -)");
    if (config.apiKey.trimmed().isEmpty())
        throw CloudBackendConfigError("remote mode needs \"apiKey\", the hosted project's web API key");
    defaultHostedSetting(config.databaseId, QStringLiteral("(default)"));
    defaultHostedSetting(config.documentsEndpoint, QStringLiteral("https://firestore.googleapis.com"));
    defaultHostedSetting(config.identityEndpoint, QStringLiteral("https://identitytoolkit.googleapis.com"));
    defaultHostedSetting(config.secureTokenEndpoint, QStringLiteral("https://securetoken.googleapis.com"));
    defaultHostedSetting(config.callableOrigin, QStringLiteral("https://us-central1-%1.cloudfunctions.net").arg(config.projectId));
    defaultHostedSetting(config.storageBucket, config.projectId + QStringLiteral(".appspot.com"));
    defaultHostedSetting(config.storageHost, QStringLiteral("firebasestorage.googleapis.com"));
    // Refused early rather than at the first request.
    hostedEndpoint(config.documentsEndpoint, QStringLiteral("documentsEndpoint"));
    hostedEndpoint(config.identityEndpoint, QStringLiteral("identityEndpoint"));
    hostedEndpoint(config.secureTokenEndpoint, QStringLiteral("secureTokenEndpoint"));
    hostedEndpoint(config.callableOrigin, QStringLiteral("callableOrigin"));
    return config;
}

std::unique_ptr<HostedCloudBackend> HostedCloudBackend::start(
    const QString &supportFolder, CloudBackendConfig config, const Clock &clock, CloudTokenSource attestationToken)
{
    std::unique_ptr<HostedCloudBackend> backend(new HostedCloudBackend());
    auto &b = *backend;
    b.m_config = completedConfig(std::move(config));
    b.m_http = std::make_unique<QNetworkAccessManager>();
    b.m_timers = std::make_unique<QtTimerService>();
    b.m_secrets = std::make_unique<SecretFileStore>(QDir(supportFolder).filePath(QString::fromLatin1(kSecretsFolderName)));

    HostedCloudIdentity::Options identity;
    identity.identityEndpoint = hostedEndpoint(b.m_config.identityEndpoint, QStringLiteral("identityEndpoint"));
    identity.secureTokenEndpoint = hostedEndpoint(b.m_config.secureTokenEndpoint, QStringLiteral("secureTokenEndpoint"));
    identity.apiKey = b.m_config.apiKey;
    identity.attestationToken = attestationToken;
    b.m_identity = std::make_unique<HostedCloudIdentity>(identity, *b.m_secrets, *b.m_http, *b.m_timers, clock);

    HostedCloudIdentity *signedIn = b.m_identity.get();
    CloudTokenSource idToken = [signedIn]() -> QCoro::Task<std::optional<QString>> {
        if (!signedIn->currentUser())
            co_return std::nullopt;
        const CloudIdToken token = co_await signedIn->idToken(false);
        co_return token.raw;
    };
    HostedCloudDocuments::Options documents;
    documents.endpoint = hostedEndpoint(b.m_config.documentsEndpoint, QStringLiteral("documentsEndpoint"));
    documents.projectId = b.m_config.projectId;
    documents.databaseId = b.m_config.databaseId;
    documents.idToken = idToken;
    documents.attestationToken = attestationToken;
    documents.pollIntervalMs = kListenerPollIntervalMs;
    b.m_documents = std::make_unique<HostedCloudDocuments>(std::move(documents), *b.m_http, *b.m_timers);
    b.m_storage = std::make_unique<HostedCloudObjectStorage>(
        b.m_config.storageHost, b.m_config.storageBucket, idToken, attestationToken, *b.m_http, *b.m_timers);
    AppLog::of("hosted_backend").info(QStringLiteral("Hosted backend configured."),
        Json {{"projectId", toStd(b.m_config.projectId)}, {"documents", toStd(b.m_config.documentsEndpoint)}});
    return backend;
}

HostedCloudBackend::~HostedCloudBackend() = default;

CloudIdentity &HostedCloudBackend::identity() { return *m_identity; }
CloudDocuments &HostedCloudBackend::documents() { return *m_documents; }
CloudObjectStorage &HostedCloudBackend::storage() { return *m_storage; }

std::optional<CloudListenerNetwork> HostedCloudBackend::listenerNetwork()
{
    HostedCloudDocuments *documents = m_documents.get();
    return CloudListenerNetwork {[documents] { return documents->disableNetwork(); },
        [documents] { return documents->enableNetwork(); }};
}

} // namespace quintrel
