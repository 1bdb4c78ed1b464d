#pragma once

#include "quintrel_core/features/tracks/domain/test_track.h"
#include "quintrel_core/platform/json.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quintrel {

class CloudDocuments;

struct CloudCustomTracksSnapshot {
    std::vector<TestTrack> tracks; // document order
    std::map<QString, qint64> tombstones; // track id to deletion time, µs UTC
};

// A user id that cannot name one path segment.
class CustomTrackUserIdError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Reads the account's custom-track library, users/{uid}/customTracks/library. Read only.
class CloudCustomTrackStore {
public:
    explicit CloudCustomTrackStore(CloudDocuments &documents)
        : m_documents(&documents)
    {
    }

    // None when the document does not exist or has no readable "updatedAt". Backend failures,
    // a user id that is not one path segment (CustomTrackUserIdError) and tracks the codec
    // refuses with an error propagate.
    QCoro::Task<std::optional<CloudCustomTracksSnapshot>> loadTracks(QString uid);

    // The decoding of the document's data, without the backend.
    static std::optional<CloudCustomTracksSnapshot> decodeSnapshot(const Json &data);

private:
    CloudDocuments *m_documents;
};

} // namespace quintrel
