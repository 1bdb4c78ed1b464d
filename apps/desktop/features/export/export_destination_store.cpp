/*
 * Keeps a JSON map from export job id to chosen path and moves each finished rendering onto that
 * path. Job snapshots arrive in onJobs(), which starts deliver(); that loads the map, calls
 * moveExportOnto(), writes the result back through the store and publishes an outcome. Deliveries
 * that fail with the rendering still present are recorded as owed, and deliverOwed() takes them up
 * when the next delivery object is built. QCoro tasks start running when called, so a store change
 * reaches memory before the first suspension. Coroutines that use members after a suspension first
 * check a shared alive flag, because their object may be gone by then.
 */
#include "apps/desktop/features/export/export_destination_store.h"

#include "apps/desktop/features/export/desktop_save_destination.h"
#include "apps/desktop/platform/file_manager_reveal.h"
#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_core/platform/shared_future.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QUuid>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quintrel {

namespace {

const QString kDestinationLogScope = QStringLiteral("desktop.video_export");

// Thrown and caught inside current(), so that a file that will not open takes the same recorded
// path as one that will not parse.
class DestinationFileReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Not thrown here; revealDeliveredExport() wraps it in an exception_ptr because the non-fatal
// record takes one.
class FileManagerRevealError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads leniently: a malformed entry is dropped and the rest are kept, and a document that is not
// an object gives an empty map. For example
// {"a":{"path":"/v/a.mp4","delivered":"yes"},"b":{"path":""}} yields only "a", with delivered
// false because "yes" is not a boolean.
DesktopExportDestinations destinationsFromJson(const Json &doc)
{
    DesktopExportDestinations map;
    if (!doc.is_object())
        return map;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const Json &value = it.value();
        if (!value.is_object())
            continue;
        const auto path = value.find("path");
        if (path == value.end() || !path->is_string() || path->get<std::string>().empty())
            continue;
        // A missing key and a value of another type both read as false, which lets
        // destinationsText() leave out a placeholder that is not set.
        const auto flag = [&value](const char *key) {
            const auto found = value.find(key);
            return found != value.end() && found->is_boolean() && found->get<bool>();
        };
        DesktopExportDestination destination {fromStd(path->get<std::string>()), flag("delivered"), flag("placeholder")};
        // An empty string counts as no rendering, so deliverOwed() never starts a delivery from an
        // empty path.
        if (const auto rendered = value.find("rendered");
            rendered != value.end() && rendered->is_string() && !rendered->get<std::string>().empty())
            destination.rendered = fromStd(rendered->get<std::string>());
        map.set(fromStd(it.key()), std::move(destination));
    }
    return map;
}

// The counterpart of destinationsFromJson(): path and delivered are written for each entry,
// placeholder and rendered only when set. A key added here must also be read there, or it is lost
// at the next start.
QString destinationsText(const DesktopExportDestinations &map)
{
    Json doc = Json::object();
    for (const auto &[id, destination] : map.entries()) {
        Json value = Json::object();
        value["path"] = toStd(destination.path);
        value["delivered"] = destination.delivered;
        if (destination.placeholder)
            value["placeholder"] = true;
        if (destination.rendered)
            value["rendered"] = toStd(*destination.rendered);
        doc[toStd(id)] = std::move(value);
    }
    return QString::fromUtf8(toJsonBytes(doc));
}

// Takes the call's result as its argument, so errno is read straight after the call and before the
// temporary encoded paths of the same expression are destroyed, which could change it.
int deliveryErrorOf(int result) { return result == 0 ? 0 : errno; }

