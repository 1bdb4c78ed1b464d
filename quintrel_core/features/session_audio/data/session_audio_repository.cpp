/*
 * Keeps one session's audio settings in a JSON root: a document of tracks and removed ids,
 * bindings from track id to file path, and a flag for an explicit mix. Public changes run as jobs
 * through m_queue; a job checks the owner, alters m_root in memory and calls persist, which writes
 * audio.json or puts the last written state back. Importing and relinking do their slow probing
 * and hashing before they queue a job. load must come first, because it reads the file and repairs
 * paths that no longer fit this install. A binding marked owned names a copy inside the audio
 * folder, and only such a file may be deleted here.
 */
#include "quintrel_core/features/session_audio/data/session_audio_repository.h"

#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace quintrel {

namespace {

AppLogger &sessionAudioRepositoryLog() { return AppLog::of("session_audio"); }

// A folder or a link whose target is gone counts as absent.
bool audioFileExists(const QString &path)
{
    return QFileInfo(path).isFile();
}

// Splits at both separators, so a path stored on another platform can be read here: "C:\a\b.wav"
// gives "C:", "a" and "b.wav".
QStringList audioPathPieces(const QString &path)
{
    return path.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
}

// Finds "<sep>name<sep>" in path; the rest after it, with either separator made ours.
std::optional<QString> audioReRooted(const QString &path, const QString &folder, bool last)
{
    const QStringList pieces = audioPathPieces(folder);
    if (pieces.isEmpty())
        return std::nullopt;
    const QString &name = pieces.last();
    std::optional<qsizetype> found;
    // With folder "/new/s1", the path "/old/s1/audio/a.wav" matches "s1", keeps "audio/a.wav" and
    // becomes "/new/s1/audio/a.wav". A separator is required on both sides so that "s1" is not
    // found inside "s10". last decides whether the first or the final match counts.
    for (qsizetype at = path.indexOf(name); at >= 0; at = path.indexOf(name, at + 1)) {
        const qsizetype after = at + name.size();
        const auto isSep = [&](qsizetype i) { return i >= 0 && i < path.size() && (path[i] == u'/' || path[i] == u'\\'); };
        if (isSep(at - 1) && isSep(after)) {
            found = after + 1;
            if (!last)
                break;
        }
    }
    if (!found)
        return std::nullopt;
    QString rest = path.mid(*found);
    rest.replace(u'\\', u'/');
    // A path that ends at the folder itself names no file, so there is nothing to move.
    if (rest.isEmpty())
        return std::nullopt;
    QString root = folder;
    while (root.size() > 1 && (root.endsWith(u'/') || root.endsWith(u'\\')))
        root.chop(1);
    return root + u'/' + rest;
}

std::string audioJsonKey(const QString &id)
{
    return id.toStdString();
}

} // namespace

// Removal wins over change: an id in the base's deleted list or in removedIds loses its track, and
// changes for it are ignored. Other changes are laid over the stored track key by key, so keys a
// change does not mention survive, and so do unknown keys at the top of base. A base that is empty
// or not an object starts a new document; one whose version is not 1 is refused.
Json mergeSessionAudioDocument(const Json &base, const Json &changes, const QStringList &removedIds)
{
    const bool baseEmpty = !base.is_object() || base.empty();
    if (!baseEmpty && jsonInt(base, "version") != 1)
        throw SessionAudioException(SessionAudioFailure::version);
    std::set<std::string> deleted;
    if (const Json *list = baseEmpty ? nullptr : jsonField(base, "deleted"); list && list->is_array()) {
        for (const Json &id : *list) {
            if (id.is_string())
                deleted.insert(id.get<std::string>());
        }
    }
    for (const QString &id : removedIds)
        deleted.insert(audioJsonKey(id));
    Json tracks = Json::object();
    if (const Json *existing = baseEmpty ? nullptr : jsonField(base, "tracks"); existing && existing->is_object())
        tracks = *existing;
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (deleted.count(it.key()))
            continue;
        // A stored track that is not an object is replaced by a new one instead of being merged
        // into.
        Json merged = tracks.contains(it.key()) && tracks[it.key()].is_object() ? tracks[it.key()] : Json::object();
        const Json &change = it.value();
        // Keeps one step of history: when the mapping really differs, the stored one moves to
        // previousMapping before the change overwrites it. A change that carries its own
        // previousMapping wins, since it is copied afterwards.
        if (change.contains("mapping") && merged.contains("mapping") && !merged["mapping"].is_null()
            && merged["mapping"].dump() != change["mapping"].dump()) {
            merged["previousMapping"] = merged["mapping"];
        }
        for (auto c = change.begin(); c != change.end(); ++c)
            merged[c.key()] = c.value();
        tracks[it.key()] = std::move(merged);
    }
    // Needed besides the skip above, because the id may have had a track in base already.
    for (const std::string &id : deleted)
        tracks.erase(id);
    Json result = baseEmpty ? Json::object() : base;
    result["version"] = 1;
    result["tracks"] = std::move(tracks);
    Json list = Json::array();
    for (const std::string &id : deleted) // std::set keeps byte order, which is code order for UTF-8
        list.push_back(id);
    result["deleted"] = std::move(list);
    return result;
}

