#pragma once

#include "quintrel_core/features/gps/domain/gps_speed_alignment.h"

#include <QtCore/QHash>
#include <QtCore/QString>

#include <list>
#include <optional>

namespace quintrel {

// Size and modification time of a sample file, which tell whether it changed.
struct SampleFileStamp {
    qint64 sizeBytes = 0;
    qint64 modifiedMs = 0;
    bool operator==(const SampleFileStamp &) const = default;
};

// Speed-lag measurements of GPS files decoded before, so that an unchanged file is not
// measured again. Least recently used entries go first; UI thread only.
class GpsSpeedLagCache {
public:
    explicit GpsSpeedLagCache(int capacity = 64);

    // The one the folder stores share for the whole run.
    static GpsSpeedLagCache &shared();

    // A stale entry (other size or time) is dropped and answers none.
    std::optional<GpsSpeedLagMeasurement> lookup(const QString &path, const SampleFileStamp &stamp);
    void remember(const QString &path, const SampleFileStamp &stamp, const GpsSpeedLagMeasurement &measurement);
    int size() const { return static_cast<int>(entries_.size()); }

private:
    struct Entry {
        QString path;
        GpsSpeedLagMeasurement measurement;
        SampleFileStamp stamp;
    };
    std::list<Entry> entries_; // least recently used first
    QHash<QString, std::list<Entry>::iterator> byPath_;
    int capacity_;
};

} // namespace quintrel
