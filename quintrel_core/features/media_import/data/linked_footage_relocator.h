#pragma once

#include "quintrel_core/features/media_import/data/linked_footage_classifier.h"
#include "quintrel_core/features/media_import/domain/linked_footage_unavailability.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class TimerService;

// One missing linked file to look for, from the clip's stored path, file name and size.
struct LinkedFootageQuery {
    QString path;
    std::optional<QString> fileName;
    std::optional<qint64> sizeBytes;

    // Only a file with a known name and size can be told apart from others of its name.
    bool isIdentifiable() const { return fileName && !fileName->isEmpty() && sizeBytes && *sizeBytes > 0; }
    bool operator==(const LinkedFootageQuery &) const = default;
};

// One scan of the search roots; never changed once complete, so searches share it.
struct LinkedFootageIndex {
    QHash<QString, QStringList> byName; // lower-cased file name to the paths found, in scan order
    int rootsSearched = 0;
    int foldersSearched = 0;

    static std::shared_ptr<const LinkedFootageIndex> empty();
    bool operator==(const LinkedFootageIndex &) const = default;
};

// What the moved-footage search found.
struct LinkedFootageRelocation {
    QMap<QString, QString> found; // stored path to the single file found
    QStringList seenElsewhere; // stored paths with a same-name, same-size file somewhere
    int ambiguous = 0;
    int notFound = 0;
    int unreadable = 0;
    int unidentifiable = 0;
    int rootsSearched = 0;
    int foldersSearched = 0;

    LinkedFootageRelocation copyWith(QMap<QString, QString> newFound) const
    {
        LinkedFootageRelocation copy = *this;
        copy.found = std::move(newFound);
        return copy;
    }
    bool operator==(const LinkedFootageRelocation &) const = default;
};

// Why linked files cannot be opened, and where files that moved lie now: a bounded
// breadth-first index of the search roots matched by name and exact size, refusing every
// ambiguous find. Only reads the file system; every probe and every folder listing runs on a
// worker under the probe limit, so a hung mount never stalls the loop. Files are told apart by
// their canonical path with its case kept (two names that differ only in case are two files),
// and the walk follows no symbolic links.
class LinkedFootageRelocator {
public:
    struct Settings {
        int depthLimit = 2;
        int foldersPerRoot = 64;
        int foldersInAll = 384;
        qint64 probeTimeLimitMs = 10'000;
        QList<LinkedFootageMountPrefix> mountPrefixes = defaultLinkedFootageMountPrefixes();
        // Trees never indexed: the support folder's sessions/ holds other sessions' managed
        // copies, which go when their session is deleted.
        QStringList excludedTrees;
    };

    LinkedFootageRelocator(TimerService &timers, Settings settings);

    QCoro::Task<QMap<QString, LinkedFootageUnavailability>> classify(QStringList paths) const;
    QCoro::Task<std::shared_ptr<const LinkedFootageIndex>> index(QStringList roots) const;
    QCoro::Task<LinkedFootageRelocation> match(
        QList<LinkedFootageQuery> queries, std::shared_ptr<const LinkedFootageIndex> index, QStringList excludePaths) const;

    QCoro::Task<bool> fileExists(QString path) const;
    QCoro::Task<bool> directoryExists(QString path) const;
    QCoro::Task<bool> opensForRead(QString path) const;
    // Whether the folder can be listed (its first entry is read, links not followed).
    QCoro::Task<bool> listable(QString path) const;
    // The path's form for comparisons: absolute and cleaned, case kept.
    static QString identity(const QString &path);
    // Whether the path lies inside one of the excluded trees.
    bool isExcluded(const QString &path) const;

    const Settings &settings() const { return m_settings; }

private:
    QCoro::Task<std::optional<bool>> probe(std::function<bool()> question) const;

    TimerService &m_timers;
    Settings m_settings;
};

// The storage's shared index for moved-footage searches: one scan serves every search for 30 s,
// and callers that arrive while it runs share it.
class LinkedFootageSearch {
public:
    static constexpr qint64 kReuseMs = 30'000;
    using Roots = std::function<QCoro::Task<QStringList>()>;

    // nowMs: a monotonic time in milliseconds.
    LinkedFootageSearch(std::shared_ptr<const LinkedFootageRelocator> relocator, Roots roots,
        std::function<qint64()> nowMs);

    QCoro::Task<LinkedFootageRelocation> relocate(QList<LinkedFootageQuery> queries, QStringList excludePaths);
    // The next search scans again; a scan still running finishes for its callers.
    void forget();
    const LinkedFootageRelocator &relocator() const { return *m_relocator; }

private:
    struct Scan;
    QCoro::Task<std::shared_ptr<const LinkedFootageIndex>> footageIndex();

    std::shared_ptr<const LinkedFootageRelocator> m_relocator;
    Roots m_roots;
    std::function<qint64()> m_nowMs;
    std::shared_ptr<Scan> m_cached;
};

} // namespace quintrel