// ownerTest must be callable, as checkAccount calls it without a test. An empty inUseTest skips
// the question before a delete, and an empty pathReRooting just offers no candidate.
SessionAudioRepository::SessionAudioRepository(std::shared_ptr<SessionAudioDecoder> decoder, QString audioFolder,
                                               OwnerTest ownerTest, InUseTest inUseTest, QString ownerKey,
                                               PathReRooting pathReRooting, LinkedPathResolver linkedPathResolver,
                                               QString sessionId)
    : m_decoder(std::move(decoder))
    , m_audioFolder(std::move(audioFolder))
    , m_ownerTest(std::move(ownerTest))
    , m_inUseTest(std::move(inUseTest))
    , m_ownerKey(std::move(ownerKey))
    , m_pathReRooting(std::move(pathReRooting))
    , m_linkedPathResolver(std::move(linkedPathResolver))
    , m_sessionId(std::move(sessionId))
{
}

// The session folder lies two levels above the audio folder: "/data/s1/media/audio" gives
// "/data/s1". The path is worked out as text, so the folder need not exist.
QString SessionAudioRepository::sessionDirectory() const
{
    return QDir::cleanPath(m_audioFolder + QStringLiteral("/../.."));
}

// Repeated after long waits and just before results are kept, because the owner can change while a
// coroutine is suspended.
void SessionAudioRepository::checkAccount() const
{
    if (!m_ownerTest())
        throw SessionAudioException(SessionAudioFailure::unavailable);
}

// Returns a copy, empty if the field is absent or has the wrong type; changes to it count only
// once assigned back to m_root.
Json SessionAudioRepository::document() const
{
    const Json *doc = jsonField(m_root, "document");
    return doc && doc->is_object() ? *doc : Json::object();
}

Json SessionAudioRepository::bindings() const
{
    const Json *b = jsonField(m_root, "bindings");
    return b && b->is_object() ? *b : Json::object();
}

// Discards every change made in memory since the last successful write, not just the latest one.
// The track cache goes too, or tracks() would still show the discarded state.
void SessionAudioRepository::restoreLastWritten()
{
    m_root = parseJson(m_lastWritten);
    m_trackCache.reset();
}

QCoro::Task<> SessionAudioRepository::load()
{
    auto job = [this] { return loadNow(); };
    auto task = m_queue.run(job);
    co_await task;
}

// Works on a local root and moves it into m_root only when the whole file has been accepted, so a
// refused file leaves the members as they were. Once m_loaded is set, further calls return after
// the owner check.
QCoro::Task<> SessionAudioRepository::loadNow()
{
    checkAccount();
    if (m_loaded)
        co_return;
    const QString path = m_audioFolder + QStringLiteral("/audio.json");
    int repaired = 0;
    std::optional<Json> loaded;
    if (QFileInfo::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw SessionAudioException(SessionAudioFailure::invalidFile);
        Json root = parseJson(file.readAll());
        if (!root.is_object())
            throw JsonParseError("audio.json is not an object");
        // A file that belongs to another owner is refused with the same failure as an unknown
        // version.
        if (jsonInt(root, "version") != 1 || jsonString(root, "owner") != m_ownerKey)
            throw SessionAudioException(SessionAudioFailure::version);
        if (Json *b = root.contains("bindings") && root["bindings"].is_object() ? &root["bindings"] : nullptr) {
            for (auto it = b->begin(); it != b->end(); ++it) {
                Json &binding = it.value();
                const std::optional<QString> stored = binding.is_object() ? jsonString(binding, "path") : std::nullopt;
                if (!stored)
                    continue;
                std::optional<QString> next;
                // An owned copy always lives directly in the audio folder, so its name alone
                // places it: "/old/audio/ab.wav" becomes m_audioFolder + "/ab.wav" without asking
                // the disk. Linked files can be anywhere and are searched for only when lost.
                if (binding.value("owned", Json()) == Json(true)) {
                    const QStringList pieces = audioPathPieces(*stored);
                    // A name that walks out of the folder is left as stored.
                    if (!pieces.isEmpty() && pieces.last() != u"." && pieces.last() != u"..")
                        next = m_audioFolder + u'/' + pieces.last();
                } else {
                    auto rerooting = reRootedIfLost(*stored);
                    // The iterators point into the local root, which no other call can change
                    // during this wait.
                    next = co_await rerooting;
                }
                if (next && *next != *stored) {
                    binding["path"] = toStd(*next);
                    ++repaired;
                }
            }
        }
        loaded = std::move(root);
    }
    if (repaired > 0)
        sessionAudioRepositoryLog().info(QStringLiteral("Audio bindings re-rooted into this install"),
                                         Json {{"bindings", repaired}});
    // m_lastWritten takes the repaired paths, so a later rollback does not bring back the ones
    // from the file.
    if (loaded) {
        m_root = std::move(*loaded);
        m_trackCache.reset();
        m_lastWritten = toJsonBytes(m_root);
    }
    // Remembered so that persist can tell a session deleted since from one whose folder was not
    // there to begin with.
    m_sessionFolderExisted = QFileInfo(sessionDirectory()).isDir();
    checkAccount();
    m_loaded = true;
    // Repairs are saved only when the session folder exists; merely loading must not create it.
    if (repaired > 0 && QFileInfo(sessionDirectory()).isDir()) {
        auto writing = persist();
        co_await writing;
    }
}

