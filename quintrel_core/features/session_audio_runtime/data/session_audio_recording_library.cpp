/*
 * Keeps one owner's recordings in a JSON file and offers them to other sessions whose clock times
 * overlap. Work that changes the list passes through a serial queue; the in-use check and
 * entries() do not. The list is read on first use and then lives in memory, and save() writes it
 * back whole. Moving files, testing export holds and asking which sessions bind a recording are
 * left to the hooks. An entry whose last session is gone is either dropped or kept without
 * sessions until its file can be reclaimed.
 */
#include "quintrel_core/features/session_audio_runtime/data/session_audio_recording_library.h"

#include "quintrel_core/features/session_audio/data/session_audio_file_replace.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>

namespace quintrel {

namespace {

AppLogger &libraryLog() { return AppLog::of("session_audio"); }

// Orders how far a start time is trusted. Missing or unknown text ranks 0, so any of the three
// known sources can replace it.
int librarySourceRank(const std::optional<QString> &source)
{
    if (!source)
        return 0;
    if (*source == QLatin1String("timecode"))
        return 3;
    if (*source == QLatin1String("aligned"))
        return 2;
    return *source == QLatin1String("estimated") ? 1 : 0;
}

// Works out when the recording began on the wall clock, with the source of that knowledge. A
// session started at 1,000,000 ms with an offset of 5,000,000 us gives 995,000: the recording was
// already 5 s in when the session began.
std::optional<std::pair<qint64, QString>> libraryStartFrom(const SessionAudioTrack &track,
                                                           const SessionRecordingSummary &session)
{
    if (track.recordingStartedAtMs())
        return std::make_pair(*track.recordingStartedAtMs(), QStringLiteral("timecode"));
    // Without a sync source the mapping offset says nothing about clock time, so no start is
    // derived from it.
    if (!track.syncSource())
        return std::nullopt;
    const QString &s = *track.syncSource();
    // Only these three sources count as estimates. Any other sync source, even one not known here,
    // is reported as aligned.
    const bool estimated = s == QLatin1String("loudness") || s == QLatin1String("recordingClock")
        || s == QLatin1String("captureWindow");
    return std::make_pair(session.startedAt.toMSecsSinceEpoch() - track.mapping().offsetUs / 1000,
                          estimated ? QStringLiteral("estimated") : QStringLiteral("aligned"));
}

} // namespace

bool RecordingLibraryEntry::hasSession(const QString &storageKey) const
{
    return std::any_of(sessions.begin(), sessions.end(), [&](const auto &s) { return s.first == storageKey; });
}

Json RecordingLibraryEntry::toJson() const
{
    Json sessionMap = Json::object();
    for (const auto &[key, id] : sessions)
        sessionMap[toStd(key)] = toStd(id);
    Json dismissedList = Json::array();
    // A copy is sorted because the method is const; the written order then does not depend on the
    // order of dismissals.
    QStringList sorted = dismissed;
    sorted.sort();
    for (const QString &d : sorted)
        dismissedList.push_back(toStd(d));
    return Json{{"fingerprint", toStd(fingerprint)},
                {"streamIndex", streamIndex},
                {"label", toStd(label)},
                {"path", toStd(path)},
                {"ownerStorageKey", toStd(ownerStorageKey)},
                {"ownedCopy", ownedCopy},
                {"durationUs", durationUs},
                {"sizeBytes", sizeBytes},
                {"sessions", sessionMap},
                {"startedAtMs", startedAtMs ? Json(*startedAtMs) : Json(nullptr)},
                {"startSource", startSource ? Json(toStd(*startSource)) : Json(nullptr)},
                {"dismissed", dismissedList},
                {"inStore", inStore}};
}

// The identifying fields must be present with the right type. startedAtMs, startSource and
// dismissed may be missing or null, but a wrong type in one of them rejects the whole item.
std::optional<RecordingLibraryEntry> RecordingLibraryEntry::fromJson(const Json &json)
{
    if (!json.is_object())
        return std::nullopt;
    const auto text = [&](const char *key) -> std::optional<QString> {
        const auto it = json.find(key);
        return it != json.end() && it->is_string() ? std::optional(fromStd(it->get<std::string>())) : std::nullopt;
    };
    const auto number = [&](const char *key) -> std::optional<qint64> {
        const auto it = json.find(key);
        // Reading through a double accepts 5.0 as well as 5 and cuts off a fraction; whole numbers
        // stay exact up to 2^53.
        return it != json.end() && it->is_number() ? std::optional(qint64(it->get<double>())) : std::nullopt;
    };
    RecordingLibraryEntry e;
    const auto fp = text("fingerprint"), label = text("label"), path = text("path"), owner = text("ownerStorageKey");
    const auto stream = number("streamIndex"), duration = number("durationUs"), size = number("sizeBytes");
    const auto owned = json.find("ownedCopy");
    const auto sessions = json.find("sessions");
    if (!fp || !label || !path || !owner || !stream || !duration || !size || owned == json.end() || !owned->is_boolean()
        || sessions == json.end() || !sessions->is_object())
        return std::nullopt;
    e.fingerprint = *fp;
    e.label = *label;
    e.path = *path;
    e.ownerStorageKey = *owner;
    e.streamIndex = int(*stream);
    e.durationUs = *duration;
    e.sizeBytes = *size;
    e.ownedCopy = owned->get<bool>();
    for (auto it = sessions->begin(); it != sessions->end(); ++it) {
        if (!it->is_string())
            return std::nullopt;
        e.sessions.append({fromStd(it.key()), fromStd(it->get<std::string>())});
    }
    if (const auto it = json.find("startedAtMs"); it != json.end() && !it->is_null()) {
        if (!it->is_number())
            return std::nullopt;
        e.startedAtMs = qint64(it->get<double>());
    }
    if (const auto it = json.find("startSource"); it != json.end() && !it->is_null()) {
        if (!it->is_string())
            return std::nullopt;
        e.startSource = fromStd(it->get<std::string>());
    }
    if (const auto it = json.find("dismissed"); it != json.end() && !it->is_null()) {
        if (!it->is_array())
            return std::nullopt;
        for (const Json &d : *it) {
            if (!d.is_string())
                return std::nullopt;
            e.dismissed.append(fromStd(d.get<std::string>()));
        }
        // operator== compares this list in order, so it is sorted again whatever the order on
        // disk.
        e.dismissed.sort();
    }
    // Lenient, unlike the fields above: anything but a boolean true means the file is not in the
    // store.
    const auto store = json.find("inStore");
    e.inStore = store != json.end() && store->is_boolean() && store->get<bool>();
    return e;
}

SessionAudioRecordingLibrary::SessionAudioRecordingLibrary(QString file, SessionAudioRecordingLibraryHooks hooks)
    : m_file(std::move(file)), m_hooks(std::move(hooks))
{
}

const QList<RecordingLibraryEntry> &SessionAudioRecordingLibrary::entries()
{
    load();
    return *m_entries;
}

// Reads the file at most once. m_entries is set before reading, so a missing file or another
// version leaves an empty list that is not read again, and the next save() writes over what was
// there.
void SessionAudioRecordingLibrary::load()
{
    if (m_entries)
        return;
    m_entries.emplace();
    QFile file(m_file);
    if (!file.exists())
        return;
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("unreadable");
        const Json root = parseJson(file.readAll());
        if (!root.is_object() || root.value("version", Json()) != Json(1))
            return;
        for (const Json &item : root.value("entries", Json::array())) {
            if (std::optional<RecordingLibraryEntry> e = RecordingLibraryEntry::fromJson(item)) {
                // Keeps one entry per key: a later duplicate replaces the earlier one at the same
                // position.
                const qsizetype at = indexOf(e->key());
                if (at >= 0)
                    (*m_entries)[at] = std::move(*e);
                else
                    m_entries->append(std::move(*e));
            }
        }
    } catch (...) {
        // Entries read before the failure are dropped too, so the list is never half loaded.
        m_entries->clear();
        libraryLog().warning(QStringLiteral("Recording library unreadable; starting a new one"));
    }
}