void closeDeliveryFile(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// Copies through plain descriptors so a full disk comes back as its error number; the bytes
// are synced before the caller deletes the rendered file.
void copyDeliveryFile(const QString &from, const QString &to)
{
    // The encoded names are kept in variables because constData() points into them and must stay
    // valid during open().
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw DesktopExportMoveError(QStringLiteral("Could not open the rendered file."), errno);
    // O_TRUNC empties an existing target at once. moveExportOnto() therefore passes a fresh
    // sibling name here, not the user's file.
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        // errno is saved before any close(), which may overwrite it; the later failure branches do
        // the same. The number matters because isStorageFullMove() decides the outcome from it.
        const int error = errno;
        closeDeliveryFile(in);
        throw DesktopExportMoveError(QStringLiteral("Could not open the destination."), error);
    }
    // 1 << 20 is 1,048,576 bytes, so at most 1 MiB is held in memory whatever the size of the
    // video.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        // A signal can interrupt the call before any byte is transferred; that is no failure, so
        // the read is simply repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            closeDeliveryFile(in);
            closeDeliveryFile(out);
            throw DesktopExportMoveError(QStringLiteral("Could not read the rendered file."), error);
        }
        if (got == 0)
            break;
        ssize_t written = 0;
        // write() may take fewer bytes than offered. With got = 1000 and a first put of 600, the
        // next call starts at offset 600 and offers the remaining 400.
        while (written < got) {
            const ssize_t put = ::write(out, buffer.data() + written, static_cast<size_t>(got - written));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0) {
                const int error = errno;
                closeDeliveryFile(in);
                closeDeliveryFile(out);
                throw DesktopExportMoveError(QStringLiteral("Could not write the destination."), error);
            }
            written += put;
        }
    }
    // The source is finished with here, so the failure paths below have only the output descriptor
    // left to close.
    closeDeliveryFile(in);
    if (::fsync(out) != 0) {
        const int error = errno;
        closeDeliveryFile(out);
        throw DesktopExportMoveError(QStringLiteral("Could not write the destination."), error);
    }
    // Some file systems report a write error only at close, so its result counts as part of the
    // copy. The descriptor is not closed a second time after a failure.
    if (::close(out) != 0)
        throw DesktopExportMoveError(QStringLiteral("Could not write the destination."), errno);
}

Json deliveryEntryField(const QString &jobId) { return Json {{"entry", toStd(jobId)}}; }

} // namespace

// Returns null for an unknown id. The pointer leads into the vector, so a set() that appends may
// leave it dangling; do not keep it across one, nor across a suspension during which one may run.
const DesktopExportDestination *DesktopExportDestinations::find(const QString &entryId) const
{
    for (const auto &entry : m_entries)
        if (entry.first == entryId)
            return &entry.second;
    return nullptr;
}

DesktopExportDestination *DesktopExportDestinations::find(const QString &entryId)
{
    for (auto &entry : m_entries)
        if (entry.first == entryId)
            return &entry.second;
    return nullptr;
}

// Replacing overwrites the whole entry: its delivered mark and owed rendering are replaced along
// with the path, while its position in the order stays.
void DesktopExportDestinations::set(const QString &entryId, DesktopExportDestination destination)
{
    if (DesktopExportDestination *existing = find(entryId)) {
        *existing = std::move(destination);
        return;
    }
    m_entries.emplace_back(entryId, std::move(destination));
}

DesktopExportDestinationStore::DesktopExportDestinationStore(const QString &supportFolder)
    : m_path(QDir(supportFolder).filePath(QStringLiteral("export_destinations.json")))
{
}

// A save() suspended in its file write holds its own reference to this flag and returns without
// touching members once it reads false.
DesktopExportDestinationStore::~DesktopExportDestinationStore() { *m_alive = false; }

// Reads the file on first use and answers from m_cache afterwards. Callers change the returned map
// in place and then pass it to save(); a change made without save() is not written by itself.
DesktopExportDestinations &DesktopExportDestinationStore::current()
{
    if (m_cache)
        return *m_cache;
    QFile file(m_path);
    if (!file.exists()) {
        // A file that does not exist is a valid empty map and is cached, unlike one that exists
        // but cannot be read.
        m_cache.emplace();
        return *m_cache;
    }
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw DestinationFileReadError("The destination file could not be opened.");
        m_cache = destinationsFromJson(parseJson(file.readAll()));
        return *m_cache;
    } catch (...) {
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("export_destination_store_read_failed"),
                                  kDestinationLogScope);
    }
    // Not cached: the next use reads the file again.
    m_uncached = DesktopExportDestinations {};
    return m_uncached;
}