// Commits m_root to disk, or undoes it: any exception restores the last written state before it is
// rethrown. A caller therefore changes m_root first, awaits this, and needs no cleanup of its own.
QCoro::Task<> SessionAudioRepository::persist()
{
    try {
        checkAccount();
        // mkpath below would otherwise bring a deleted session's folder back to life.
        if (m_sessionFolderExisted && !QFileInfo(sessionDirectory()).isDir()) {
            sessionAudioRepositoryLog().warning(QStringLiteral("Audio settings dropped; the session no longer exists"));
            throw SessionAudioException(SessionAudioFailure::unavailable);
        }
        if (!QDir().mkpath(m_audioFolder))
            throw SessionAudioException(SessionAudioFailure::invalidFile);
        // Version, owner and session are stamped on a copy, so they are always current in the file
        // whatever m_root holds.
        Json out = m_root;
        out["version"] = 1;
        out["owner"] = toStd(m_ownerKey);
        out["session"] = toStd(m_sessionId);
        const QByteArray bytes = toJsonBytes(out);
        const QString target = m_audioFolder + QStringLiteral("/audio.json");
        const QString partial = target + QStringLiteral(".partial");
        {
            QFile file(partial);
            // The bytes must be on disk before the rename, or a crash could leave audio.json with
            // its new name and incomplete content.
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
                || !file.flush() || ::fsync(file.handle()) != 0) {
                throw FileWriteError(partial, file.errorString());
            }
        }
        // Asked once more right before the rename, the step that replaces the stored settings.
        checkAccount();
        if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0)
            throw FileWriteError(target, QString::fromLocal8Bit(std::strerror(errno)));
    } catch (...) {
        restoreLastWritten();
        throw;
    }
    // Only after the rename is this state the one to roll back to; subscribers are told last, so
    // what they read has been saved.
    m_lastWritten = toJsonBytes(m_root);
    m_changes.publish(SessionAudioChanged {});
    // The only coroutine keyword in this body; without it persist would be an ordinary function
    // that returns no task.
    co_return;
}

// Changes memory only, so the caller has to await persist afterwards. partialTrack needs just the
// keys to alter, and a change for a removed id is dropped by the merge.
void SessionAudioRepository::edit(const Json &partialTrack, const QString &trackId)
{
    Json changes = Json::object();
    changes[audioJsonKey(trackId)] = partialTrack;
    m_root["document"] = mergeSessionAudioDocument(document(), changes, {});
    m_trackCache.reset();
    m_root["explicit"] = true;
}

// The parsed list is reused until something resets m_trackCache, so whoever assigns
// m_root["document"] must reset it. The cache is filled after the loop; if parsing a track throws,
// it stays unset.
QList<SessionAudioTrack> SessionAudioRepository::tracks()
{
    if (!m_trackCache) {
        QList<SessionAudioTrack> list;
        const Json doc = document();
        if (const Json *t = jsonField(doc, "tracks"); t && t->is_object()) {
            for (auto it = t->begin(); it != t->end(); ++it)
                list.append(SessionAudioTrack::fromJson(it.value()));
        }
        m_trackCache = std::move(list);
    }
    return *m_trackCache;
}

bool SessionAudioRepository::explicitMix() const
{
    return m_root.value("explicit", Json()) == Json(true);
}

