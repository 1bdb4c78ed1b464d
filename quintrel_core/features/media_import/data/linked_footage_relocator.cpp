/*
 * Finds out why linked clips cannot be read and searches folder trees for the places they moved
 * to. A search goes from relocate() through footageIndex(), which reuses or starts a scan by
 * index(), to match(), which picks at most one file per query. The index holds names and paths but
 * no sizes, so match() reads sizes from the disk at the time of the search. The coroutines send
 * their file system calls to workers and wait under a time limit; a probe that runs out of time
 * counts as a plain no.
 */
#include "quintrel_core/features/media_import/data/linked_footage_relocator.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/time_limit.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <deque>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quintrel {

namespace {

AppLogger &folderLog() { return AppLog::of(QStringLiteral("desktop.import.folder")); }

// Folder listings of one walk in flight at once; a hung mount holds at most this many workers.
constexpr int kListingsAhead = 4;

// Applies to files and folders alike: a name with a leading dot, or one of the three system names
// in whatever case, is neither indexed nor entered.
bool excludedFromIndex(const QString &name)
{
    if (name.startsWith(u'.'))
        return true;
    // Compared in place: no lower-cased copy of every name of a walk.
    return name.compare(QLatin1String("$recycle.bin"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("recycler"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("system volume information"), Qt::CaseInsensitive) == 0;
}

struct ListedFile {
    QString path;
    QString key; // the lower-cased name, made on the worker so the loop only files it
};

// An empty folder has empty lists and failed false; failed is set only when the folder could not
// be opened. startListing() puts the folder's own canonical path at the front of folders, also
// after a failure, and index() must take it off before it reads the children.
struct FolderListing {
    bool failed = false;
    QList<ListedFile> files;
    QStringList folders; // full paths
};

// One folder's entries by lstat: links (to files, folders or loops) are neither.
FolderListing listFolder(const QString &folder)
{
    FolderListing listing;
    const QByteArray encoded = QFile::encodeName(folder);
    DIR *dir = ::opendir(encoded.constData());
    if (!dir) {
        listing.failed = true;
        return listing;
    }
    // Lets fstatat() look an entry up by its bare name in the open folder. The descriptor belongs
    // to dir and goes with closedir(), so it must not be closed on its own.
    const int fd = ::dirfd(dir);
    while (dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == QLatin1String(".") || name == QLatin1String("..") || excludedFromIndex(name))
            continue;
        unsigned char type = entry->d_type;
        // Some file systems do not fill in the entry type, so it is read here without following
        // links. A symbolic link stays DT_UNKNOWN and drops out below, as does an entry that
        // vanished since readdir().
        if (type == DT_UNKNOWN) {
            struct stat status {};
            if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISREG(status.st_mode) ? DT_REG : (S_ISDIR(status.st_mode) ? DT_DIR : DT_UNKNOWN);
        }
        // The file system root already ends in a slash: without the test, its entry a would become
        // //a, which differs as text from /a.
        const QString path = folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
        if (type == DT_REG)
            listing.files.append({path, name.toLower()});
        else if (type == DT_DIR)
            listing.folders.append(path);
    }
    ::closedir(dir);
    return listing;
}

// Follows links, unlike listFolder(). A path that is gone or is no regular file gives no value,
// which compares unequal to every wanted size.
std::optional<qint64> regularFileSize(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return qint64(status.st_size);
}

// Symbolic links of the folder itself resolved; its cleaned absolute path when that fails.
QString canonicalFolder(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? LinkedFootageRelocator::identity(path) : canonical;
}

} // namespace

std::shared_ptr<const LinkedFootageIndex> LinkedFootageIndex::empty()
{
    // Made on the first call and then shared by all callers, which is possible since the index is
    // const.
    static const auto none = std::make_shared<const LinkedFootageIndex>();
    return none;
}

LinkedFootageRelocator::LinkedFootageRelocator(TimerService &timers, Settings settings)
    : m_timers(timers)
    , m_settings(std::move(settings))
{
    // index() tests canonical paths against these trees as text, so links in the trees have to be
    // resolved as well, or a tree reached through a link would not match.
    for (QString &tree : m_settings.excludedTrees)
        tree = canonicalFolder(tree);
}

QString LinkedFootageRelocator::identity(const QString &path)
{
    // Works on the text alone and resolves no links: /a/./b/../c becomes /a/c. A relative path
    // depends on the current folder of the process at the time of the call.
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

bool LinkedFootageRelocator::isExcluded(const QString &path) const
{
    const QString id = identity(path);
    for (const QString &tree : m_settings.excludedTrees) {
        // The tree itself counts as inside. The added slash keeps /data/sessions from also
        // matching /data/sessions-old.
        if (id == tree || id.startsWith(tree.endsWith(u'/') ? tree : tree + u'/'))
            return true;
    }
    return false;
}

// Gives no value when the time limit passes, so that callers can tell this from an answer. Other
// exceptions go on to the caller.
QCoro::Task<std::optional<bool>> LinkedFootageRelocator::probe(std::function<bool()> question) const
{
    try {
        auto asked = runOnWorker(std::move(question));
        auto bounded = withTimeLimit(std::move(asked), m_settings.probeTimeLimitMs, m_timers);
        const bool answer = co_await std::move(bounded);
        co_return answer;
    } catch (const TimeoutError &) {
    }
    co_return std::nullopt;
}

QCoro::Task<bool> LinkedFootageRelocator::fileExists(QString path) const
{
    std::function<bool()> question = [path] {
        struct stat status {};
        // Only a regular file in the clip's place is footage there but unreadable: a folder or a FIFO
        // there is no clip.
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
    };
    const std::optional<bool> answer = co_await probe(std::move(question));
    // A probe that ran out of time counts as no, so classify() then reports the clip as
    // fileMissing.
    co_return answer.value_or(false);
}

QCoro::Task<bool> LinkedFootageRelocator::directoryExists(QString path) const
{
    std::function<bool()> question = [path] {
        struct stat status {};
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
    };
    const std::optional<bool> answer = co_await probe(std::move(question));
    // A mount folder that does not answer in time counts as absent, and classify() reports its
    // files as volumeMissing.
    co_return answer.value_or(false);
}

QCoro::Task<bool> LinkedFootageRelocator::opensForRead(QString path) const
{
    std::function<bool()> question = [path] {
        // Non-blocking, so a FIFO put in a file's place cannot hold the worker.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    };
    const std::optional<bool> answer = co_await probe(std::move(question));
    co_return answer.value_or(false);
}

QCoro::Task<bool> LinkedFootageRelocator::listable(QString path) const
{
    // What readdir() returns is not looked at, so an empty folder is listable too; a failed open
    // or a timeout gives false.
    std::function<bool()> question = [path] {
        DIR *dir = ::opendir(QFile::encodeName(path).constData());
        if (!dir)
            return false;
        ::readdir(dir);
        ::closedir(dir);
        return true;
    };
    const std::optional<bool> answer = co_await probe(std::move(question));
    co_return answer.value_or(false);
}

QCoro::Task<QMap<QString, LinkedFootageUnavailability>> LinkedFootageRelocator::classify(QStringList paths) const
{
    QMap<QString, LinkedFootageUnavailability> answers;
    QHash<QString, bool> rootThere; // each root probed once per call
    for (const QString &path : paths) {
        const std::optional<QString> root = linkedFootageVolumeRootOf(path, m_settings.mountPrefixes);
        if (root) {
            // With 50 clips on one drive, the first asks and the other 49 read the stored answer,
            // so a hung mount costs one time limit and not 50.
            if (!rootThere.contains(*root))
                rootThere.insert(*root, co_await directoryExists(*root));
            if (!rootThere.value(*root)) {
                answers.insert(path, {LinkedFootageUnavailableReason::volumeMissing, QFileInfo(*root).fileName()});
                continue;
            }
        }
        const bool there = co_await fileExists(path);
        answers.insert(path,
            {there ? LinkedFootageUnavailableReason::permissionDenied : LinkedFootageUnavailableReason::fileMissing,
                std::nullopt});
    }
    co_return answers;
}

QCoro::Task<std::shared_ptr<const LinkedFootageIndex>> LinkedFootageRelocator::index(QStringList roots) const
{
    auto built = std::make_shared<LinkedFootageIndex>();
    // A file's identity is its folder's canonical path and its name, so only a folder listed a
    // second time (deeper, or from another root) can bring a file that is indexed already.
    QSet<QString> indexedFolders;
    // Shared by all roots, so a folder that lies under two of them is not walked twice to the same
    // depth.
    QHash<QString, int> visited; // folder identity to the remaining depth it was listed with
    // The limit travels with each entry, since a DCIM folder can raise it for its own subtree
    // while its siblings keep theirs. The listing stays empty until the entry comes near the front
    // of the queue.
    struct Queued {
        QString folder;
        int depth = 0;
        int limit = 0;
        std::optional<SharedFuture<FolderListing>> listing;
    };
    const auto startListing = [](const QString &folder) {
        std::function<FolderListing()> list = [folder] {
            const QString canonical = canonicalFolder(folder);
            FolderListing listing = listFolder(canonical);
            // The canonical identity travels as the first "folder" entry's owner.
            listing.folders.prepend(canonical);
            return listing;
        };
        return SharedFuture<FolderListing>::fromTask(runOnWorker(std::move(list)));
    };
    int total = 0;
    for (const QString &root : roots) {
        if (total >= m_settings.foldersInAll)
            break;
        // A root that is absent or does not answer is passed over and not counted in
        // rootsSearched.
        if (!(co_await directoryExists(root)))
            continue;
        std::deque<Queued> queue {{root, 0, m_settings.depthLimit, std::nullopt}};
        int perRoot = 0;
        while (!queue.empty() && perRoot < m_settings.foldersPerRoot && total < m_settings.foldersInAll) {
            // The next few folders are listed at once, so the walk does not wait out one worker
            // hop per folder; they are taken in queue order all the same, and none past the caps.
            const int room = std::min(m_settings.foldersPerRoot - perRoot, m_settings.foldersInAll - total);
            // With 62 of 64 folders used, room is 2, so two listings at most are under way
            // although kListingsAhead allows four.
            const qsizetype ahead = std::min<qsizetype>({qsizetype(kListingsAhead), qsizetype(room), qsizetype(queue.size())});
            for (qsizetype i = 0; i < ahead; ++i) {
                // An entry reached by an earlier round already has its listing. With a long queue,
                // the first round starts four, one is taken, and the next round starts just one
                // more.
                if (!queue[i].listing)
                    queue[i].listing = startListing(queue[i].folder);
            }
            const Queued next = std::move(queue.front());
            queue.pop_front();
            std::optional<FolderListing> listing;
            try {
                auto bounded = withTimeLimit(*next.listing, m_settings.probeTimeLimitMs, m_timers);
                listing = co_await std::move(bounded);
            } catch (const TimeoutError &) {
            }
            // A folder that stalls counts as listed, since its listing was started; the walk
            // leaves it out and never learned where its links lead, so its identity is its path.
            const QString canonical = listing ? listing->folders.takeFirst() : identity(next.folder);
            const int remaining = next.limit - next.depth;
            // A root starts with 2 levels remaining under a depthLimit of 2, and its child has 1.
            // A folder listed with 2 and met again with 1 has nothing new to give; one listed with
            // 1 and met with 2 is walked again, because its children can now be reached.
            if (visited.contains(canonical) && visited.value(canonical) >= remaining)
                continue;
            // Tested after the listing, since the canonical path is known only then. Repeated and
            // excluded folders leave before the counters move, so they use up none of the folder
            // caps.
            if (isExcluded(canonical))
                continue;
            visited.insert(canonical, remaining);
            ++perRoot;
            ++total;
            // A folder that failed or stalled has been counted and marked as visited, but adds no
            // files and no children.
            if (!listing || listing->failed)
                continue;
            // The folder was listed by its canonical path, so each file's path is its identity.
            const bool relisted = indexedFolders.contains(canonical);
            for (const ListedFile &file : std::as_const(listing->files)) {
                QStringList &paths = built->byName[file.key];
                // The search through paths is made only for a folder listed before. On a first
                // listing no path can be present yet, and a name shared by many files would make
                // the test slow.
                if (!relisted || !paths.contains(file.path))
                    paths.append(file.path);
            }
            indexedFolders.insert(canonical);
            for (const QString &child : std::as_const(listing->folders)) {
                const int childDepth = next.depth + 1;
                int limit = next.limit;
                // A DCIM folder and its direct subfolders are listed even past the normal limit.
                // With a limit of 2, a DCIM at depth 3 raises it to 4, so subfolders at depth 4
                // are taken and those at depth 5 are not; a DCIM at depth 1 leaves the limit at 2.
                if (child.mid(child.lastIndexOf(u'/') + 1).toUpper() == QLatin1String("DCIM"))
                    limit = std::max(limit, childDepth + 1);
                if (childDepth <= limit)
                    queue.push_back({child, childDepth, limit, std::nullopt});
            }
        }
        ++built->rootsSearched;
    }
    built->foldersSearched = total;
    co_return std::shared_ptr<const LinkedFootageIndex>(std::move(built));
}

QCoro::Task<LinkedFootageRelocation> LinkedFootageRelocator::match(
    QList<LinkedFootageQuery> queries, std::shared_ptr<const LinkedFootageIndex> index, QStringList excludePaths) const
{
    QSet<QString> excluded;
    for (const QString &path : excludePaths)
        excluded.insert(identity(path));
    LinkedFootageRelocation answer;
    // These two span all queries: a file can stand in for one clip only, so a second claim on it
    // has to undo the first.
    QHash<QString, QString> claimedBy; // target identity to the stored path that claimed it
    QSet<QString> contested;
    for (const LinkedFootageQuery &query : queries) {
        if (!query.isIdentifiable()) {
            ++answer.unidentifiable;
            continue;
        }
        const QString queryId = identity(query.path);
        QStringList candidates;
        // The key is lower-cased on both sides, so a file whose name differs only in case is a
        // candidate too. The query's own stored path is left out, as it is no new place for the
        // file.
        for (const QString &path : index->byName.value(query.fileName->toLower())) {
            if (identity(path) != queryId)
                candidates.append(path);
        }
        const qint64 wanted = *query.sizeBytes;
        // Takes its own copies, because the worker may still be running when the time limit has
        // ended the wait. All candidates of a query share one limit.
        std::function<QStringList()> sized = [candidates, wanted] {
            QStringList same;
            for (const QString &path : candidates) {
                if (regularFileSize(path) == wanted)
                    same.append(path);
            }
            return same;
        };
        QStringList sizedCandidates;
        try {
            auto read = runOnWorker(std::move(sized));
            auto bounded = withTimeLimit(std::move(read), m_settings.probeTimeLimitMs, m_timers);
            sizedCandidates = co_await std::move(bounded);
        } catch (const TimeoutError &) {
        }
        // Filled before the excluded paths are taken out, so a clip whose one match is excluded is
        // listed here and still counted as notFound. After a timeout the list is empty and the
        // query is also counted as notFound.
        if (!sizedCandidates.isEmpty())
            answer.seenElsewhere.append(query.path);
        QStringList open;
        for (const QString &path : std::as_const(sizedCandidates)) {
            if (!excluded.contains(identity(path)))
                open.append(path);
        }
        if (open.isEmpty()) {
            ++answer.notFound;
            continue;
        }
        // Counts excluded matches as well: one open file and one excluded file of the same name
        // and size make two, and the open one is not chosen.
        if (sizedCandidates.size() >= 2) {
            ++answer.ambiguous;
            continue;
        }
        const QString target = open.front();
        if (!(co_await opensForRead(target))) {
            ++answer.unreadable;
            continue;
        }
        const QString targetId = identity(target);
        // Suppose A, B and C all lead to the same file. A claims it; B withdraws A's find and adds
        // 2 for both; C meets a contested file that has no claim left and adds 1. That makes 3
        // ambiguous and nothing found, whatever the order of the queries.
        if (contested.contains(targetId) || claimedBy.contains(targetId)) {
            const bool withdrawn = claimedBy.contains(targetId) && answer.found.remove(claimedBy.value(targetId)) > 0;
            claimedBy.remove(targetId);
            contested.insert(targetId);
            answer.ambiguous += withdrawn ? 2 : 1;
            continue;
        }
        claimedBy.insert(targetId, query.path);
        answer.found.insert(query.path, target);
    }
    answer.rootsSearched = index->rootsSearched;
    answer.foldersSearched = index->foldersSearched;
    co_return answer;
}

struct LinkedFootageSearch::Scan {
    // Taken when the scan starts, so its run time counts toward kReuseMs: the result of a scan
    // that ran 20 s is reused for 10 s more.
    qint64 startedMs = 0;
    SharedFuture<std::shared_ptr<const LinkedFootageIndex>> index;
};

LinkedFootageSearch::LinkedFootageSearch(
    std::shared_ptr<const LinkedFootageRelocator> relocator, Roots roots, std::function<qint64()> nowMs)
    : m_relocator(std::move(relocator))
    , m_roots(std::move(roots))
    , m_nowMs(std::move(nowMs))
{
}

// Waiting callers hold the scan or its future themselves, so dropping the cached pointer takes
// nothing from them.
void LinkedFootageSearch::forget() { m_cached.reset(); }

QCoro::Task<std::shared_ptr<const LinkedFootageIndex>> LinkedFootageSearch::footageIndex()
{
    const qint64 now = m_nowMs();
    if (m_cached && now - m_cached->startedMs < kReuseMs) {
        // Copied before the wait, since forget() or a newer scan may replace m_cached while this
        // coroutine is suspended.
        auto shared = m_cached->index;
        co_return co_await shared;
    }
    auto scan = std::make_shared<Scan>();
    scan->startedMs = now;
    std::shared_ptr<const LinkedFootageRelocator> relocator = m_relocator;
    Roots roots = m_roots;
    // Captures nothing and takes its needs as parameters, which are copied into the coroutine's
    // frame. Captures would live in the lambda object and be gone once this function ends, while
    // the scan may still run.
    auto run = [](std::shared_ptr<const LinkedFootageRelocator> relocator,
                   Roots roots) -> QCoro::Task<std::shared_ptr<const LinkedFootageIndex>> {
        const QStringList found = co_await roots();
        co_return co_await relocator->index(found);
    };
    scan->index = SharedFuture<std::shared_ptr<const LinkedFootageIndex>>::fromTask(run(relocator, roots));
    // Stored before the wait, so a caller that arrives during the scan joins it and starts no
    // second one.
    m_cached = scan;
    std::weak_ptr<Scan> weakScan = scan;
    try {
        auto shared = scan->index;
        co_return co_await shared;
    } catch (const std::exception &failure) {
        // forget() and a later search may have put another scan in the cache by now; only the
        // failed one is dropped.
        if (m_cached == weakScan.lock())
            m_cached.reset();
        folderLog().warning(QStringLiteral("Search for moved footage failed; the next resolve looks again."),
            Json {{"errorType", typeNameOf(typeid(failure))}});
        throw;
    }
}

QCoro::Task<LinkedFootageRelocation> LinkedFootageSearch::relocate(
    QList<LinkedFootageQuery> queries, QStringList excludePaths)
{
    const bool anyIdentifiable
        = std::any_of(queries.begin(), queries.end(), [](const LinkedFootageQuery &q) { return q.isIdentifiable(); });
    // g++ 12 mis-compiles a co_await inside a conditional expression.
    std::shared_ptr<const LinkedFootageIndex> index = LinkedFootageIndex::empty();
    // Without an identifiable query no scan is started. match() still runs on the empty index to
    // count the queries as unidentifiable, and reports zero roots and folders.
    if (anyIdentifiable)
        index = co_await footageIndex();
    co_return co_await m_relocator->match(std::move(queries), std::move(index), std::move(excludePaths));
}

} // namespace quintrel
