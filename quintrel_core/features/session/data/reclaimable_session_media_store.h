#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

class SessionDatabase;

// Records where the media of a session removed by a cloud deletion were set aside.
class ReclaimableSessionMediaStore {
public:
    explicit ReclaimableSessionMediaStore(SessionDatabase &database) : m_db(database) {}

    // In one transaction: deletes the session row (laps and streams follow) and, when a path
    // is given, records the media under the local key, replacing an earlier record.
    QCoro::Task<> removeSessionAndRecord(QString localKey, std::optional<QString> mediaRelativePath, std::optional<QString> ownerUid,
                                         std::optional<QString> sessionId, qint64 removedAtMs);

private:
    SessionDatabase &m_db;
};

} // namespace quintrel
