#pragma once

#include "quintrel_core/platform/cloud/local/local_cloud_access_rules.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QHash>
#include <QtCore/QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace quintrel {

// What a callable function knows of its caller: the uid of a verified ID token (or none)
// and a key naming the client for rate limits.
struct LocalCallContext {
    CloudCaller caller;
    QString clientKey;

    bool operator==(const LocalCallContext &) const = default;
};

enum class LocalCallAccess { Anyone, SignedIn };

// The embedded backend's callable functions by name. A function fails with
// CallableFunctionsException carrying a canonical status name.
class LocalCloudFunctions {
public:
    using Function = std::function<QCoro::Task<Json>(LocalCallContext context, Json data)>;

    void add(const QString &name, LocalCallAccess access, Function function);
    bool contains(const QString &name) const { return m_functions.contains(name); }
    // Who may call that function, or none for an unknown name.
    std::optional<LocalCallAccess> access(const QString &name) const;

    // "not-found" for an unknown name, "unauthenticated" for a signed-in function called
    // without a uid, "invalid-argument" when data is not a map.
    QCoro::Task<Json> call(QString name, LocalCallContext context, Json data) const;

private:
    struct Entry {
        LocalCallAccess access = LocalCallAccess::SignedIn;
        Function function;
    };
    QHash<QString, Entry> m_functions;
};

// The HTTP status with which the callable protocol answers a canonical status name, and
// that name in the protocol's upper-case form ("resource-exhausted" → "RESOURCE_EXHAUSTED").
int callableHttpStatus(const QString &code);
QString callableWireStatus(const QString &code);

} // namespace quintrel
