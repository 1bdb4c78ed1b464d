#pragma once

#include <QtCore/QHashFunctions>
#include <QtCore/QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <stdexcept>

namespace quintrel {

// A state a mapping plan or the stage cannot serve (a file outside the plan, a second suspension).
class SessionVideoStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// One version of a video file: a file rewritten at the same path is another identity.
struct SessionVideoFileIdentity {
    QString path; // absolute; a composition's pseudo-path
    qint64 sizeBytes = 0;
    qint64 modifiedMs = 0;

    bool operator==(const SessionVideoFileIdentity &) const = default;
};
size_t qHash(const SessionVideoFileIdentity &identity, size_t seed = 0) noexcept;

struct SessionVideoFilePosition {
    SessionVideoFileIdentity file;
    qint64 positionMs = 0;

    bool operator==(const SessionVideoFilePosition &) const = default;
};

// One chapter file of a recording, whatever file currently holds it.
struct SessionVideoMappingEntryKey {
    QString groupId;
    qint64 chapterIndex = 0;

    bool operator==(const SessionVideoMappingEntryKey &) const = default;
};
size_t qHash(const SessionVideoMappingEntryKey &key, size_t seed = 0) noexcept;

// Where a telemetry time falls: the file, a position in it (not clamped to its length) and the chapter.
struct SessionVideoFileTarget {
    SessionVideoFileIdentity file;
    qint64 positionMs = 0;
    SessionVideoMappingEntryKey entryKey;

    bool operator==(const SessionVideoFileTarget &) const = default;
};

// The identity of an existing file; none for an empty or relative path, a missing file or a
// file-system error. A relative path is refused rather than taken against the working folder,
// which would name whatever file happens to sit there.
std::optional<SessionVideoFileIdentity> sessionVideoFileIdentityOf(const QString &path);
QCoro::Task<std::optional<SessionVideoFileIdentity>> resolveSessionVideoFileIdentity(QString path);

} // namespace quintrel
