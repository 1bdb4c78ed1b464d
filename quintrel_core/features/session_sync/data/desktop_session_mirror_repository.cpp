/*
 * Serves as the desktop's local session store by passing reads and saves to the SQL repository and
 * handling deletion itself. Deletion comes in two forms, and both deal with the session folder
 * before the database row, so a failure there leaves the session listed. A cloud tombstone removes
 * telemetry, moves the remaining media under reclaimed_media/ and then removes the record, while a
 * user's request renames the folder, deletes the row and then deletes the files. The file helpers
 * report failures as one exception type, which lets the tombstone path tell a deferred move from
 * other errors. Opening a sample writer is refused.
 */
#include "quintrel_core/features/session_sync/data/desktop_session_mirror_repository.h"

#include "quintrel_core/features/session/data/reclaimable_session_media_store.h"
#include "quintrel_core/features/session/data/session_folder.h"
#include "quintrel_core/features/session/data/session_telemetry_payload_store.h"
#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"
#include "quintrel_core/features/session/data/staged_session_deletion.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/log_bridge.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUrl>
#include <QtCore/QUuid>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace quintrel {

// Moving media aside failed in the file system, as opposed to a fault of ours.
class MirrorFileSystemError : public std::system_error {
public:
    using std::system_error::system_error;
};

