#pragma once

#include "quintrel_core/platform/cloud/cloud_backend_config.h"
#include "quintrel_core/platform/cloud/http/https_callable_functions.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class Clock;
class CloudDocuments;
class CloudIdentity;
class CloudObjectStorage;
class TimerService;

// The network of a backend's live listeners: offline and back again, they ask anew with the
// attestation token the host holds then.
struct CloudListenerNetwork {
    std::function<QCoro::Task<void>()> disable;
    std::function<QCoro::Task<void>()> enable;
};

// A started backend: its services and the configuration the clients use (in local mode with
// the callable origin and storage host of its loopback service filled in).
class CloudBackend {
public:
    virtual ~CloudBackend() = default;

    virtual const CloudBackendConfig &config() const = 0;
    virtual CloudIdentity &identity() = 0;
    // Documents and objects of the signed-in user.
    virtual CloudDocuments &documents() = 0;
    virtual CloudObjectStorage &storage() = 0;
    // None when the listeners need no attestation (the embedded backend's run in process).
    virtual std::optional<CloudListenerNetwork> listenerNetwork() { return std::nullopt; }
    // What the program that runs an embedded backend sends with its desktop link start so
    // that the link is approved without the owner typing its code; none elsewhere.
    virtual std::optional<QString> ownerLinkProof() const { return std::nullopt; }
};

struct CloudBackendStart {
    std::unique_ptr<CloudBackend> backend;
    // Why there is no backend: a text for the diagnostic log.
    std::optional<QString> failure;

    bool started() const { return backend != nullptr; }
};

// Builds the backend that the configuration names: in local mode the embedded backend in
// "<supportFolder>/local_cloud", its loopback service timed by the timers. Never throws; a
// backend that cannot start gives its reason.
// attestationToken: what the host's attestation provider holds; the hosted services' own
// requests (identity, documents, objects) carry it. The embedded backend's run in process.
CloudBackendStart startCloudBackend(const QString &supportFolder, const CloudBackendConfig &config, const Clock &clock,
    TimerService &timers, CloudTokenSource attestationToken = {});

} // namespace quintrel