QCoro::Task<DesktopExportDestinations> DesktopExportDestinationStore::load()
{
    // A copy: returning the member itself would move out of it.
    DesktopExportDestinations copy = current();
    co_return copy;
}

QCoro::Task<> DesktopExportDestinationStore::record(QString entryId, QString destinationPath)
{
    // One look, as the map itself is read here: the entry is in place before any later change.
    const bool placeholder = desktopSaveNameHeld(destinationPath);
    DesktopExportDestinations &map = current();
    // Recording an id again starts it afresh: delivered goes back to false and an owed rendering
    // is dropped.
    map.set(entryId, DesktopExportDestination {std::move(destinationPath), false, placeholder});
    auto saving = save(map);
    co_await saving;
}

QCoro::Task<> DesktopExportDestinationStore::discardPlaceholder(QString entryId)
{
    const DesktopExportDestination *destination = current().find(entryId);
    // Once delivered, the name belongs to the video, so the claim is left alone even if the
    // placeholder flag is still set.
    if (!destination || destination->delivered || !destination->placeholder)
        co_return;
    // The reservation beside the name, and an empty file at the name (a name too long for a
    // reservation, or one an earlier version claimed).
    auto removing = [path = destination->path] { return discardDesktopSaveClaim(path) == 0; };
    // The worker job carries its own copy of the path. The map entry is not used after this
    // suspension, since a record() in the meantime could move it.
    if (co_await runOnWorker(std::move(removing)))
        logbridge::write(LogLevel::info, kDestinationLogScope,
            QStringLiteral("Removed the empty file an export that did not finish held at its destination."),
            Json {{"entry", toStd(entryId)}});
}

QCoro::Task<> DesktopExportDestinationStore::oweDelivery(QString entryId, std::optional<QString> renderedPath)
{
    DesktopExportDestinations &map = current();
    DesktopExportDestination *destination = map.find(entryId);
    // An unchanged value causes no write. Dropping the rendering of an entry that has none, as
    // forget() may do, ends here.
    if (!destination || destination->delivered || destination->rendered == renderedPath)
        co_return;
    destination->rendered = std::move(renderedPath);
    auto saving = save(map);
    co_await saving;
}

QCoro::Task<> DesktopExportDestinationStore::markDelivered(QString entryId)
{
    DesktopExportDestinations &map = current();
    DesktopExportDestination *destination = map.find(entryId);
    if (!destination)
        co_return;
    // There is no early return for an entry already marked. When a write fails, the cached entry
    // already says delivered, and the second attempt of markDeliveredWithRetry() must still reach
    // save().
    destination->delivered = true;
    destination->rendered.reset();
    auto saving = save(map);
    co_await saving;
}

// Only one call writes at a time. If B is recorded while A's write runs, B's call sets
// m_writeWanted and returns at once; A's loop then makes a second pass that writes both. B's
// caller thus resumes before its change is on disk, and a failure of that pass is thrown to A's
// caller.
QCoro::Task<> DesktopExportDestinationStore::save(DesktopExportDestinations changed)
{
    m_writeWanted = true;
    if (m_writing)
        co_return;
    m_writing = true;
    const auto alive = m_alive;
    while (m_writeWanted) {
        // Cleared before the snapshot is taken, so a change made during the write sets it again
        // and gets another pass. Clearing it after the write would lose that change.
        m_writeWanted = false;
        // The cache is preferred over the argument because it also holds changes made since this
        // call began.
        const DesktopExportDestinations next = m_cache ? *m_cache : changed;
        std::exception_ptr failure;
        try {
            auto writing = atomicWriteString(m_path, destinationsText(next));
            co_await writing;
        } catch (...) {
            failure = std::current_exception();
        }
        // Checked before the failure is handled, since the lines below write to members on both
        // paths.
        if (!*alive)
            co_return;
        if (failure) {
            m_writeWanted = true;
            // Must be cleared before the rethrow, or each later save() would return early and
            // nothing would be written again. There is no retry here: a cached change goes out
            // with the next save().
            m_writing = false;
            logbridge::recordNonFatal(failure, QStringLiteral("export_destination_store_write_failed"), kDestinationLogScope);
            std::rethrow_exception(failure);
        }
        // The file now holds exactly this map.
        if (!m_cache)
            m_cache = next;
    }
    m_writing = false;
}