namespace {

void mirrorLog(LogLevel level, const QString &message, Json fields)
{
    logbridge::write(level, QStringLiteral("desktop.sessions.store"), message, std::move(fields));
}

// Being noreturn lets the writer functions below end in this call without a return value.
[[noreturn]] void throwOutsideMirror(const char *member)
{
    throw UnsupportedSessionOperationError(std::string(member) + " is outside the desktop session mirror.");
}

// Hidden and system entries count too, so a folder holding only a dot file or a broken link is not
// taken for empty.
bool mirrorFolderIsEmpty(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

// encodeName() gives the bytes the file system uses for the name, so Qt and std::filesystem refer
// to the same entry.
std::filesystem::path mirrorPath(const QString &path) { return QFile::encodeName(path).toStdString(); }

// What is at a path, links not followed; not_found when nothing is.
std::filesystem::file_type mirrorEntryType(const std::filesystem::path &path)
{
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    // A missing entry can set the error code as well, yet it is a normal answer here; only other
    // failures throw.
    if (status.type() != std::filesystem::file_type::not_found && error)
        throw MirrorFileSystemError(error, "Could not look at the reclaimed media");
    return status.type();
}

// Where `name` can go in `folder` without replacing anything: the name itself, else with "-2",
// "-3", ... before its extension.
std::filesystem::path mirrorFreeName(const std::filesystem::path &folder, const std::filesystem::path &name)
{
    if (mirrorEntryType(folder / name) == std::filesystem::file_type::not_found)
        return folder / name;
    // Counting starts at 2 because the plain name is the first. If clip.mp4 and clip-2.mp4 exist,
    // the result is clip-3.mp4. Links count as taken, even broken ones, since the lookup does not
    // follow them.
    for (int n = 2;; ++n) {
        auto candidate = folder / (name.stem().string() + '-' + std::to_string(n) + name.extension().string());
        if (mirrorEntryType(candidate) == std::filesystem::file_type::not_found)
            return candidate;
    }
}

// A rename can replace an existing file without an error, so callers pass a target they have just
// found to be free.
void mirrorRename(const std::filesystem::path &from, const std::filesystem::path &to)
{
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (error)
        throw MirrorFileSystemError(error, "Could not move the session folder aside");
}

// Moves everything of `from` into the folder `into`, folder by folder: what `into` holds stays,
// and an entry whose name is taken there gets a free name beside it. `from` goes once empty.
void mirrorMergeInto(const std::filesystem::path &from, const std::filesystem::path &into)
{
    std::error_code error;
    // The names are collected before anything moves, because renaming entries out of a folder
    // while iterating over it may skip or repeat some.
    std::vector<std::filesystem::path> entries;
    for (std::filesystem::directory_iterator it(from, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error))
        entries.push_back(it->path());
    // This catches a failure to open the folder as well as one part-way, as both end the loop with
    // the error set. Nothing has moved at this point.
    if (error)
        throw MirrorFileSystemError(error, "Could not list the session folder");
    for (const auto &entry : entries) {
        const auto there = into / entry.filename();
        // Only two real folders are merged. If both sides hold photos/a.jpg, the recursion leaves
        // the old file and moves the new one in as photos/a-2.jpg. A link to a folder has its own
        // type, so it is moved as a link and its target is not entered.
        if (mirrorEntryType(entry) == std::filesystem::file_type::directory
            && mirrorEntryType(there) == std::filesystem::file_type::directory)
            mirrorMergeInto(entry, there);
        else
            mirrorRename(entry, mirrorFreeName(into, entry.filename()));
    }
    // This removal is not recursive: a file that appeared during the merge makes it fail instead
    // of being deleted. After an error the entries not yet moved are still in `from`, so another
    // merge can carry on with them.
    std::filesystem::remove(from, error);
    if (error)
        throw MirrorFileSystemError(error, "Could not remove the emptied session folder");
}

} // namespace

DesktopSessionMirrorRepository::DesktopSessionMirrorRepository(SqliteSessionRecordingRepository &sql,
                                                               ReclaimableSessionMediaStore &reclaimable,
                                                               const Clock &clock,
                                                               SessionTelemetryPayloadStore &payloads,
                                                               QString supportFolder, OwnerLookup ownerOf)
    : m_sql(sql), m_reclaimable(reclaimable), m_clock(clock), m_payloads(payloads),
      m_supportFolder(std::move(supportFolder)), m_ownerOf(std::move(ownerOf))
{
}

// This and the other forwarding members are plain functions, not coroutines: they hand back the
// SQL repository's task, and its failures reach the caller unchanged.
QCoro::Task<QList<SessionRecordingSummary>> DesktopSessionMirrorRepository::loadSessions()
{
    return m_sql.loadSessions();
}

QCoro::Task<std::optional<SessionRecordingSummary>>
DesktopSessionMirrorRepository::loadSessionByStorageKey(const QString &storageKey)
{
    return m_sql.loadSessionByStorageKey(storageKey);
}

QCoro::Task<> DesktopSessionMirrorRepository::saveSession(const SessionRecordingSummary &session)
{
    return m_sql.saveSession(session);
}

QCoro::Task<> DesktopSessionMirrorRepository::writeSessionNotes(const QString &storageKey,
                                                                const std::optional<QString> &notes,
                                                                bool notesPendingPublish)
{
    return m_sql.writeSessionNotes(storageKey, notes, notesPendingPublish);
}

QCoro::Task<> DesktopSessionMirrorRepository::saveSessionAuthoringTelemetryPresence(const SessionRecordingSummary &session)
{
    return m_sql.saveSessionAuthoringTelemetryPresence(session);
}

QCoro::Task<QStringList> DesktopSessionMirrorRepository::loadStorageKeysOwingSessionNotes()
{
    return m_sql.loadStorageKeysOwingSessionNotes();
}

// Telemetry goes first, then the media, then the record. The first two steps can end the work
// early with a warning and a normal return, so a caller can't tell from the result that the row
// was kept.
QCoro::Task<> DesktopSessionMirrorRepository::deleteSession(const SessionRecordingSummary &session)
{
    // The copy lives in the coroutine frame, because the caller's reference may be gone after a
    // suspension.
    const SessionRecordingSummary s = session;
    auto deleting = m_payloads.deleteTelemetryPayloads(s);
    const TelemetryPayloadDeletion telemetry = co_await std::move(deleting);
    // A single stuck file is enough to stop here. Going on would move that telemetry into the
    // reclaimed media along with the rest of the folder.
    if (telemetry.failed > 0) {
        mirrorLog(LogLevel::warning, QStringLiteral("Deferred a cloud tombstone: telemetry could not be removed."),
                            {{"session", s.id}, {"stuck_files", telemetry.failed}});
        co_return;
    }
    const QString key = s.storageKey();
    std::optional<QString> retained;
    try {
        auto quarantine = quarantineRetainedMedia(key);
        retained = co_await std::move(quarantine);
    } catch (const MirrorFileSystemError &error) {
        mirrorLog(LogLevel::warning, QStringLiteral("Deferred a cloud tombstone: retained media could not be set aside."),
                            {{"session", s.id}, {"error", QString::fromLocal8Bit(error.code().message().c_str())}});
        co_return;
    }
    // The record goes last, with the path its media now have, or none when nothing was kept.
    auto removing = m_reclaimable.removeSessionAndRecord(key, retained, m_ownerOf(key), s.id, m_clock.nowUtcMs());
    co_await std::move(removing);
    mirrorLog(LogLevel::info, QStringLiteral("Cloud tombstone removed the cached session and its telemetry."),
                     {{"session", s.id}, {"telemetry_files", telemetry.deleted}, {"media_retained", retained.has_value()}});
}

// Returns a path relative to the support folder, and none when there was no folder, an empty one
// or a link. File system failures throw MirrorFileSystemError, which deleteSession() turns into a
// deferral.
QCoro::Task<std::optional<QString>> DesktopSessionMirrorRepository::quarantineRetainedMedia(const QString &storageKey)
{
    // The folder name check refuses keys that could leave sessions/ before any file is touched.
    sessionFolderName(storageKey);
    const QDir root(m_supportFolder);
    const QString folder = root.filePath(sessionRelativeDirectory(storageKey));
    const QFileInfo info(folder);
    // The link test has to come before isDir(), which follows links and would accept a link to a
    // folder.
    if (info.isSymLink()) {
        // Never carry a link (or what it points at) into the reclaimed media.
        QFile::remove(folder);
        co_return std::nullopt;
    }
    if (!info.isDir()) {
        co_return std::nullopt;
    }
    // An empty folder is removed here, so no empty entry is made under reclaimed_media/.
    if (mirrorFolderIsEmpty(folder)) {
        QDir().rmdir(folder);
        co_return std::nullopt;
    }
    // The folder under reclaimed_media/ is the key encoded as one URI component.
    const QString encodedKey = QString::fromLatin1(QUrl::toPercentEncoding(storageKey, "!*'()"));
    const QString reclaimed = root.filePath(QStringLiteral("reclaimed_media"));
    // Encoding turns a slash into %2F, so the key stays one path component: "a/b c" becomes
    // a%2Fb%20c.
    const std::filesystem::path target = mirrorPath(reclaimed + u'/' + encodedKey);
    // The type is read without following links, so a link to a folder takes the default branch and
    // nothing is merged through it.
    switch (mirrorEntryType(target)) {
    case std::filesystem::file_type::not_found:
        if (!root.mkpath(QStringLiteral("reclaimed_media"))) {
            throw MirrorFileSystemError(std::error_code(errno, std::generic_category()),
                                        "Could not create reclaimed_media");
        }
        mirrorRename(mirrorPath(folder), target);
        break;
    case std::filesystem::file_type::directory:
        // Media set aside before under this key: the record names that folder, so these join it.
        mirrorMergeInto(mirrorPath(folder), target);
        break;
    default: {
        // Something this store never makes (a link, a file) holds the name: the media go beside it.
        const std::filesystem::path aside = mirrorFreeName(mirrorPath(reclaimed), target.filename());
        // The path returned is built from the name really chosen. If a file already holds k1, the
        // media go to k1-2 and the result is reclaimed_media/k1-2.
        mirrorRename(mirrorPath(folder), aside);
        co_return QStringLiteral("reclaimed_media/") + QFile::decodeName(QByteArray::fromStdString(aside.filename().string()));
    }
    }
    co_return QStringLiteral("reclaimed_media/") + encodedKey;
}

// Unlike the tombstone path, this one throws when the folder can't be moved or the row can't be
// deleted, so the person asking learns that the session is still there.
QCoro::Task<> DesktopSessionMirrorRepository::deleteSessionAtUserRequest(const SessionRecordingSummary &session)
{
    const SessionRecordingSummary s = session;
    const QDir root(m_supportFolder);
    const QString folder = root.filePath(sessionRelativeDirectory(s.storageKey()));
    std::optional<QString> movedAside;
    const QFileInfo info(folder);
    // A missing folder or a link is not staged: movedAside stays empty and only the row deletion
    // follows.
    if (info.isDir() && !info.isSymLink()) {
        // Moved aside first, so a crash mid-way never leaves a listed session with half its files.
        const QString aside = root.filePath(QStringLiteral("sessions/.deleting-") +
                                            QUuid::createUuid().toString(QUuid::WithoutBraces));
        // A rename moves the whole folder in one step, where deleting file by file could stop
        // half-way. The random name keeps two deletions from meeting in one staging folder.
        if (::rename(QFile::encodeName(folder).constData(), QFile::encodeName(aside).constData()) != 0) {
            // errno is copied at once, since the logging calls that follow may change it.
            const int error = errno;
            mirrorLog(LogLevel::warning, QStringLiteral("Session deletion deferred: a file in it is in use."),
                {{"session", s.id}, {"error", QString::fromLocal8Bit(std::strerror(error))}});
            throw std::runtime_error("Could not move the session folder aside: " + std::string(std::strerror(error)));
        }
        movedAside = aside;
    }
    try {
        // The folder is gone from its place, so the SQL store's own folder removal finds nothing.
        auto removing = m_sql.deleteSession(s);
        co_await std::move(removing);
    } catch (...) {
        // The folder goes back before the error is passed on, so the row that remains has its
        // files again. The helper is a plain function because co_await is not allowed inside a
        // handler.
        if (movedAside)
            putStagedFolderBack(s, *movedAside, folder);
        throw;
    }
    // From here the session is gone from the database, so leftover files no longer count as a
    // failure: they are logged and the call still succeeds.
    bool filesRemoved = true;
    if (movedAside) {
        std::error_code removal;
        // The error_code form reports through `removal` and does not throw for file system errors.
        std::filesystem::remove_all(QFile::encodeName(*movedAside).toStdString(), removal);
        if (removal) {
            filesRemoved = false;
            mirrorLog(LogLevel::warning, QStringLiteral("A deleted session's files could not all be removed yet."),
                {{"session", s.id}, {"error", QString::fromLocal8Bit(removal.message())}});
        }
    }
    mirrorLog(LogLevel::info, QStringLiteral("Session removed from this computer at the member's request."),
        {{"session", s.id}, {"files_removed", filesRemoved}});
}

// Does not report failure to its caller, which is about to rethrow the original error; the log
// entry carries the outcome.
void DesktopSessionMirrorRepository::putStagedFolderBack(
    const SessionRecordingSummary &session, const QString &staged, const QString &folder)
{
    if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(folder).constData()) == 0)
        return;
    // Saved before the marking below, which may make system calls of its own and overwrite errno.
    const int error = errno;
    // The row is still there: its files must not be left where the start-up sweep removes them.
    const bool marked = markStagedSessionDeletionForRestore(staged, sessionFolderName(session.storageKey()));
    mirrorLog(LogLevel::error, QStringLiteral("Could not put a session's folder back after its deletion failed."),
        {{"session", session.id}, {"staged", staged}, {"folder", folder},
            {"error", QString::fromLocal8Bit(std::strerror(error))}, {"restoreAtStart", marked}});
}

