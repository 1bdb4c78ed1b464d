#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

namespace quintrel {

class SqliteSessionRecordingRepository;

// An import writes a session's folder before it saves the session's row, so a kill in between
// leaves a folder no session owns. This removes such folders below sessions/: those that no
// stored session's key names, that no import in flight holds, and that hold nothing but sample
// files (footage, audio or an older manifest keep a folder). A folder a stored session owns is
// never touched.
class OrphanSessionFolderReclaimer {
public:
    struct Reclaimed {
        QString folder; // its name below sessions/
        qint64 bytes = 0;
        bool operator==(const Reclaimed &) const = default;
    };
    // Whether an import in flight writes into the folder of that name.
    using Held = std::function<bool(const QString &folderName)>;

    explicit OrphanSessionFolderReclaimer(QString dataFolder);

    // Synchronous; runs on a worker. Keys that cannot name a folder own none. `failures` counts
    // the folders that could not go.
    QList<Reclaimed> reclaim(const QStringList &storedKeys, const Held &held = {}, int *failures = nullptr) const;

    // The keys of every stored session, whoever owns it, then reclaim on a worker, with what was
    // reclaimed logged. Never fails: a folder that cannot go is logged and kept for next time.
    static QCoro::Task<QList<Reclaimed>> reclaimUnowned(SqliteSessionRecordingRepository &repository, QString dataFolder,
                                                        Held held = {});

private:
    QString m_dataFolder;
};

} // namespace quintrel