// A nonzero number is appended to the text, so 28 ends the message with " (errno 28)"; 0 adds
// nothing.
DesktopExportMoveError::DesktopExportMoveError(const QString &message, int osError)
    : std::runtime_error(message.toStdString() + (osError ? " (errno " + std::to_string(osError) + ")" : std::string()))
    , m_osError(osError)
{
}

DesktopExportFileOperations DesktopExportFileOperations::system()
{
    DesktopExportFileOperations operations;
    operations.rename = [](const QString &from, const QString &to) {
        return deliveryErrorOf(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()));
    };
    operations.copy = copyDeliveryFile;
    operations.remove = [](const QString &path) { return deliveryErrorOf(::unlink(QFile::encodeName(path).constData())); };
    return operations;
}

// The rename runs on the calling thread and is instant within one file system. Whatever error it
// gives leads to the copy, not just a move across file systems; if the cause was another one, the
// copy fails too and throws its own error.
QCoro::Task<DesktopExportMove> moveExportOnto(QString renderedPath, QString destinationPath,
                                              DesktopExportFileOperations operations)
{
    const int renameError = operations.rename(renderedPath, destinationPath);
    if (renameError == 0)
        co_return DesktopExportMove {};
    // The copy goes to a sibling first, so a file the user chose to replace stays whole until
    // the new one is complete.
    const QString sibling = destinationPath + QStringLiteral(".part-") + QUuid::createUuid().toString(QUuid::Id128);
    // The job owns copies of the function and both paths, so the worker does not depend on this
    // coroutine's frame.
    auto copy = operations.copy;
    auto job = [copy, renderedPath, sibling] { copy(renderedPath, sibling); };
    try {
        auto copying = runOnWorker(std::move(job));
        co_await copying;
        // same folder, so a plain rename replaces the destination in one step
        if (::rename(QFile::encodeName(sibling).constData(), QFile::encodeName(destinationPath).constData()) != 0)
            throw DesktopExportMoveError(QStringLiteral("Could not move the copy onto the destination."), errno);
    } catch (...) {
        // A partial copy is no use to anyone and may fill the disk; the rendered file stays for a retry.
        operations.remove(sibling);
        throw;
    }
    // The destination is already complete here, so a failed delete is not thrown. An error of 13,
    // for instance, comes back as {true, 13}, and deliver() logs it while still reporting success.
    const int removeError = operations.remove(renderedPath);
    co_return DesktopExportMove {removeError != 0, removeError};
}

// A false result is recorded and returned; an exception from reveal is not caught here and reaches
// the caller.
QCoro::Task<bool> revealDeliveredExport(QString path, std::function<QCoro::Task<bool>(QString)> reveal)
{
    if (!reveal)
        reveal = revealInFileManager;
    auto showing = reveal(path);
    const bool shown = co_await showing;
    if (!shown) {
        logbridge::recordNonFatal(std::make_exception_ptr(FileManagerRevealError("The file manager could not be started.")),
                                  QStringLiteral("reveal_delivered_export_failed"), kDestinationLogScope);
    }
    co_return shown;
}

