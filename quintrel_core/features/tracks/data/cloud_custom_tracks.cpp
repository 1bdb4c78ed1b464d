/*
 * Loads the signed-in user's custom tracks in stages: get the user id, wait for attestation, read
 * the library, leave out deleted tracks. A failed wait is logged and the read still runs; a failed
 * read is logged and gives an empty list.
 */
#include "quintrel_core/features/tracks/data/cloud_custom_tracks.h"

#include "quintrel_core/features/tracks/data/cloud_custom_track_store.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <exception>
#include <utility>

namespace quintrel {

namespace {

AppLogger &customTracksLog() { return AppLog::of("desktop.custom_tracks"); }

// Rethrows the exception being handled to learn its dynamic type, so call it only from inside a
// catch block: with no active exception the bare throw terminates the program.
QString customTracksErrorType()
{
    try {
        throw;
    } catch (const std::exception &e) {
        return typeNameOf(typeid(e));
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

} // namespace

CloudCustomTracks::CloudCustomTracks(
    CloudCustomTrackStore &store, CurrentUserId currentUserId, CloudAttestationWait attestationWait)
    : m_store(&store)
    , m_currentUserId(std::move(currentUserId))
    , m_attestationWait(std::move(attestationWait))
{
}

QCoro::Task<std::vector<TestTrack>> CloudCustomTracks::loadTracks()
{
    // Calling an empty std::function throws, so a missing id source is treated as signed out.
    const std::optional<QString> uid = m_currentUserId ? m_currentUserId() : std::nullopt;
    if (!uid || uid->isEmpty())
        co_return std::vector<TestTrack> {};
    if (m_attestationWait) {
        try {
            auto wait = m_attestationWait();
            co_await wait;
        } catch (...) {
            // The read goes on; a backend that insists on attestation refuses it below.
            customTracksLog().warning(
                QStringLiteral("Attestation wait failed before reading custom tracks; reading unattested."),
                {{"error", customTracksErrorType()}});
        }
    }
    std::vector<TestTrack> kept;
    try {
        auto load = m_store->loadTracks(*uid);
        const auto snapshot = co_await load;
        if (snapshot) {
            for (const TestTrack &track : snapshot->tracks) {
                // A tombstone drops its track whatever its time: tracks a, b, c with a tombstone
                // for b give a, c.
                if (!snapshot->tombstones.contains(track.id))
                    kept.push_back(track);
            }
        }
    } catch (...) {
        // A user id the store refuses also ends up here.
        customTracksLog().warning(QStringLiteral("Could not read account custom tracks; matching the catalogue only."),
            {{"error", customTracksErrorType()}});
        co_return std::vector<TestTrack> {};
    }
    // The count is taken after filtering, and is zero when there is no library document.
    customTracksLog().info(
        QStringLiteral("Read account custom tracks."), {{"count", static_cast<qint64>(kept.size())}});
    co_return kept;
}

} // namespace quintrel
