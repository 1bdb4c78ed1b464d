#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

#include <stdexcept>

namespace quintrel {

// Local: the embedded backend inside the application (the default). Remote: a hosted
// backend project whose addresses the configuration names.
enum class CloudBackendMode { Local, Remote };

// The build's backend configuration. Empty addresses in local mode are filled in by the
// embedded backend once it listens.
struct CloudBackendConfig {
    CloudBackendMode mode = CloudBackendMode::Local;
    QString callableOrigin;   // base of the callable functions ("https://host")
    QString appId;            // backend application identifier
    QString storageBucket;
    QString storageHost;      // file storage service host
    QString linkWebHost;      // web host of the desktop link QR address
    QString catalogEndpoint;  // static file host of the hosted track catalogue
    QString updateFeedBase;   // folder of the update feeds
    // A hosted project (remote mode). The API key names the project to its services; it is
    // configuration, not a secret. Empty endpoints take the hosted services' own; the emulators
    // stand in by naming theirs ("http://127.0.0.1:<port>", loopback only for plain http).
    QString projectId;
    QString apiKey;
    QString databaseId;          // "(default)" when empty
    QString documentsEndpoint;   // document service origin
    QString identityEndpoint;    // identity toolkit base
    QString secureTokenEndpoint; // secure-token service base

    bool operator==(const CloudBackendConfig &) const = default;
};

class CloudBackendConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char *kCloudBackendConfigFileName = "backend.json";

Json toJson(const CloudBackendConfig &config);
// Starts from the defaults; unknown keys are ignored. Throws CloudBackendConfigError when
// a known key has the wrong type or the mode is neither "local" nor "remote".
CloudBackendConfig cloudBackendConfigFromJson(const Json &json);
// Reads backend.json in the support folder; the defaults when there is none. Throws
// CloudBackendConfigError naming the file when it cannot be read, is not JSON or is
// refused by cloudBackendConfigFromJson.
CloudBackendConfig readCloudBackendConfig(const QString &supportFolder);

} // namespace quintrel