DesktopExportDestinationDelivery::DesktopExportDestinationDelivery(WatchJobs watchJobs, DesktopExportDestinationStore &store,
                                                                   DesktopExportFileOperations operations, QString rendersFolder)
    : m_store(store)
    , m_operations(std::move(operations))
    , m_rendersFolder(std::move(rendersFolder))
{
    // Subscribing comes last, after the other members exist, because watchJobs may call onJobs()
    // before it returns. Jobs in that first list enter m_handled before deliverOwed() looks, so
    // none is delivered twice.
    m_subscription = watchJobs([this](const SessionVideoExportJobList &jobs) { onJobs(jobs); });
    // The queue forgets finished jobs at a restart: what an earlier run could not move is found
    // in the destinations themselves.
    SharedFuture<>::fromTask(deliverOwed());
}

QCoro::Task<> DesktopExportDestinationDelivery::deliverOwed()
{
    const auto alive = m_alive;
    // Works on a copy, so deliveries started in the loop can change the store without disturbing
    // the iteration.
    const DesktopExportDestinations destinations = co_await m_store.load();
    if (!*alive)
        co_return;
    int owed = 0;
    for (const auto &[id, destination] : destinations.entries()) {
        if (destination.delivered || !destination.rendered || m_handled.contains(id))
            continue;
        m_handled.insert(id);
        ++owed;
        // No creation time is known for these jobs, so deliver() skips its age check for them.
        SharedFuture<>::fromTask(deliver(id, *destination.rendered, std::nullopt));
    }
    if (owed > 0)
        logbridge::write(LogLevel::info, kDestinationLogScope,
            QStringLiteral("Delivering exports an earlier run could not move to their chosen destinations."),
            Json {{"count", owed}});
}

// Order matters: the id is blocked from delivery first, then the rendering is deleted, then the
// owed record is cleared, and last the hold on the name is released.
QCoro::Task<> DesktopExportDestinationDelivery::forget(QString jobId)
{
    const auto alive = m_alive;
    if (m_delivering.contains(jobId))
        co_return;
    const DesktopExportDestinations destinations = co_await m_store.load();
    if (!*alive)
        co_return;
    const DesktopExportDestination *destination = destinations.find(jobId);
    // m_delivering is checked again because a delivery may have started while the map was loading;
    // deleting its rendering then would pull the file from under the move.
    if (!destination || destination->delivered || m_delivering.contains(jobId))
        co_return;
    m_handled.insert(jobId); // nothing is delivered for it any more in this run
    if (const std::optional<QString> rendered = destination->rendered) {
        const QString folder = QDir::cleanPath(m_rendersFolder);
        const QString file = QDir::cleanPath(*rendered);
        // Cleaning resolves "..", so /renders/../a.mp4 becomes /a.mp4 and does not match. The
        // added slash keeps /renders-old/a.mp4 from matching /renders. With no renders folder set,
        // nothing is deleted.
        const bool ours = !m_rendersFolder.isEmpty() && file.startsWith(folder + QLatin1Char('/'));
        if (ours && QFileInfo(file).isFile() && !QFileInfo(file).isSymLink()) {
            Json fields = deliveryEntryField(jobId);
            if (m_operations.remove(file) == 0)
                logbridge::write(LogLevel::info, kDestinationLogScope,
                    QStringLiteral("Removed the rendering of an export whose task is gone."), fields);
            else
                logbridge::write(LogLevel::warning, kDestinationLogScope,
                    QStringLiteral("The rendering of an export whose task is gone could not be removed."), fields);
        }
    }
    try {
        auto dropping = m_store.oweDelivery(jobId, std::nullopt);
        co_await dropping;
    } catch (...) {
        // recorded by the store; the next start finds no rendering to deliver
    }
    if (!*alive)
        co_return;
    auto discarding = m_store.discardPlaceholder(jobId);
    co_await discarding;
}

DesktopExportDestinationDelivery::~DesktopExportDestinationDelivery()
{
    *m_alive = false;
    m_subscription.cancel();
}