// Needs load() first, since it dereferences m_entries. When the owner test fails nothing is
// written, though the change stays in memory.
void SessionAudioRecordingLibrary::save()
{
    if (!m_hooks.ownerTest())
        return;
    Json list = Json::array();
    for (const RecordingLibraryEntry &e : *m_entries)
        list.push_back(e.toJson());
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    replaceSessionAudioFile(m_file, QByteArray::fromStdString(Json{{"version", 1}, {"entries", list}}.dump()));
}

// Returns -1 when the key is absent. An index holds only until the list changes, so the methods
// that suspend look it up again after their co_await.
qsizetype SessionAudioRecordingLibrary::indexOf(const QString &key) const
{
    for (qsizetype i = 0; i < m_entries->size(); ++i)
        if ((*m_entries)[i].key() == key)
            return i;
    return -1;
}

QCoro::Task<> SessionAudioRecordingLibrary::noteTrack(bool ownedCopy, QString path, SessionRecordingSummary session,
                                                      SessionAudioTrack track)
{
    return m_queue.run([this, ownedCopy, path, session, track] { return noteNow(ownedCopy, path, session, track); });
}

QCoro::Task<> SessionAudioRecordingLibrary::noteNow(bool ownedCopy, QString path, SessionRecordingSummary session,
                                                    SessionAudioTrack track)
{
    load();
    // Only tracks of the recording kind are shared, and only while their owner is current.
    // Fingerprints with the "size:" prefix are never entered.
    if (track.kind() != SessionAudioKind::recording || !m_hooks.ownerTest()
        || track.fingerprint().startsWith(QLatin1String("size:")))
        co_return;
    const QString storageKey = session.storageKey();
    RecordingLibraryEntry e;
    e.fingerprint = track.fingerprint();
    e.streamIndex = track.streamIndex();
    // Stays valid to the end of this method because nothing below suspends.
    const qsizetype at = indexOf(e.key());
    if (at < 0) {
        const QFileInfo info(path);
        if (!info.isFile())
            co_return;
        e.label = track.label();
        e.path = path;
        e.ownerStorageKey = storageKey;
        e.ownedCopy = ownedCopy;
        // suggestNow() adds this length to the start to find where the recording ends, so the
        // source's full length is preferred to the track's.
        e.durationUs = track.sourceDurationUs().value_or(track.durationUs());
        e.sizeBytes = info.size();
        e.sessions = {{storageKey, session.id}};
    } else {
        e = (*m_entries)[at];
        if (!e.hasSession(storageKey))
            e.sessions.append({storageKey, session.id});
        // Both paths are re-rooted first, so a moved storage root is not taken for another file.
        // The entry follows the new path only if its own file is gone and the new one exists.
        if (m_hooks.reRoot(e.path) != m_hooks.reRoot(path) && !QFileInfo(m_hooks.reRoot(e.path)).isFile()
            && QFileInfo(path).isFile()) {
            e.path = path;
            e.ownerStorageKey = storageKey;
            e.ownedCopy = ownedCopy;
            // The new path is not the store's, so share() may move an owned copy again.
            e.inStore = false;
            libraryLog().info(QStringLiteral("Recording library entry follows a relinked file"));
        }
    }
    if (const auto start = libraryStartFrom(track, session)) {
        const int was = librarySourceRank(e.startSource);
        const int now = librarySourceRank(start->second);
        // A better source replaces a weaker one, and the same source refreshes its value, so a
        // corrected alignment moves the start. A timecode start stays once set. With "aligned"
        // stored, "estimated" is ignored while a new "aligned" is taken.
        if (now > was || (e.startSource == start->second && start->second != QLatin1String("timecode"))) {
            e.startedAtMs = start->first;
            e.startSource = start->second;
        }
    }
    if (at < 0)
        m_entries->append(e);
    else
        (*m_entries)[at] = e;
    save();
}