QCoro::Task<> SessionAudioRepository::update(SessionAudioTrack track)
{
    auto job = [this, track] { return updateNow(track); };
    auto task = m_queue.run(job);
    co_await task;
}

// Stores only what differs from the current track, so keys that toJson does not know are kept. An
// unknown id throws std::out_of_range. If only the gain changed, the change holds one key.
QCoro::Task<> SessionAudioRepository::updateNow(SessionAudioTrack track)
{
    checkAccount();
    const QList<SessionAudioTrack> current = tracks();
    const auto found = std::find_if(current.begin(), current.end(),
                                    [&](const SessionAudioTrack &t) { return t.id() == track.id(); });
    if (found == current.end())
        throw std::out_of_range("no audio track " + track.id().toStdString());
    const Json before = found->toJson();
    const Json after = track.toJson();
    Json change = Json::object();
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (!before.contains(it.key()) || before[it.key()].dump() != it.value().dump())
            change[it.key()] = it.value();
    }
    // A new mapping takes its sync fields along even when they are unchanged, so the stored track
    // describes one consistent mapping. after is const, so toJson must always write these three
    // keys.
    if (change.contains("mapping")) {
        for (const char *key : {"syncSource", "autoOffsetUs", "autoSyncSource"})
            change[key] = after[key];
    }
    edit(change, track.id());
    auto writing = persist();
    co_await writing;
    sessionAudioRepositoryLog().info(QStringLiteral("Audio track settings saved"));
}

QCoro::Task<> SessionAudioRepository::rebindPath(QString oldPath, QString newPath)
{
    auto job = [this, oldPath, newPath] { return rebindNow(oldPath, newPath); };
    auto task = m_queue.run(job);
    co_await task;
}

// Points every binding of oldPath to newPath. Work happens on a copy of the bindings; if none
// matches, nothing is written and no change is published.
QCoro::Task<> SessionAudioRepository::rebindNow(QString oldPath, QString newPath)
{
    checkAccount();
    Json b = bindings();
    int moved = 0;
    for (auto it = b.begin(); it != b.end(); ++it) {
        Json &binding = it.value();
        const std::optional<QString> path = binding.is_object() ? jsonString(binding, "path") : std::nullopt;
        if (!path)
            continue;
        // The stored path may predate a move of the install, so its re-rooted form is compared
        // too. An absent result equals no path.
        const std::optional<QString> reRooted = m_pathReRooting ? m_pathReRooting(*path) : std::nullopt;
        if (*path == oldPath || reRooted == oldPath) {
            binding["path"] = toStd(newPath);
            // The file is no longer the repository's own copy, and with owned cleared
            // releaseLocalCopy will not delete it.
            binding["owned"] = false;
            ++moved;
        }
    }
    if (moved == 0)
        co_return;
    m_root["bindings"] = std::move(b);
    auto writing = persist();
    co_await writing;
    sessionAudioRepositoryLog().info(QStringLiteral("Audio bindings moved to the recording store"),
                                     Json {{"bindings", moved}});
}

// Lists the enabled tracks that have a file on disk now. Tracks without a binding or whose file is
// missing are left out without an error, so the result may be shorter than the track list or
// empty.
QCoro::Task<QList<ResolvedAudioSource>> SessionAudioRepository::resolve()
{
    auto loading = load();
    co_await loading;
    QList<ResolvedAudioSource> sources;
    // tracks() returns a copy that lives for the whole loop, so a change to the cache during a
    // wait does not disturb it.
    for (const SessionAudioTrack &track : tracks()) {
        if (!track.enabled())
            continue;
        auto finding = availablePathFor(track.id());
        const std::optional<QString> path = co_await finding;
        if (path && audioFileExists(*path))
            sources.append({track, *path});
    }
    checkAccount();
    co_return sources;
}

// Tells an absent binding from a damaged one: no entry gives nullopt, while an entry without a
// text path throws SessionAudioTypeError.
std::optional<QString> SessionAudioRepository::pathFor(const QString &trackId) const
{
    const Json b = bindings();
    const Json *binding = jsonField(b, audioJsonKey(trackId));
    if (!binding)
        return std::nullopt;
    if (!binding->is_object() || !jsonField(*binding, "path") || !(*binding)["path"].is_string())
        throw SessionAudioTypeError("audio binding of " + trackId.toStdString() + " has no path");
    return jsonString(*binding, "path");
}

QCoro::Task<std::optional<QString>> SessionAudioRepository::availablePathFor(QString trackId)
{
    const std::optional<QString> path = pathFor(trackId);
    if (!path)
        co_return std::nullopt;
    auto resolving = m_linkedPathResolver(*path);
    co_return co_await resolving;
}

