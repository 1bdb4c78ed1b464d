#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/laps/domain/corner_speed_markers.h"
#include "quintrel_core/features/samples/domain/session_enumerations.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_labels.h"
#include "quintrel_core/features/settings/domain/speed_unit.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <cstdint>
#include <optional>
#include <vector>

namespace quintrel {

// One pre-rendered chase-map frame: the session time it shows and its PNG file.
struct SessionVideoMapboxChaseFrame {
    qint64 telemetryMs = 0;
    QString path;
    bool operator==(const SessionVideoMapboxChaseFrame &) const = default;
};

// FNV-1a over 64 bits; integers go in little-endian, doubles as big-endian bit patterns.
class ChaseFingerprintHash {
public:
    void addInt(qint64 value);
    void addDouble(double value);
    void addString(const QString &text);
    QString digest() const;

private:
    void addBytes(const unsigned char *bytes, int count);

    std::uint64_t m_state = 0xcbf29ce484222325ull;
};

struct ChaseFrameRequest {
    std::vector<CornerSpeedMarker> cornerMarkers;
    std::vector<qint64> frameTimesMs;
    QString minimumSpeedLabel;
    GpsSampleList route;
    double mapWidth = 0;
    double mapHeight = 0;
    SpeedUnit speedUnit = SpeedUnit::kmh;
    double labelScale = 1;
    QString styleSignature;
    QString imagerySourceId;
    OverlayTextDirection textDirection = OverlayTextDirection::leftToRight;
    VehicleType vehicleType = VehicleType::car;
};

// Everything that decides the pixels of a sequence, as 16 hex digits.
QString chaseFrameRequestFingerprint(const ChaseFrameRequest &request);

QString chaseFrameSequenceDirectory(const QString &root, const QString &fingerprint);
// "chase_000042.png" for index 42.
QString chaseFrameFileName(int index);

QString encodeChaseFrameManifest(const QString &fingerprint, const std::vector<SessionVideoMapboxChaseFrame> &frames);
// The frames of a manifest that names only this sequence's own frame files; none otherwise.
std::optional<std::vector<SessionVideoMapboxChaseFrame>> decodeChaseFrameManifest(
    const QString &text, const QString &expectedFingerprint, const QString &sequenceDirectory);
// Logs and swallows failures: only the reuse of the frames is lost.
void writeChaseFrameManifest(const QString &sequenceDirectory, const QString &fingerprint,
    const std::vector<SessionVideoMapboxChaseFrame> &frames);
// The frames of a complete sequence whose files all exist; none otherwise, never a failure.
// A reused manifest is stamped with usedAtUtcMs (when given) so that the store keeps it.
QCoro::Task<std::optional<std::vector<SessionVideoMapboxChaseFrame>>> loadCachedChaseFrames(
    QString sequenceDirectory, QString fingerprint, std::optional<qint64> usedAtUtcMs = std::nullopt);

} // namespace quintrel