QCoro::Task<QList<RecordingSuggestion>> SessionAudioRecordingLibrary::suggestionsFor(SessionRecordingSummary session,
                                                                                     std::function<bool(QString)> usedHere)
{
    return m_queue.run([this, session, usedHere] { return suggestNow(session, usedHere); });
}

// True means the caller may drop the entry, not that a file was deleted: linked files return true
// untouched. False means the entry must stay so that a later call can try again.
QCoro::Task<bool> SessionAudioRecordingLibrary::reclaim(RecordingLibraryEntry entry)
{
    if (!entry.inStore && !entry.ownedCopy)
        co_return true;
    const QString path = m_hooks.reRoot(entry.path);
    // Without a managedFile hook no file is deleted at all.
    if (!m_hooks.managedFile || !m_hooks.managedFile(path)) {
        // Dropped like a linked file: whatever lies there is not ours to delete.
        libraryLog().warning(QStringLiteral("Shared recording copy outside the managed folders; left in place"));
        co_return true;
    }
    // Asked before the removal, since an unfinished export may still read this copy.
    const auto held = co_await m_hooks.exportHold(path);
    if (held) {
        libraryLog().debug(QStringLiteral("Shared recording copy held by an export; kept for now"));
        co_return false;
    }
    // A file that is already gone counts as reclaimed.
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        libraryLog().debug(QStringLiteral("Shared recording copy not reclaimed"));
        co_return false;
    }
    libraryLog().info(QStringLiteral("Shared recording copy reclaimed"));
    co_return true;
}

