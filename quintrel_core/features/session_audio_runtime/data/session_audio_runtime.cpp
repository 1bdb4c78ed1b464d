/*
 * Ties a session's audio files, their repositories and the owner's recording library together.
 * Folders are derived from the storage root, the session's storage key and a hash of the owner
 * key; repositories and libraries are created on first use and kept in maps, so callers share one
 * instance. The callbacks wired here let a repository ask the export queue and the library before
 * it gives up a file, and let the library ask sessions and exports in turn. The rest builds audio
 * snapshots from the stored JSON, re-places embedded tracks and hands out playback status.
 */
#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/features/session/data/session_folder.h"
#include "quintrel_core/features/session_audio_runtime/domain/session_audio_coverage.h"
#include "quintrel_core/features/video_sync/data/video_auto_sync_resolver.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <algorithm>
#include <typeinfo>

namespace quintrel {

namespace {

AppLogger &runtimeLog() { return AppLog::of("session_audio"); }

bool runtimeFileExists(const QString &path) { return QFileInfo(path).isFile(); }

// Splits on both separators, so a path stored with backslashes compares with one that uses
// slashes.
QStringList runtimePathSegments(const QString &path)
{
    return path.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
}

Json readRuntimeJsonFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SessionAudioException(SessionAudioFailure::invalidFile);
    return parseJson(file.readAll());
}

} // namespace

bool sessionAudioBindingHolds(const Json &binding, const QString &path)
{
    if (!binding.is_object())
        return false;
    const auto p = binding.find("path");
    if (p == binding.end() || !p->is_string())
        return false;
    const QString bound = fromStd(p->get<std::string>());
    if (bound == path)
        return true;
    // A linked file must match exactly. Only an owned copy may be recognised by its place under
    // another root.
    const auto owned = binding.find("owned");
    if (owned == binding.end() || *owned != Json(true))
        return false;
    const QStringList a = runtimePathSegments(bound);
    const QStringList b = runtimePathSegments(path);
    // "/old/sessions/k1/audio/h1/a.wav" and "/new/sessions/k1/audio/h1/a.wav" both end in k1,
    // audio, h1, a.wav, so they match. Shorter paths never do.
    return a.size() >= 4 && b.size() >= 4 && a.mid(a.size() - 4) == b.mid(b.size() - 4);
}

void SessionAudioPlaybackStatusNotifier::setValue(SessionAudioPlaybackStatus value)
{
    // Listeners hear only real changes; publishing the same status again is silent.
    if (m_value == value)
        return;
    m_value = value;
    notifyListeners();
}

namespace {
// Not owned. It is null until setInstance() is called, so users of instance() must allow for null.
SessionAudioRuntime *g_sessionAudioRuntime = nullptr;
} // namespace

SessionAudioRuntime *SessionAudioRuntime::instance() { return g_sessionAudioRuntime; }

void SessionAudioRuntime::setInstance(SessionAudioRuntime *runtime) { g_sessionAudioRuntime = runtime; }

SessionAudioRuntime::SessionAudioRuntime(OwnerKeySource ownerKeySource, std::shared_ptr<SessionAudioDecoder> decoder,
                                         QString storageRoot)
    : m_ownerKeySource(std::move(ownerKeySource)), m_decoder(std::move(decoder)), m_root(canonicalPath(storageRoot))
{
}

// Only strips trailing separators; links and ".." are not resolved. "/data//" becomes "/data",
// while a lone "/" is kept. It also forms the repository map key, so one folder written both ways
// gives one repository.
QString SessionAudioRuntime::canonicalPath(const QString &path)
{
    QString out = path;
    while (out.size() >= 2 && (out.endsWith(u'/') || out.endsWith(u'\\')))
        out.chop(1);
    return out;
}

// No source, no key and an empty key all give "local", so signed-out audio still has an owner
// folder.
QString SessionAudioRuntime::ownerKey() const
{
    const std::optional<QString> key = m_ownerKeySource ? m_ownerKeySource() : std::nullopt;
    return key && !key->isEmpty() ? *key : QStringLiteral("local");
}

