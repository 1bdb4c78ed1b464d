/*
 * Sorts picked files into candidates, one per log, by way of the name key below, and records each
 * candidate's names and size up front.
 */
#include "quintrel_core/features/session_import/domain/picked_import_files.h"

namespace quintrel {

PickedImportCandidate::PickedImportCandidate(QList<PickedImportBytes> files)
    : m_files(std::move(files))
{
    for (const auto &file : m_files) {
        m_names.append(file.name);
        m_totalBytes += file.bytes.size();
    }
}

QList<PickedImportBytes> PickedImportCandidate::takeFiles()
{
    // Leaves the list empty, so a second call returns nothing.
    return std::exchange(m_files, {});
}

QString importGroupKey(const QString &name)
{
    // "LapTimerDB-1.csv" and "LapTimerGPSRecDB-1.csv" both become "-1.csv" and so share a group.
    QString key = name.toLower();
    for (const auto marker : {QLatin1String("laptimergpsrecdb"), QLatin1String("laptimerdb")}) {
        const qsizetype at = key.indexOf(marker);
        if (at >= 0)
            key.remove(at, marker.size());
    }
    return key;
}

QList<PickedImportCandidate> groupPickedImportBytes(const QList<PickedImportBytes> &files)
{
    QList<PickedImportCandidate> candidates;
    for (auto &group : groupImportFilesByName(files, [](const PickedImportBytes &f) { return f.name; }))
        candidates.append(PickedImportCandidate(std::move(group)));
    return candidates;
}

} // namespace quintrel
