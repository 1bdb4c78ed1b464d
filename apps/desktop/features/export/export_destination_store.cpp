#include "apps/desktop/features/export/export_destination_store.h"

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

class DestinationFileReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FileManagerRevealError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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
        const auto flag = [&value](const char *key) {
            const auto found = value.find(key);
            return found != value.end() && found->is_boolean() && found->get<bool>();
        };
        map.set(fromStd(it.key()),
            DesktopExportDestination {fromStd(path->get<std::string>()), flag("delivered"), flag("placeholder")});
    }
    return map;
}

QString destinationsText(const DesktopExportDestinations &map)
{
    Json doc = Json::object();
    for (const auto &[id, destination] : map.entries()) {
        Json value = Json::object();
        value["path"] = toStd(destination.path);
        value["delivered"] = destination.delivered;
        if (destination.placeholder)
            value["placeholder"] = true;
        doc[toStd(id)] = std::move(value);
    }
    return QString::fromUtf8(toJsonBytes(doc));
}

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
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw DesktopExportMoveError(QStringLiteral("Could not open the rendered file."), errno);
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        const int error = errno;
        closeDeliveryFile(in);
        throw DesktopExportMoveError(QStringLiteral("Could not open the destination."), error);
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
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
    closeDeliveryFile(in);
    if (::fsync(out) != 0) {
        const int error = errno;
        closeDeliveryFile(out);
        throw DesktopExportMoveError(QStringLiteral("Could not write the destination."), error);
    }
    if (::close(out) != 0)
        throw DesktopExportMoveError(QStringLiteral("Could not write the destination."), errno);
}

Json deliveryEntryField(const QString &jobId) { return Json {{"entry", toStd(jobId)}}; }

} // namespace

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

DesktopExportDestinationStore::~DesktopExportDestinationStore() { *m_alive = false; }

DesktopExportDestinations &DesktopExportDestinationStore::current()
{
    if (m_cache)
        return *m_cache;
    QFile file(m_path);
    if (!file.exists()) {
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

namespace {

// A regular file of no bytes at the path; never follows the path's last link.
bool isEmptyFileAt(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

} // namespace

QCoro::Task<> DesktopExportDestinationStore::record(QString entryId, QString destinationPath)
{
    // One stat, as the map itself is read here: the entry is in place before any later change.
    const bool placeholder = isEmptyFileAt(destinationPath);
    DesktopExportDestinations &map = current();
    map.set(entryId, DesktopExportDestination {std::move(destinationPath), false, placeholder});
    auto saving = save(map);
    co_await saving;
}

QCoro::Task<> DesktopExportDestinationStore::discardPlaceholder(QString entryId)
{
    const DesktopExportDestination *destination = current().find(entryId);
    if (!destination || destination->delivered || !destination->placeholder)
        co_return;
    auto removing = [path = destination->path] { return isEmptyFileAt(path) && ::unlink(QFile::encodeName(path).constData()) == 0; };
    if (co_await runOnWorker(std::move(removing)))
        logbridge::write(LogLevel::info, kDestinationLogScope,
            QStringLiteral("Removed the empty file an export that did not finish held at its destination."),
            Json {{"entry", toStd(entryId)}});
}

QCoro::Task<> DesktopExportDestinationStore::markDelivered(QString entryId)
{
    DesktopExportDestinations &map = current();
    DesktopExportDestination *destination = map.find(entryId);
    if (!destination)
        co_return;
    destination->delivered = true;
    auto saving = save(map);
    co_await saving;
}

QCoro::Task<> DesktopExportDestinationStore::save(DesktopExportDestinations changed)
{
    m_writeWanted = true;
    if (m_writing)
        co_return;
    m_writing = true;
    const auto alive = m_alive;
    while (m_writeWanted) {
        m_writeWanted = false;
        const DesktopExportDestinations next = m_cache ? *m_cache : changed;
        std::exception_ptr failure;
        try {
            auto writing = atomicWriteString(m_path, destinationsText(next));
            co_await writing;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!*alive)
            co_return;
        if (failure) {
            m_writeWanted = true;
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

QCoro::Task<DesktopExportMove> moveExportOnto(QString renderedPath, QString destinationPath,
                                              DesktopExportFileOperations operations)
{
    const int renameError = operations.rename(renderedPath, destinationPath);
    if (renameError == 0)
        co_return DesktopExportMove {};
    // The copy goes to a sibling first, so a file the user chose to replace stays whole until
    // the new one is complete.
    const QString sibling = destinationPath + QStringLiteral(".part-") + QUuid::createUuid().toString(QUuid::Id128);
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
    const int removeError = operations.remove(renderedPath);
    co_return DesktopExportMove {removeError != 0, removeError};
}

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
                                                                   DesktopExportFileOperations operations)
    : m_store(store)
    , m_operations(std::move(operations))
{
    m_subscription = watchJobs([this](const SessionVideoExportJobList &jobs) { onJobs(jobs); });
}

DesktopExportDestinationDelivery::~DesktopExportDestinationDelivery()
{
    *m_alive = false;
    m_subscription.cancel();
}

std::optional<DesktopExportDeliveryOutcome> DesktopExportDestinationDelivery::outcomeFor(const QString &jobId) const
{
    for (const auto &[id, outcome] : m_results)
        if (id == jobId)
            return outcome;
    return std::nullopt;
}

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
        if (job.state != SessionVideoExportJobState::completed || !job.result || job.result->path.isEmpty())
            continue;
        if (m_handled.contains(job.id))
            continue;
        m_handled.insert(job.id);
        SharedFuture<>::fromTask(deliver(job.id, job.result->path, job.createdAt));
    }
}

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

QCoro::Task<> DesktopExportDestinationDelivery::deliver(QString jobId, QString renderedPath,
                                                        std::optional<QDateTime> createdAt)
{
    const auto alive = m_alive;
    ++m_running;
    std::optional<DesktopExportDeliveryOutcome> outcome;
    try {
        const DesktopExportDestinations destinations = co_await m_store.load();
        if (!*alive)
            co_return;
        const DesktopExportDestination *destination = destinations.find(jobId);
        if (destination && !destination->delivered) {
            const QString destinationPath = destination->path;
            if (!QFileInfo::exists(renderedPath)) {
                const QFileInfo target(destinationPath);
                const bool madeByThisJob = !createdAt || !createdAt->isValid()
                                           || target.lastModified() >= createdAt->addSecs(-1);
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
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("export_destination_delivery_failed"),
                                  kDestinationLogScope, deliveryEntryField(jobId));
        outcome = DesktopExportDeliveryOutcome::failed;
    }
    if (!*alive)
        co_return;
    --m_running;
    if (outcome)
        report(jobId, *outcome);
}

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
