#pragma once

#include "quintrel_core/features/tracks/domain/test_track.h"
#include "quintrel_core/platform/broadcast_stream.h"

#include <QtCore/QHash>
#include <QtCore/QString>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace quintrel {

// The known tracks of the run, on the UI thread; workers get the tracks they need as values.
// shared() is the one catalogue of the process; tests make their own.
class RuntimeTrackCatalog {
public:
    RuntimeTrackCatalog();
    RuntimeTrackCatalog(const RuntimeTrackCatalog &) = delete;
    RuntimeTrackCatalog &operator=(const RuntimeTrackCatalog &) = delete;

    static RuntimeTrackCatalog &shared();

    // Replaces the catalogue tracks; the change event arrives after this returns.
    void replaceTracks(std::vector<TestTrack> tracks);

    const std::vector<TestTrack> &tracks() const { return *m_merged; }
    std::shared_ptr<const std::vector<TestTrack>> tracksSnapshot() const { return m_merged; }
    std::optional<TestTrack> trackForId(const QString &trackId) const;
    std::optional<TestTrack> trackForExactLayout(const QString &trackId, const QString &layoutId) const;
    // The exact layout, else the venue's first (default) layout.
    std::optional<TestTrack> trackForLayout(const QString &trackId, const std::optional<QString> &layoutId) const;

    BroadcastStream<std::monostate> &changes() { return m_changes; }
    qint64 revision() const { return m_revision; }

private:
    void remerge();

    std::vector<TestTrack> m_assetTracks;
    std::vector<TestTrack> m_customTracks; // never filled here: account tracks stay out of this catalogue
    std::shared_ptr<const std::vector<TestTrack>> m_merged;
    QHash<QString, size_t> m_byExactLayout;
    qint64 m_revision = 0;
    BroadcastStream<std::monostate> m_changes{Delivery::Posted};
};

struct TrackLocation {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const TrackLocation &) const = default;
};

struct RankedTrack {
    TestTrack track;
    std::optional<double> distanceMetres;
    bool operator==(const RankedTrack &) const = default;
};

// Nearest start/finish line first; tracks without one last, by display name.
std::vector<RankedTrack> rankTracksByProximity(const std::vector<TestTrack> &tracks, TrackLocation location);

} // namespace quintrel
