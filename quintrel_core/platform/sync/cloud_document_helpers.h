#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quintrel {

// A write refused because the stored document (or a list element or nested object of it)
// was written by a newer schema than this build knows.
class CloudDocumentSchemaNewerException : public std::runtime_error {
public:
    explicit CloudDocumentSchemaNewerException(QString description);
    const QString &description() const { return m_description; }

private:
    QString m_description;
};

// How unknown members of one list field's elements are carried over.
struct UnknownFieldListSpec {
    QString idField;
    QStringList knownFields;
    std::optional<qint64> maxSchemaVersion;
    QStringList preserveWhenAbsent;

    static const UnknownFieldListSpec &layoutPresets();
    static const UnknownFieldListSpec &sessionTelemetryStreams();
};

// The document to write: the outgoing one plus every stored field this build does not know,
// also inside the elements of the given lists (matched by id).
Json preserveUnknownFields(const Json &outgoing, const QStringList &knownTopLevelFields, const Json *stored,
                           const std::vector<std::pair<QString, UnknownFieldListSpec>> &listSpecs = {});

// Whether the stored document's integer "schemaVersion" is greater than the given one.
bool cloudDocumentSchemaIsNewer(const Json *stored, qint64 writtenVersion);

// Backend timestamps travel as {"__timestamp": {"seconds": s, "nanoseconds": n}}.
Json cloudTimestampForTesting(qint64 utcUs);
bool isCloudTimestamp(const Json &value);

// A backend timestamp (either tagged form) or an ISO-8601 text as µs since the epoch (UTC),
// or nullopt.
std::optional<qint64> readFirestoreTimestamp(const Json &value);
std::map<QString, qint64> readFirestoreTombstones(const Json &value);

} // namespace quintrel