// Samples are read through the SQL repository too; nothing is cached here.
QCoro::Task<GpsSampleList> DesktopSessionMirrorRepository::loadGpsSamples(const SessionRecordingSummary &session)
{
    return m_sql.loadGpsSamples(session);
}

QCoro::Task<TelemetrySampleList> DesktopSessionMirrorRepository::loadObdSamples(const SessionRecordingSummary &session)
{
    return m_sql.loadObdSamples(session);
}

QCoro::Task<HeartRateSampleList> DesktopSessionMirrorRepository::loadHeartRateSamples(const SessionRecordingSummary &session)
{
    return m_sql.loadHeartRateSamples(session);
}

QCoro::Task<SessionCanBusChannelData> DesktopSessionMirrorRepository::loadCanBusChannels(const SessionRecordingSummary &session)
{
    return m_sql.loadCanBusChannels(session);
}

QCoro::Task<std::any> DesktopSessionMirrorRepository::computeOverLoadedSessionErased(const SessionRecordingSummary &session,
                                                                                     ErasedSessionComputation compute,
                                                                                     LoadedSessionOptions options)
{
    // The computation is moved on, so it is handed over once and its type-erased result comes back
    // as the repository produced it.
    return m_sql.computeOverLoadedSessionErased(session, std::move(compute), options);
}

// The four writer functions have no co_await or co_return, so they throw during the call itself,
// before there is a task to await.
QCoro::Task<std::shared_ptr<GpsSampleWriter>> DesktopSessionMirrorRepository::openGpsSampleWriter(const QString &)
{
    throwOutsideMirror("openGpsSampleWriter");
}

QCoro::Task<std::shared_ptr<ObdSampleWriter>> DesktopSessionMirrorRepository::openObdSampleWriter(const QString &)
{
    throwOutsideMirror("openObdSampleWriter");
}

QCoro::Task<std::shared_ptr<HeartRateSampleWriter>> DesktopSessionMirrorRepository::openHeartRateSampleWriter(const QString &)
{
    throwOutsideMirror("openHeartRateSampleWriter");
}

QCoro::Task<std::shared_ptr<CanBusSampleWriter>> DesktopSessionMirrorRepository::openCanBusSampleWriter(const QString &,
                                                                                                        const QStringList &)
{
    throwOutsideMirror("openCanBusSampleWriter");
}

} // namespace quintrel