// The hex digest is 64 plain characters, so nothing in the owner key can add a separator to the
// path. Changing it would orphan the existing folders.
QString SessionAudioRuntime::ownerHash(const QString &ownerKey)
{
    return QString::fromLatin1(QCryptographicHash::hash(ownerKey.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString SessionAudioRuntime::audioDirectoryForKey(const QString &storageKey, const QString &ownerKey) const
{
    // The key names a folder only through sessionFolderName, so it can never leave sessions/.
    return m_root + QStringLiteral("/sessions/") + sessionFolderName(storageKey) + QStringLiteral("/audio/")
        + ownerHash(ownerKey);
}

QString SessionAudioRuntime::directoryFor(const SessionRecordingSummary &session, const QString &ownerKey) const
{
    return audioDirectoryForKey(session.storageKey(), ownerKey);
}

// Mixes lie beside audio.json in the session's own audio folder.
QString SessionAudioRuntime::mixDirectoryFor(const SessionRecordingSummary &session, const QString &ownerKey) const
{
    return directoryFor(session, ownerKey);
}

QString SessionAudioRuntime::libraryDirectory(const QString &ownerKey) const
{
    return m_root + QStringLiteral("/audio_library/") + ownerHash(ownerKey);
}

QString SessionAudioRuntime::envelopeDirectory() const { return m_root + QStringLiteral("/audio_envelopes"); }

// Tries the sessions folder first, then the library. Callers here that need a path in any case
// fall back to the one they passed in.
std::optional<QString> SessionAudioRuntime::currentRecordingPath(const QString &path) const
{
    if (auto p = SessionAudioRepository::reRootedIntoSessionsRoot(path, m_root + QStringLiteral("/sessions")))
        return p;
    return SessionAudioRepository::reRootedIntoSessionsRoot(path, m_root + QStringLiteral("/audio_library"));
}

bool SessionAudioRuntime::isManagedRecordingPath(const QString &path) const
{
    // The folder is resolved, not the file: a link kept in a session folder is ours to remove,
    // a folder link out of it is not.
    const QFileInfo file(path);
    // canonicalFilePath() is empty for a folder that does not exist, so such a path is not
    // managed.
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    if (folder.isEmpty() || file.fileName().isEmpty())
        return false;
    for (const char *managed : {"sessions", "audio_library"}) {
        const QString root = QFileInfo(m_root + u'/' + QLatin1String(managed)).canonicalFilePath();
        // The added slash keeps "/d/sessions_old" from matching "/d/sessions". It also rules out a
        // file lying directly in the managed root: only subfolders count.
        if (!root.isEmpty() && folder.startsWith(root + u'/'))
            return true;
    }
    return false;
}

SessionAudioRepository &SessionAudioRuntime::repository(const SessionRecordingSummary &session)
{
    const QString owner = ownerKey();
    return repositoryAt(directoryFor(session, owner), owner, session.id);
}

// Returns the one repository for a folder. The first call fixes its owner and session id; later
// calls get the same object whatever they pass. It is held by pointer, so the reference survives
// further insertions.
SessionAudioRepository &SessionAudioRuntime::repositoryAt(const QString &folder, const QString &ownerKey,
                                                          const QString &sessionId)
{
    const QString key = canonicalPath(folder);
    auto it = m_repositories.find(key);
    if (it != m_repositories.end())
        return *it->second;
    // Compares the owner fixed here with the current one, so the test turns false once another
    // owner becomes current.
    auto ownerTest = [this, ownerKey] { return this->ownerKey() == ownerKey; };
    // An export hold is enough to answer yes. Otherwise the library of this repository's owner,
    // not of the current one, is asked whether another session binds the file.
    auto inUse = [this, ownerKey](QString path) -> QCoro::Task<std::optional<bool>> {
        if (m_exportHold) {
            auto holding = m_exportHold(path);
            const auto held = co_await holding;
            if (held)
                co_return true;
        }
        auto asking = libraryFor(ownerKey).isSharedCopyInUse(path);
        co_return co_await asking;
    };
    auto linked = [this](QString path) -> QCoro::Task<std::optional<QString>> {
        // The resolver is read on each call, not when the repository is created; without one a
        // linked path is used as it stands.
        if (!m_linkedFileResolver)
            co_return path;
        auto resolving = m_linkedFileResolver(path);
        co_return co_await resolving;
    };
    auto reRoot = [this](QString path) { return currentRecordingPath(path); };
    auto repo = std::make_unique<SessionAudioRepository>(m_decoder, key, ownerTest, inUse, ownerKey, reRoot, linked,
                                                         sessionId);
    return *m_repositories.emplace(key, std::move(repo)).first->second;
}

SessionAudioRecordingLibrary &SessionAudioRuntime::library() { return libraryFor(ownerKey()); }

// One library per owner hash. Its hooks keep the owner key they were made with, so a library kept
// from before an owner change never works on the new owner's folders.
SessionAudioRecordingLibrary &SessionAudioRuntime::libraryFor(const QString &ownerKey)
{
    const QString key = ownerHash(ownerKey);
    auto it = m_libraries.find(key);
    if (it != m_libraries.end())
        return *it->second;
    SessionAudioRecordingLibraryHooks hooks;
    hooks.bindsRecording = [this, ownerKey](QString storageKey, QString path) {
        return bindsRecording(storageKey, ownerKey, path);
    };
    hooks.ownerTest = [this, ownerKey] { return this->ownerKey() == ownerKey; };
    hooks.reRoot = [this](QString path) { return currentRecordingPath(path).value_or(path); };
    hooks.exportHold = [this](QString path) -> QCoro::Task<bool> {
        // Read at call time, so a hold set by protectExports() after this library was created
        // still applies. Without one nothing is held.
        if (!m_exportHold)
            co_return false;
        auto holding = m_exportHold(path);
        co_return co_await holding;
    };
    hooks.storeMove = [this, ownerKey](RecordingLibraryEntry entry) { return moveIntoLibraryStore(ownerKey, entry); };
    hooks.managedFile = [this](QString path) { return isManagedRecordingPath(path); };
    auto library = std::make_unique<SessionAudioRecordingLibrary>(libraryDirectory(ownerKey) + QStringLiteral("/library.json"),
                                                                  std::move(hooks));
    return *m_libraries.emplace(key, std::move(library)).first->second;
}

// Moves a session's copy into the owner's store and points that session's bindings at it. Nullopt
// makes shareNow() return its entry unchanged.
QCoro::Task<std::optional<QString>> SessionAudioRuntime::moveIntoLibraryStore(QString ownerKey,
                                                                              RecordingLibraryEntry entry)
{
    const QString source = currentRecordingPath(entry.path).value_or(entry.path);
    try {
        if (!runtimeFileExists(source))
            co_return std::nullopt;
        // An unfinished export may still name the present path, so a held file is not moved.
        if (m_exportHold) {
            auto holding = m_exportHold(source);
            const auto held = co_await holding;
            if (held)
                co_return std::nullopt;
        }
        const QString extension = source.mid(source.lastIndexOf(u'.') + 1).toLower();
        const QString store = libraryDirectory(ownerKey) + QStringLiteral("/recordings");
        if (!QDir().mkpath(store))
            throw SessionAudioException(SessionAudioFailure::invalidFile);
        // Named by fingerprint, so the same recording from two sessions gets one place; "Take.WAV"
        // becomes the fingerprint plus ".wav".
        const QString target = store + u'/' + entry.fingerprint + u'.' + extension;
        // The storage key stands in when the entry does not list its owner session.
        QString sessionId = entry.ownerStorageKey;
        for (const auto &[key, id] : entry.sessions)
            if (key == entry.ownerStorageKey)
                sessionId = id;
        SessionAudioRepository &repo =
            repositoryAt(audioDirectoryForKey(entry.ownerStorageKey, ownerKey), ownerKey, sessionId);
        // Loaded before the file is touched: if loading fails, the copy is still where the
        // bindings say.
        auto loading = repo.load();
        co_await loading;
        // The same fingerprint is already stored, so the source is a second copy and is removed.
        // QFile::rename() would refuse to overwrite the target.
        if (runtimeFileExists(target)) {
            if (!QFile::remove(source))
                throw SessionAudioException(SessionAudioFailure::invalidFile);
        } else if (!QFile::rename(source, target)) {
            throw SessionAudioException(SessionAudioFailure::invalidFile);
        }
        // Comes after the move, so the bindings never name a target that is not there yet.
        auto rebinding = repo.rebindPath(source, target);
        co_await rebinding;
        co_return target;
    } catch (const std::exception &e) {
        runtimeLog().debug(QStringLiteral("Shared recording not moved into the store"), Json{{"type", typeNameOf(typeid(e))}});
    }
    co_return std::nullopt;
}

// Reads the session's audio.json straight from disk instead of opening a repository. A session
// without that file binds nothing.
QCoro::Task<bool> SessionAudioRuntime::bindsRecording(QString storageKey, QString ownerKey, QString path)
{
    try {
        const QString file = audioDirectoryForKey(storageKey, ownerKey) + QStringLiteral("/audio.json");
        if (!QFileInfo::exists(file))
            co_return false;
        const Json root = readRuntimeJsonFile(file);
        const Json document = root.value("document", Json::object());
        const Json deleted = document.value("deleted", Json::array());
        const Json tracks = document.value("tracks", Json::object());
        const Json bindings = root.value("bindings", Json::object());
        const QString wanted = currentRecordingPath(path).value_or(path);
        for (auto it = bindings.begin(); it != bindings.end(); ++it) {
            // A binding may outlive its track. It counts only while the track is still in the
            // document and not listed as deleted.
            const bool isDeleted = std::find(deleted.begin(), deleted.end(), Json(it.key())) != deleted.end();
            if (isDeleted || !tracks.contains(it.key()) || !it->is_object())
                continue;
            const auto p = it->find("path");
            if (p == it->end() || !p->is_string())
                continue;
            const QString bound = fromStd(p->get<std::string>());
            // Both sides are brought to the current root first, so a path stored before the root
            // moved still matches.
            if (currentRecordingPath(bound).value_or(bound) == wanted)
                co_return true;
        }
        co_return false;
    } catch (...) {
        // An unreadable session counts as binding the file, so nothing it may need is deleted.
    }
    co_return true;
}

// Builds the snapshot an export carries, without changing anything on disk. Nullopt means the
// session has no audio file or its audio is not marked explicit; a wrong version or owner throws
// instead.
std::optional<Json> SessionAudioRuntime::capture(const SessionRecordingSummary &session,
                                                 const SessionVideoAlignment &alignment,
                                                 const QList<SessionVideoSegment> &clips)
{
    const QString owner = ownerKey();
    const QString folder = directoryFor(session, owner);
    const QString file = folder + QStringLiteral("/audio.json");
    if (!QFileInfo::exists(file))
        return std::nullopt;
    const Json root = readRuntimeJsonFile(file);
    if (!root.is_object() || root.value("version", Json()) != Json(1) || root.value("owner", Json()) != Json(toStd(owner)))
        throw SessionAudioException(SessionAudioFailure::version);
    if (root.value("explicit", Json()) != Json(true))
        return std::nullopt;
    Json document = root.value("document", Json());
    if (!document.is_object())
        throw SessionAudioException(SessionAudioFailure::invalidFile);
    // Two levels up: sessions/k1/audio/h1 leads to sessions/k1.
    const QString sessionFolder = QDir::cleanPath(folder + QStringLiteral("/../.."));
    Json bindings = Json::object();
    const Json storedBindings = root.value("bindings", Json::object());
    for (const auto &[id, value] : storedBindings.items()) {
        Json copy = value;
        if (value.is_object() && value.contains("path") && value["path"].is_string()) {
            const QString stored = fromStd(value["path"].get<std::string>());
            QString repaired = SessionAudioRepository::repairedBindingPath(stored, sessionFolder);
            // The repair within the session folder comes first. The re-rooted path replaces it
            // only if the repaired file is missing and the other exists; if neither exists, the
            // repaired path is kept.
            if (!runtimeFileExists(repaired))
                if (const auto current = currentRecordingPath(stored); current && runtimeFileExists(*current))
                    repaired = *current;
            copy["path"] = toStd(repaired);
        }
        bindings[id] = std::move(copy);
    }
    Json placed = Json::object();
    const Json storedTracks = document.value("tracks", Json::object());
    for (const auto &[id, value] : storedTracks.items()) {
        const SessionAudioTrack track = SessionAudioTrack::fromJson(value);
        std::optional<QString> bound;
        if (bindings.contains(id) && bindings[id].is_object() && bindings[id].contains("path")
            && bindings[id]["path"].is_string())
            bound = fromStd(bindings[id]["path"].get<std::string>());
        // Uses the repaired binding, not the stored one, so an embedded track is matched to its
        // clip by the path that is valid now. A track without a binding is passed on with no path.
        placed[id] = mapEmbeddedSessionAudio(track, bound, clips, alignment).toJson();
    }
    document["tracks"] = std::move(placed);
    return Json{{"version", 1}, {"owner", toStd(owner)}, {"document", document}, {"bindings", bindings}};
}

// One notifier per owner and session, held by pointer so its address stays the same as the map
// grows. A changed owner gets a separate one.
SessionAudioPlaybackStatusNotifier &SessionAudioRuntime::playbackStatus(const SessionRecordingSummary &session)
{
    const QString key = ownerKey() + u':' + session.storageKey();
    auto &slot = m_statuses[key];
    if (!slot)
        slot = std::make_unique<SessionAudioPlaybackStatusNotifier>();
    return *slot;
}

void SessionAudioRuntime::publishPlaybackStatus(SessionAudioPlaybackStatusNotifier &notifier, const void *binding,
                                                SessionAudioPlaybackStatus status)
{
    // The publisher is set before the value, so a listener called from setValue() already finds
    // the new one in place. The latest publisher takes over.
    notifier.m_publisher = binding;
    notifier.setValue(status);
}

void SessionAudioRuntime::retirePlaybackStatus(SessionAudioPlaybackStatusNotifier &notifier, const void *binding)
{
    // Only the latest publisher may reset the status. If A publishes, then B, a late retire from A
    // does nothing, while one from B sets legacy.
    if (notifier.m_publisher != binding)
        return;
    notifier.m_publisher = nullptr;
    notifier.setValue(SessionAudioPlaybackStatus::legacy);
}

// Places embedded tracks again after clips or alignment changed. The alignment must not be null.
// Arguments are taken by value because they are used after the method suspends.
QCoro::Task<> SessionAudioRuntime::refreshVideoMappings(SessionRecordingSummary session, QList<SessionVideoSegment> clips,
                                                        std::shared_ptr<const SessionVideoAlignment> alignment)
{
    SessionAudioRepository &repo = repository(session);
    auto loading = repo.load();
    co_await loading;
    for (const SessionAudioTrack &track : repo.tracks()) {
        const SessionAudioTrack placed = mapEmbeddedSessionAudio(track, repo.pathFor(track.id()), clips, *alignment);
        // Compared by their JSON form, so a track whose placement did not change causes no update.
        if (placed.toJson() != track.toJson()) {
            auto saving = repo.update(placed);
            co_await saving;
        }
    }
}

std::unique_ptr<VideoAutoSyncResolver> SessionAudioRuntime::makeSyncResolver() const
{
    // Null when no factory is set, which callers must check.
    return m_syncResolvers ? m_syncResolvers() : nullptr;
}

RecordingEnvelopeStore &SessionAudioRuntime::envelopes()
{
    if (!m_envelopes)
        m_envelopes = std::make_unique<RecordingEnvelopeStore>(envelopeDirectory());
    return *m_envelopes;
}

// Installs the two tests that keep files of unfinished exports: one for recordings, one for
// finished mixes. Calling it again replaces both.
void SessionAudioRuntime::protectExports(std::shared_ptr<SessionAudioExportQueue> queue)
{
    m_exportHold = [queue](QString path) -> QCoro::Task<bool> {
        const std::shared_ptr<SessionAudioExportQueue> held = queue; // the test may be replaced meanwhile
        // Waits for the saved queue; otherwise exports from the last run would not be seen just
        // after a start and their files would look free.
        auto restoring = held->restored();
        co_await restoring;
        for (const SessionAudioExportQueueEntry &entry : held->audioEntries()) {
            if (entry.finished || !entry.audioSnapshots.is_object())
                continue;
            for (const auto &[key, snapshot] : entry.audioSnapshots.items()) {
                if (!snapshot.is_object() || !snapshot.contains("bindings") || !snapshot["bindings"].is_object())
                    continue;
                // One matching binding in any snapshot of an unfinished entry is enough to hold
                // the file.
                for (const auto &[id, binding] : snapshot["bindings"].items())
                    if (sessionAudioBindingHolds(binding, path))
                        co_return true;
            }
        }
        co_return false;
    };
    m_exportMixHold = [queue](QString path) -> QCoro::Task<bool> {
        const std::shared_ptr<SessionAudioExportQueue> held = queue;
        auto restoring = held->restored();
        co_await restoring;
        // Mixes match by absolute path only. Unlike recordings, they are not recognised under
        // another root.
        const QString wanted = QFileInfo(path).absoluteFilePath();
        for (const SessionAudioExportQueueEntry &entry : held->audioEntries())
            if (!entry.finished)
                for (const QString &mix : entry.audioMixPaths)
                    if (QFileInfo(mix).absoluteFilePath() == wanted)
                        co_return true;
        co_return false;
    };
}

} // namespace quintrel
