#pragma once

#include "quintrel_core/platform/cloud/cloud_backend.h"

#include <QtCore/QString>

#include <memory>

class QNetworkAccessManager;

namespace quintrel {

class Clock;
class HostedCloudDocuments;
class HostedCloudIdentity;
class HostedCloudObjectStorage;
class QtTimerService;
class SecretFileStore;

// A hosted backend project named by backend.json in remote mode: identity, documents and
// objects over the hosted services' REST protocols, the callables and file storage at the
// configured origins. The sign-in is kept in "<supportFolder>/secrets/hosted_identity".
class HostedCloudBackend final : public CloudBackend {
public:
    static constexpr const char *kSecretsFolderName = "secrets";
    static constexpr qint64 kListenerPollIntervalMs = 5'000;

    // Fills in the hosted services' own addresses where the configuration leaves them empty.
    // Throws CloudBackendConfigError naming what is missing or unusable.
    static CloudBackendConfig completedConfig(CloudBackendConfig config);
    // Starts nothing on the network: the first request goes out with the first call. Every
    // request carries the attestation token the source holds then.
    static std::unique_ptr<HostedCloudBackend> start(const QString &supportFolder, CloudBackendConfig config,
        const Clock &clock, CloudTokenSource attestationToken = {});
    ~HostedCloudBackend() override;

    const CloudBackendConfig &config() const override { return m_config; }
    CloudIdentity &identity() override;
    CloudDocuments &documents() override;
    CloudObjectStorage &storage() override;
    // The document listeners poll the service, each poll with the token of its moment.
    std::optional<CloudListenerNetwork> listenerNetwork() override;

private:
    HostedCloudBackend() = default;

    CloudBackendConfig m_config;
    std::unique_ptr<QNetworkAccessManager> m_http;
    std::unique_ptr<QtTimerService> m_timers;
    std::unique_ptr<SecretFileStore> m_secrets;
    std::unique_ptr<HostedCloudIdentity> m_identity;
    std::unique_ptr<HostedCloudDocuments> m_documents;
    std::unique_ptr<HostedCloudObjectStorage> m_storage;
};

} // namespace quintrel
