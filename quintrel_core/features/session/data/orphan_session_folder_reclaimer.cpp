#include "quintrel_core/features/session/data/orphan_session_folder_reclaimer.h"

#include "quintrel_core/features/session/data/session_folder.h"
#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <optional>

namespace quintrel {

namespace {

AppLogger &reclaimLog() { return AppLog::of("session_folders"); }

// What an import writes before its row: the sample files and nothing else. A folder with more
// in it (footage, audio, a manifest the older data-layer import has still to read) is kept.
std::optional<qint64> sampleFileBytes(const QString &folder)
{
    static const QStringList kSampleFiles{QStringLiteral("gps.csv"), QStringLiteral("obd.csv"),
                                          QStringLiteral("heart_rate.csv"), QStringLiteral("can_bus.csv")};
    qint64 bytes = 0;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !entry.isFile() || !kSampleFiles.contains(entry.fileName()))
            return std::nullopt;
        bytes += entry.size();
    }
    return bytes;
}

} // namespace

OrphanSessionFolderReclaimer::OrphanSessionFolderReclaimer(QString dataFolder) : m_dataFolder(std::move(dataFolder)) {}

QList<OrphanSessionFolderReclaimer::Reclaimed> OrphanSessionFolderReclaimer::reclaim(const QStringList &storedKeys,
                                                                                   const Held &held, int *failures) const
{
    QSet<QString> owned;
    for (const QString &key : storedKeys) {
        try {
            owned.insert(sessionFolderName(key));
        } catch (const SessionPathError &) {
            // names no folder, so owns none
        }
    }
    QList<Reclaimed> reclaimed;
    QStringList kept;
    const QDir root(QDir(m_dataFolder).filePath(QStringLiteral("sessions")));
    // Folders only, never what a link points at.
    const QFileInfoList entries = root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (owned.contains(name) || (held && held(name)))
            continue;
        const auto bytes = sampleFileBytes(entry.filePath());
        if (!bytes)
            continue;
        if (QDir(entry.filePath()).removeRecursively())
            reclaimed.append({name, *bytes});
        else
            kept.append(name);
    }
    if (failures)
        *failures = int(kept.size());
    return reclaimed;
}

QCoro::Task<QList<OrphanSessionFolderReclaimer::Reclaimed>> OrphanSessionFolderReclaimer::reclaimUnowned(
    SqliteSessionRecordingRepository &repository, QString dataFolder, Held held)
{
    try {
        auto loading = repository.loadAllStorageKeys();
        const QStringList keys = co_await std::move(loading);
        auto job = [reclaimer = OrphanSessionFolderReclaimer(std::move(dataFolder)), keys, held = std::move(held)] {
            std::pair<QList<Reclaimed>, int> result;
            result.first = reclaimer.reclaim(keys, held, &result.second);
            return result;
        };
        const auto [reclaimed, failures] = co_await runOnWorker(std::move(job));
        if (!reclaimed.isEmpty()) {
            Json folders = Json::array();
            qint64 bytes = 0;
            for (const auto &r : reclaimed) {
                folders.push_back(toStd(r.folder));
                bytes += r.bytes;
            }
            reclaimLog().info(QStringLiteral("Reclaimed session folders that no session owns."),
                              Json{{"folders", folders}, {"bytes", bytes}});
        }
        if (failures > 0)
            reclaimLog().warning(QStringLiteral("Could not reclaim every session folder that no session owns."),
                                 Json{{"folders", failures}});
        co_return reclaimed;
    } catch (const std::exception &error) {
        reclaimLog().warning(QStringLiteral("Could not look for session folders that no session owns."),
                             Json{{"type", typeNameOf(typeid(error))}});
    }
    co_return QList<Reclaimed>{};
}

} // namespace quintrel