// Empty while a delivery is pending or running, and also for a job without a recorded destination,
// which never gets an outcome.
std::optional<DesktopExportDeliveryOutcome> DesktopExportDestinationDelivery::outcomeFor(const QString &jobId) const
{
    for (const auto &[id, outcome] : m_results)
        if (id == jobId)
            return outcome;
    return std::nullopt;
}

// The same job appears in list after list, so m_discarded and m_handled let each id act only once
// per run.
void DesktopExportDestinationDelivery::onJobs(const SessionVideoExportJobList &jobs)
{
    for (const SessionVideoExportJobSnapshot &job : jobs) {
        // An export that ends without a file leaves the chosen place as it was.
        if (job.state == SessionVideoExportJobState::failed || job.state == SessionVideoExportJobState::cancelled) {
            if (!m_discarded.contains(job.id)) {
                m_discarded.insert(job.id);
                SharedFuture<>::fromTask(m_store.discardPlaceholder(job.id));
            }
            continue;
        }
        // A completed job without a path is skipped without being marked as handled, so a later
        // list that carries the path still starts its delivery.
        if (job.state != SessionVideoExportJobState::completed || !job.result || job.result->path.isEmpty())
            continue;
        if (m_handled.contains(job.id))
            continue;
        m_handled.insert(job.id);
        SharedFuture<>::fromTask(deliver(job.id, job.result->path, job.createdAt));
    }
}

// Tries twice and returns false rather than throwing. jobId is a reference into the frame of
// deliver(), which stays alive because it awaits this task.
QCoro::Task<bool> DesktopExportDestinationDelivery::markDeliveredWithRetry(const QString &jobId)
{
    const auto alive = m_alive;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            auto marking = m_store.markDelivered(jobId);
            co_await marking;
            co_return true;
        } catch (...) {
            if (!*alive)
                co_return false;
            Json fields = deliveryEntryField(jobId);
            fields["attempt"] = attempt;
            logbridge::write(LogLevel::warning, kDestinationLogScope,
                             QStringLiteral("The delivered mark of an export could not be written."), fields);
        }
    }
    co_return false;
}

namespace {

// An exception_ptr can only be inspected by rethrowing it. Both a full disk and an exhausted quota
// count as full; an error of another type does not.
bool isStorageFullMove(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DesktopExportMoveError &move) {
        return move.osError() == ENOSPC || move.osError() == EDQUOT;
    } catch (...) {
        return false;
    }
}

} // namespace

