#pragma once

#include "quintrel_core/features/media_import/domain/dji_clip_name.h"
#include "quintrel_core/features/media_import/domain/import_media_file.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// One thing learned about a DJI camera's clock from a clip that also carries a header time.
struct DjiClockAnchor {
    QString folder;
    QDateTime nameClockUtc; // the name's calendar fields taken as UTC
    qint64 offsetMs = 0;    // name clock minus header time, whole quarter hours

    bool operator==(const DjiClockAnchor &) const = default;
};

// How far a DJI camera's wall clock is from UTC, learned from the clips of one card.
struct DjiFileNameClock {
    QList<DjiClockAnchor> anchors;
    int fileNameOnlyClips = 0; // DJI-named videos without a header time

    static DjiFileNameClock learn(const QList<ImportMediaFile> &files);

    // The clip's UTC start by the nearest anchor of its own folder (else of any); none without anchors.
    std::optional<QDateTime> startedAtUtc(const ImportMediaFile &file, const DjiClipName &name) const;
    bool hasOffset() const { return !anchors.isEmpty(); }
    QSet<qint64> offsetsMinutes() const;

    bool operator==(const DjiFileNameClock &) const = default;
};

// The calendar fields of a wall-clock reading taken as UTC.
QDateTime wallClockAsUtc(const QDateTime &wallClock);

// The source id a clip linked or copied from a folder carries: "dji", a phone camera's id
// when the clip started with the session, else "imported".
QString folderMediaSourceIdFor(const QString &fileName, const QDateTime &sessionStart);

} // namespace quintrel
