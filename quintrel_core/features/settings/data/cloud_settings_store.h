#pragma once

#include "quintrel_core/features/settings/domain/settings_snapshot.h"
#include "quintrel_core/platform/json.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <optional>

namespace quintrel {

class CloudDocuments;
class DocumentRef;

// The units and garage cars of the account's settings document.
struct CloudSettingsSnapshot {
    SettingsSnapshot settings;

    bool operator==(const CloudSettingsSnapshot &) const = default;
};

// Reads users/{uid}/settings/app, which the phone application writes; the desktop never
// writes it.
class CloudSettingsStore {
public:
    explicit CloudSettingsStore(CloudDocuments &documents)
        : m_documents(documents)
    {
    }
    virtual ~CloudSettingsStore() = default;

    // None when the document is missing or its "updatedAt" does not read as a time; backend
    // failures propagate.
    virtual QCoro::Task<std::optional<CloudSettingsSnapshot>> loadSettings(QString uid);

    static std::optional<CloudSettingsSnapshot> decode(const std::optional<Json> &data);
    // Throws CloudBackendException "invalid-argument" for an id that is not one path segment.
    static DocumentRef documentFor(const QString &uid);

private:
    CloudDocuments &m_documents;
};

} // namespace quintrel