// Ends in one of three ways: delivered, failed or storageFull, or no outcome when the job has no
// destination or is already delivered, in which case nothing is reported. Every return on a dead
// alive flag skips the bookkeeping at the end, because those members are gone.
QCoro::Task<> DesktopExportDestinationDelivery::deliver(QString jobId, QString renderedPath,
                                                        std::optional<QDateTime> createdAt)
{
    const auto alive = m_alive;
    ++m_running;
    m_delivering.insert(jobId);
    std::optional<DesktopExportDeliveryOutcome> outcome;
    std::optional<DesktopExportDestination> destination;
    try {
        const DesktopExportDestinations destinations = co_await m_store.load();
        if (!*alive)
            co_return;
        if (const DesktopExportDestination *found = destinations.find(jobId))
            destination = *found;
        if (destination && !destination->delivered) {
            const QString destinationPath = destination->path;
            if (!QFileInfo::exists(renderedPath)) {
                const QFileInfo target(destinationPath);
                // The second of slack allows for coarse file times. For a job created at 12:00:00,
                // a file modified at 11:59:59 counts as its delivery, while one from 11:30 is the
                // older file the user meant to replace.
                const bool madeByThisJob = !createdAt || !createdAt->isValid()
                                           || target.lastModified() >= createdAt->addSecs(-1);
                // The size test keeps an empty placeholder at the name from passing for a
                // delivered video.
                if (target.isFile() && target.size() > 0 && madeByThisJob) {
                    // An earlier run moved the file but could not write its mark.
                    auto marking = markDeliveredWithRetry(jobId);
                    co_await marking;
                    logbridge::write(LogLevel::info, kDestinationLogScope,
                                     QStringLiteral("Export found already delivered to the chosen destination."),
                                     deliveryEntryField(jobId));
                    outcome = DesktopExportDeliveryOutcome::delivered;
                } else {
                    logbridge::write(LogLevel::warning, kDestinationLogScope,
                                     QStringLiteral("Finished export has no rendered file to deliver."), deliveryEntryField(jobId));
                    outcome = DesktopExportDeliveryOutcome::failed;
                }
            } else {
                auto moving = moveExportOnto(renderedPath, destinationPath, m_operations);
                const DesktopExportMove moved = co_await moving;
                if (!*alive)
                    co_return;
                if (moved.renderedLeftBehind) {
                    Json fields = deliveryEntryField(jobId);
                    fields["rendered"] = toStd(renderedPath);
                    fields["os_error"] = moved.removeError;
                    logbridge::write(LogLevel::warning, kDestinationLogScope,
                                     QStringLiteral("Delivered export left its rendered copy behind."), fields);
                }
                // The user's file is in place whatever happens to the mark.
                auto marking = markDeliveredWithRetry(jobId);
                co_await marking;
                logbridge::write(LogLevel::info, kDestinationLogScope,
                                 QStringLiteral("Export delivered to the chosen destination."), deliveryEntryField(jobId));
                outcome = DesktopExportDeliveryOutcome::delivered;
            }
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logbridge::recordNonFatal(error, QStringLiteral("export_destination_delivery_failed"),
                                  kDestinationLogScope, deliveryEntryField(jobId));
        outcome = isStorageFullMove(error) ? DesktopExportDeliveryOutcome::storageFull : DesktopExportDeliveryOutcome::failed;
    }
    if (!*alive)
        co_return;
    // Only a successful delivery releases the reservation; after a failure it goes on holding the
    // name for the next attempt. ENOENT means it is already gone and is not logged.
    if (destination && destination->placeholder && outcome == DesktopExportDeliveryOutcome::delivered) {
        // The video holds its name now.
        if (const int error = releaseDesktopSaveReservation(destination->path); error != 0 && error != ENOENT) {
            Json fields = deliveryEntryField(jobId);
            fields["os_error"] = error;
            logbridge::write(LogLevel::warning, kDestinationLogScope,
                             QStringLiteral("The reservation beside a delivered export could not be removed."), fields);
        }
    }
    if (destination && outcome && *outcome != DesktopExportDeliveryOutcome::delivered) {
        // A rendering still in place is owed to its destination: the next start tries again.
        std::optional<QString> owed;
        // If the rendering no longer exists, owed stays empty and clears the record, so the next
        // start does not retry a delivery that has nothing to move.
        if (QFileInfo::exists(renderedPath))
            owed = renderedPath;
        try {
            auto owing = m_store.oweDelivery(jobId, owed);
            co_await owing;
        } catch (...) {
            // recorded by the store
        }
        if (!*alive)
            co_return;
    }
    --m_running;
    // Cleared before report(), so a listener told of the outcome finds running() already lowered
    // and forget() no longer turned away.
    m_delivering.remove(jobId);
    if (outcome)
        report(jobId, *outcome);
}

// The result is stored before it is published, so a listener that calls outcomeFor() gets the same
// answer as the event. A repeated id overwrites its earlier result.
void DesktopExportDestinationDelivery::report(const QString &jobId, DesktopExportDeliveryOutcome outcome)
{
    bool replaced = false;
    for (auto &entry : m_results) {
        if (entry.first == jobId) {
            entry.second = outcome;
            replaced = true;
        }
    }
    if (!replaced)
        m_results.emplace_back(jobId, outcome);
    m_outcomes.publish(DesktopExportDeliveryEvent {jobId, outcome});
}

} // namespace quintrel