// Only a literal true counts. A missing or odd value means not owned, which keeps the file from
// being deleted.
bool SessionAudioRepository::owns(const QString &trackId) const
{
    const Json b = bindings();
    const Json *binding = jsonField(b, audioJsonKey(trackId));
    return binding && binding->is_object() && binding->value("owned", Json()) == Json(true);
}

// Removed ids stay in the deleted list, so an import can see that an id is no longer usable.
bool SessionAudioRepository::wasRemoved(const QString &trackId) const
{
    const Json doc = document();
    const Json *deleted = jsonField(doc, "deleted");
    return deleted && deleted->is_array()
        && std::find(deleted->begin(), deleted->end(), Json(audioJsonKey(trackId))) != deleted->end();
}

// Uses the last match: with folder "/new/sessions", "/sessions/old/sessions/s1/a.wav" becomes
// "/new/sessions/s1/a.wav".
std::optional<QString> SessionAudioRepository::reRootedIntoSessionsRoot(const QString &path, const QString &folder)
{
    return audioReRooted(path, folder, true);
}

// Uses the first match: with folder "/new/s1", "/d/s1/x/s1/a.wav" becomes "/new/s1/x/s1/a.wav", so
// a subfolder of the same name is kept.
std::optional<QString> SessionAudioRepository::reRootedIntoSession(const QString &path, const QString &folder)
{
    return audioReRooted(path, folder, false);
}

// Always returns a path. The moved one is taken only if a file is there; otherwise the stored path
// stays, so a file that comes back later is found again.
QString SessionAudioRepository::repairedBindingPath(const QString &path, const QString &sessionFolder)
{
    if (audioFileExists(path))
        return path;
    if (const auto moved = reRootedIntoSession(path, sessionFolder); moved && audioFileExists(*moved))
        return *moved;
    return path;
}

// nullopt means "keep the stored path": the file is still there, the resolver can find it, or no
// candidate exists on disk.
QCoro::Task<std::optional<QString>> SessionAudioRepository::reRootedIfLost(QString path)
{
    if (audioFileExists(path))
        co_return std::nullopt;
    if (m_linkedPathResolver) {
        auto resolving = m_linkedPathResolver(path);
        const std::optional<QString> found = co_await resolving;
        if (found && audioFileExists(*found))
            co_return std::nullopt;
    }
    const QString sessionFolder = sessionDirectory();
    // Tried in order, from the narrowest guess to the widest. For session "s1",
    // "/old/sessions/s2/a.wav" has no "s1" in it, but the second candidate finds "sessions" and
    // yields the file in the neighbouring session s2.
    const QList<std::optional<QString>> candidates = {
        reRootedIntoSession(path, sessionFolder),
        reRootedIntoSessionsRoot(path, QDir::cleanPath(sessionFolder + QStringLiteral("/.."))),
        m_pathReRooting ? m_pathReRooting(path) : std::nullopt,
    };
    for (const std::optional<QString> &candidate : candidates) {
        if (candidate && audioFileExists(*candidate))
            co_return candidate;
    }
    co_return std::nullopt;
}

} // namespace quintrel