QCoro::Task<QList<RecordingSuggestion>> SessionAudioRecordingLibrary::suggestNow(SessionRecordingSummary session,
                                                                                 std::function<bool(QString)> usedHere)
{
    load();
    QList<RecordingSuggestion> out;
    if (!m_hooks.ownerTest())
        co_return out;
    const qint64 start = session.startedAt.toMSecsSinceEpoch();
    const qint64 stop = session.stoppedAt.toMSecsSinceEpoch();
    // The overlap must reach half the session, but at most 60 s: a 30 s session needs 15 s, a 10
    // minute one 60 s. A session without length needs 1 ms, which it can't reach, so it gets no
    // suggestions.
    const qint64 least = stop > start ? std::clamp<qint64>((stop - start) / 2, 1, 60'000) : 1;
    const QString storageKey = session.storageKey();
    bool changed = false;

    // Retries entries that lost their last session but whose file could not be reclaimed then.
    // They are copied out because reclaim() suspends and the removal below shifts the list.
    QList<RecordingLibraryEntry> orphans;
    for (const RecordingLibraryEntry &e : *m_entries)
        if (e.sessions.isEmpty())
            orphans.append(e);
    for (const RecordingLibraryEntry &e : orphans) {
        const auto reclaimed = co_await reclaim(e);
        if (reclaimed) {
            const qsizetype at = indexOf(e.key());
            if (at >= 0)
                m_entries->removeAt(at);
            changed = true;
        }
    }
    for (qsizetype i = 0; i < m_entries->size(); ++i) {
        RecordingLibraryEntry &e = (*m_entries)[i];
        // Skips recordings with no known start, those waiting to be reclaimed, and those this
        // session has dismissed, already lists or already uses.
        if (!e.startedAtMs || e.sessions.isEmpty() || e.dismissed.contains(storageKey) || e.hasSession(storageKey)
            || usedHere(e.key()))
            continue;
        // A recording from 10,000 ms lasting 60 s ends at 70,000. For a session from 40,000 to
        // 100,000 the overlap is 70,000 - 40,000 = 30,000 ms, just the half it needs, and the
        // offset below is 30,000.
        const qint64 overlap = std::min(*e.startedAtMs + e.durationUs / 1000, stop) - std::max(start, *e.startedAtMs);
        if (overlap < least)
            continue;
        const QString current = m_hooks.reRoot(e.path);
        const QFileInfo info(current);
        // A different size means the file is no longer the one that was noted, so it is not
        // offered.
        if (!info.isFile() || info.size() != e.sizeBytes)
            continue;
        // Stored before the entry is copied into the result, so the caller gets the path that
        // works now.
        if (current != e.path) {
            e.path = current;
            changed = true;
        }
        out.append({e, start - *e.startedAtMs});
    }
    if (changed) {
        save();
        libraryLog().debug(QStringLiteral("Recording library paths re-rooted into this install"));
    }
    if (!out.isEmpty())
        libraryLog().debug(QStringLiteral("Recordings suggested for a session"), Json{{"count", out.size()}});
    co_return out;
}

QCoro::Task<> SessionAudioRecordingLibrary::dismiss(RecordingLibraryEntry entry, SessionRecordingSummary session)
{
    return m_queue.run([this, entry, session]() -> QCoro::Task<> {
        load();
        // Found by key, so the caller's copy may be out of date. An entry that has left the
        // library is ignored.
        const qsizetype at = indexOf(entry.key());
        if (at < 0)
            co_return;
        RecordingLibraryEntry &e = (*m_entries)[at];
        if (!e.dismissed.contains(session.storageKey())) {
            e.dismissed.append(session.storageKey());
            e.dismissed.sort();
        }
        save();
        libraryLog().info(QStringLiteral("Recording suggestion dismissed"));
    });
}

QCoro::Task<RecordingLibraryEntry> SessionAudioRecordingLibrary::share(RecordingLibraryEntry entry)
{
    return m_queue.run([this, entry] { return shareNow(entry); });
}

QCoro::Task<RecordingLibraryEntry> SessionAudioRecordingLibrary::shareNow(RecordingLibraryEntry entry)
{
    load();
    const qsizetype at = indexOf(entry.key());
    // The library's own entry wins over the caller's copy, which serves only when the key is
    // unknown.
    RecordingLibraryEntry e = at >= 0 ? (*m_entries)[at] : entry;
    // Linked files are never moved, and a copy already in the store needs no second move.
    if (e.inStore || !e.ownedCopy)
        co_return e;
    const std::optional<QString> moved = co_await m_hooks.storeMove(e);
    if (!moved) {
        libraryLog().debug(QStringLiteral("Shared recording left in the session that imported it"));
        co_return e;
    }
    e.path = *moved;
    e.inStore = true;
    // Looked up again because storeMove suspended; an entry the library did not hold is added now.
    const qsizetype now = indexOf(e.key());
    if (now >= 0)
        (*m_entries)[now] = e;
    else
        m_entries->append(e);
    save();
    libraryLog().info(QStringLiteral("Shared recording moved into the library store"));
    co_return e;
}

QCoro::Task<> SessionAudioRecordingLibrary::noteRemoved(QString entryKey)
{
    return m_queue.run([this, entryKey] { return removedNow(entryKey); });
}

// Asks each listed session again whether it still binds the file. It must therefore run after the
// removal has been recorded in the session, or that session still counts as a user.
QCoro::Task<> SessionAudioRecordingLibrary::removedNow(QString entryKey)
{
    load();
    if (indexOf(entryKey) < 0)
        co_return;
    RecordingLibraryEntry e = (*m_entries)[indexOf(entryKey)];
    QList<std::pair<QString, QString>> still;
    for (const auto &s : e.sessions) {
        const auto binds = co_await m_hooks.bindsRecording(s.first, e.path);
        if (binds)
            still.append(s);
    }
    e.sessions = still;
    bool drop = false;
    // If the file can't be reclaimed yet, the entry stays with no sessions and suggestNow() tries
    // again.
    if (still.isEmpty())
        drop = co_await reclaim(e);
    const qsizetype at = indexOf(entryKey);
    if (at >= 0) {
        if (drop)
            m_entries->removeAt(at);
        else
            (*m_entries)[at] = e;
    }
    save();
}

QCoro::Task<bool> SessionAudioRecordingLibrary::isSharedCopyInUse(QString path)
{
    // Not queued: see the class comment.
    load();
    const QString wanted = m_hooks.reRoot(path);
    // A copy, because queued work may change m_entries while the loop waits on a session.
    const QList<RecordingLibraryEntry> snapshot = *m_entries;
    for (const RecordingLibraryEntry &e : snapshot) {
        if (!e.ownedCopy || m_hooks.reRoot(e.path) != wanted)
            continue;
        for (const auto &s : e.sessions) {
            // The session that owns the copy is not counted; only a binding in another session
            // makes it shared.
            if (s.first == e.ownerStorageKey)
                continue;
            const auto binds = co_await m_hooks.bindsRecording(s.first, path);
            if (binds)
                co_return true;
        }
    }
    co_return false;
}

} // namespace quintrel