namespace quintrel {

namespace {

qint64 sessionAudioNowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The digest is already known from copying, so a later fingerprint of the copy needs no second
// read. It must run after the rename, because the cache is keyed by the final path.
void rememberCopyFingerprint(const QString &path, const QString &digest)
{
    const SessionAudioFingerprints::FileStatus status = SessionAudioFingerprints::fileStatus(path);
    SessionAudioFingerprints::rememberFingerprint(path, status.size, status.modifiedUs, digest);
}

// Also false when the two paths are on different file systems, which copyIntoFolder answers by
// copying.
bool renameAudioFile(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

// Replaces the track's whole entry in memory; the caller persists it.
void SessionAudioRepository::setBinding(const QString &trackId, const QString &path, bool owned)
{
    Json b = bindings();
    b[audioJsonKey(trackId)] = Json {{"path", toStd(path)}, {"owned", owned}};
    m_root["bindings"] = std::move(b);
}

// Probes and identifies the file before the job is queued, so other changes need not wait for a
// long read. The owner and the cancel check are asked again afterwards, since both can have
// changed by then.
QCoro::Task<QList<SessionAudioTrack>> SessionAudioRepository::importFile(QString file, bool copy,
                                                                         SessionAudioCancelCheck isCancelled,
                                                                         QString label, SessionAudioImportOptions options)
{
    auto loading = load();
    co_await loading;
    checkAccount();
    auto probing = m_decoder->probe(file);
    const QList<AudioStreamInfo> streams = co_await probing;
    if (streams.isEmpty())
        throw SessionAudioException(SessionAudioFailure::unsupported);
    // A copy is hashed while it is written, and a known fingerprint saves the read, so only a
    // linked file without one may need hashing here.
    const bool hashNow = !copy && !options.knownFingerprint;
    auto identifying = SessionAudioFingerprints::identityFor(file, hashNow, isCancelled, options.kind, options.onProgress,
                                                             options.videoChapterIndex, options.videoGroupId);
    SessionAudioFileIdentity identity = co_await identifying;
    if (!copy && options.knownFingerprint && options.kind == SessionAudioKind::recording)
        identity = {*options.knownFingerprint, *options.knownFingerprint};
    checkAccount();
    if (isCancelled && isCancelled())
        throw SessionAudioException(SessionAudioFailure::cancelled);
    auto job = [this, file, copy, isCancelled, label, options, streams, identity] {
        return importNow(file, copy, isCancelled, label, options, streams, identity);
    };
    auto task = m_queue.run(job);
    co_return co_await task;
}

// Brings the file into the audio folder under its digest, so equal bytes with the same extension
// share one file: digest "ab12" and "wav" give "ab12.wav". The result also goes into identity,
// which must stay alive until this task has finished.
QCoro::Task<QString> SessionAudioRepository::copyIntoFolder(QString file, QString extension,
                                                            SessionAudioCancelCheck isCancelled,
                                                            SessionAudioImportOptions options,
                                                            SessionAudioFileIdentity &identity)
{
    // hashFile leaves an unfinished copy behind on failure. The guard below removes it on every
    // way out; after a successful rename the name is free and the removal does nothing.
    const QString partial = m_audioFolder + QStringLiteral("/.importing-%1.partial").arg(sessionAudioNowUs());
    // The copy only takes its final name once whole, so no torn file is ever bound.
    const auto dropPartial = qScopeGuard([partial] { QFile::remove(partial); });
    QString digest;
    if (options.moveSource) {
        // Moving needs the digest first, as it is the target's name; a cached fingerprint can
        // spare the read.
        auto hashing = SessionAudioFingerprints::fingerprint(file, isCancelled, options.onProgress);
        digest = co_await hashing;
        checkAccount();
        const QString target = m_audioFolder + u'/' + digest + u'.' + extension;
        if (!QFileInfo::exists(target)) {
            // If the file cannot be renamed into place it is copied. The second digest must equal
            // the first, or the source changed between the two reads and the name would not fit
            // the bytes.
            if (!renameAudioFile(file, target)) {
                auto copying = SessionAudioFingerprints::hashFile(file, isCancelled, {}, partial);
                const QString copied = co_await copying;
                if (copied != digest || !renameAudioFile(partial, target))
                    throw SessionAudioException(SessionAudioFailure::invalidFile);
            }
            rememberCopyFingerprint(target, digest);
        }
        identity = {digest, digest};
        co_return target;
    }
    auto copying = SessionAudioFingerprints::hashFile(file, isCancelled, options.onProgress, partial);
    digest = co_await copying;
    checkAccount();
    const QString target = m_audioFolder + u'/' + digest + u'.' + extension;
    // An existing target already holds these bytes, so the new partial is simply dropped.
    if (!QFileInfo::exists(target)) {
        if (!renameAudioFile(partial, target))
            throw FileWriteError(target, QString::fromLocal8Bit(std::strerror(errno)));
        rememberCopyFingerprint(target, digest);
    }
    identity = {digest, digest};
    co_return target;
}

// Runs as a queued job and saves once for all streams: tracks are added in memory, then bindings
// are set, then persist writes both together.
QCoro::Task<QList<SessionAudioTrack>> SessionAudioRepository::importNow(QString file, bool copy,
                                                                        SessionAudioCancelCheck isCancelled,
                                                                        QString label, SessionAudioImportOptions options,
                                                                        QList<AudioStreamInfo> streams,
                                                                        SessionAudioFileIdentity identity)
{
    checkAccount();
    QString boundPath = QFileInfo(file).absoluteFilePath();
    if (copy) {
        // "Take.WAV" gives "wav". A name without a dot, or one whose last part is longer than five
        // characters or has other signs than letters and digits, is refused.
        const qsizetype dot = file.lastIndexOf(u'.');
        const QString extension = dot >= 0 ? file.mid(dot + 1).toLower() : QString();
        static const QRegularExpression extensionRule(QStringLiteral("^[a-z0-9]{1,5}$"));
        if (!extensionRule.match(extension).hasMatch())
            throw SessionAudioException(SessionAudioFailure::invalidFile);
        if (!QDir().mkpath(m_audioFolder))
            throw SessionAudioException(SessionAudioFailure::invalidFile);
        const QString existing = m_audioFolder + u'/' + identity.id + u'.' + extension;
        // The id is still empty when hashing is left to the copy; without this test the lookup
        // would be for a file called just ".wav".
        if (!identity.id.isEmpty() && QFileInfo::exists(existing)) {
            boundPath = existing;
        } else {
            auto copying = copyIntoFolder(file, extension, isCancelled, options, identity);
            boundPath = co_await copying;
        }
    }
    QList<SessionAudioTrack> result;
    try {
        for (const AudioStreamInfo &stream : streams) {
            // One track per stream: digest "ab12" and stream 1 give "ab12-1". If that id was
            // removed before, the merge would ignore it, so the time is appended to make a new
            // one.
            QString id = identity.id + u'-' + QString::number(stream.streamIndex);
            if (wasRemoved(id))
                id += u'-' + QString::number(sessionAudioNowUs());
            const QList<SessionAudioTrack> current = tracks();
            const auto found = std::find_if(current.begin(), current.end(),
                                            [&](const SessionAudioTrack &t) { return t.id() == id; });
            // Importing the same content again keeps the existing track with its settings; only
            // its binding is renewed below.
            if (found != current.end()) {
                result.append(*found);
                continue;
            }
            SessionAudioTrackFields f;
            f.id = id;
            f.label = label;
            f.fingerprint = identity.fingerprint;
            f.kind = options.kind;
            f.durationUs = stream.durationUs;
            f.streamIndex = stream.streamIndex;
            f.channels = stream.channels;
            f.mapping.offsetUs = options.offsetUs;
            f.videoGroupId = options.videoGroupId;
            f.videoChapterIndex = options.videoChapterIndex;
            const SessionAudioTrack track(f);
            edit(track.toJson(), id);
            result.append(track);
        }
    } catch (...) {
        // The streams before a refused one must not reach disk with the next unrelated write.
        restoreLastWritten();
        throw;
    }
    // Superseded copies go only once every stream is accepted: a refused stream restores the
    // last written bindings, and those must still name files that exist.
    for (const SessionAudioTrack &track : result) {
        // Must come before setBinding, because the old path is read from the binding. If two
        // streams share an old copy, the first call finds it shared and keeps it; by the second
        // the first is rebound, so the file can go.
        auto reclaiming = reclaimSupersededCopy(track.id(), boundPath);
        co_await reclaiming;
        setBinding(track.id(), boundPath, copy);
    }
    auto writing = persist();
    co_await writing;
    sessionAudioRepositoryLog().info(QStringLiteral("Audio import completed"),
                                     Json {{"streams", result.size()}, {"copy", copy}});
    co_return result;
}

// Drops a track's binding in memory and deletes its file only if it is owned and no other binding
// names it. If the file is in use it throws before anything changes. The caller persists the
// result.
QCoro::Task<> SessionAudioRepository::releaseLocalCopy(QString trackId)
{
    const std::optional<QString> path = pathFor(trackId);
    if (!path)
        co_return;
    if (m_inUseTest) {
        auto asking = m_inUseTest(*path);
        const std::optional<bool> inUse = co_await asking;
        // Only a definite yes blocks the release; an absent answer does not.
        if (inUse == std::optional<bool>(true))
            throw SessionAudioException(SessionAudioFailure::inUse);
    }
    Json b = bindings();
    bool shared = false;
    for (auto it = b.begin(); it != b.end(); ++it) {
        if (it.key() != audioJsonKey(trackId) && it.value().is_object()
            && jsonString(it.value(), "path") == *path)
            shared = true;
    }
    if (owns(trackId) && !shared && QFileInfo::exists(*path)) {
        // Links and ".." are resolved first, so a binding that leads out of the audio folder is
        // refused. The added slash keeps "/a/audio2/x.wav" from passing as part of "/a/audio".
        const QString resolved = QFileInfo(*path).canonicalFilePath();
        const QString folder = QFileInfo(m_audioFolder).canonicalFilePath();
        if (resolved.isEmpty() || folder.isEmpty() || !resolved.startsWith(folder + u'/'))
            throw SessionAudioException(SessionAudioFailure::invalidFile);
        if (!QFile::remove(*path))
            throw FileWriteError(*path, QStringLiteral("cannot delete"));
    }
    b.erase(audioJsonKey(trackId));
    m_root["bindings"] = std::move(b);
}

// Frees the copy a track is about to leave. When old and new path are equal it does nothing, or it
// would delete the file that is being bound. A failed release is only logged: leftover bytes must
// not stop the import or relink.
QCoro::Task<> SessionAudioRepository::reclaimSupersededCopy(QString trackId, QString newPath)
{
    const std::optional<QString> old = pathFor(trackId);
    if (!old || *old == newPath || !owns(trackId))
        co_return;
    try {
        auto releasing = releaseLocalCopy(trackId);
        co_await releasing;
    } catch (const SessionAudioException &) {
        sessionAudioRepositoryLog().debug(QStringLiteral("Superseded audio copy still in use; bytes kept"));
    } catch (const std::exception &) {
        sessionAudioRepositoryLog().debug(QStringLiteral("Superseded audio copy not reclaimed"));
    }
}

// Takes the track out of the document and records its id as deleted. Its binding and file stay;
// removeLocalCopy is the call that drops those.
QCoro::Task<> SessionAudioRepository::remove(QString trackId)
{
    // This lambda is itself a coroutine, and its captures live in the closure rather than in the
    // coroutine's frame. Keeping it in a local makes the closure last until task has been awaited.
    auto job = [this, trackId]() -> QCoro::Task<> {
        checkAccount();
        m_root["document"] = mergeSessionAudioDocument(document(), Json::object(), {trackId});
        m_trackCache.reset();
        auto writing = persist();
        co_await writing;
        // After removeLocalCopy there is no binding left, and no bytes to speak of. The removal is
        // written by now: a damaged binding must not turn it into a failure here.
        const bool bound = jsonField(bindings(), audioJsonKey(trackId)) != nullptr;
        sessionAudioRepositoryLog().info(bound ? QStringLiteral("Audio attachment removed; local bytes retained")
                                               : QStringLiteral("Audio attachment removed"));
    };
    auto task = m_queue.run(job);
    co_await task;
}

// The counterpart of remove: the track and its settings stay while the binding goes, so resolve
// leaves the track out until it is bound again. A file in use makes this throw before anything is
// written.
QCoro::Task<> SessionAudioRepository::removeLocalCopy(QString trackId)
{
    auto job = [this, trackId]() -> QCoro::Task<> {
        checkAccount();
        auto releasing = releaseLocalCopy(trackId);
        co_await releasing;
        auto writing = persist();
        co_await writing;
        sessionAudioRepositoryLog().info(QStringLiteral("Local audio binding removed"));
    };
    auto task = m_queue.run(job);
    co_await task;
}

// Binds a track to another file with the same content. The comparison comes before the queued job
// because it may hash the whole file; a mismatch throws differentFile and changes nothing.
QCoro::Task<> SessionAudioRepository::relink(QString trackId, QString file)
{
    const QList<SessionAudioTrack> current = tracks();
    const auto found = std::find_if(current.begin(), current.end(),
                                    [&](const SessionAudioTrack &t) { return t.id() == trackId; });
    if (found == current.end())
        throw std::out_of_range("no audio track " + trackId.toStdString());
    const QString path = QFileInfo(file).absoluteFilePath();
    // found points into current, which stays alive in this coroutine during the wait.
    auto matching = SessionAudioFingerprints::matchesFingerprint(path, *found);
    const auto matches = co_await matching;
    if (!matches)
        throw SessionAudioException(SessionAudioFailure::differentFile);
    auto job = [this, trackId, path]() -> QCoro::Task<> {
        checkAccount();
        auto reclaiming = reclaimSupersededCopy(trackId, path);
        co_await reclaiming;
        // Not owned: the chosen file stays where it is and is never deleted by a release.
        setBinding(trackId, path, false);
        auto writing = persist();
        co_await writing;
    };
    auto task = m_queue.run(job);
    co_await task;
    sessionAudioRepositoryLog().info(QStringLiteral("Audio file relinked"));
}

// Binds without comparing fingerprints; the caller vouches that the clip belongs to the track.
// That the file exists is tested inside the job, close to the write.
QCoro::Task<> SessionAudioRepository::bindEmbeddedTrack(QString trackId, QString path)
{
    auto job = [this, trackId, path]() -> QCoro::Task<> {
        checkAccount();
        if (!audioFileExists(path))
            throw SessionAudioException(SessionAudioFailure::missingFile);
        setBinding(trackId, path, false);
        auto writing = persist();
        co_await writing;
        sessionAudioRepositoryLog().info(QStringLiteral("Embedded audio rebound to its own clip"),
                                         Json {{"track", toStd(trackId)}});
    };
    auto task = m_queue.run(job);
    co_await task;
}

} // namespace quintrel
