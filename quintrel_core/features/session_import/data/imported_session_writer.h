#pragma once

#include "quintrel_core/features/session/domain/imported_session_sink.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"
#include "quintrel_core/features/settings/domain/coast_profile.h"
#include "quintrel_core/features/tracks/domain/test_track.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class Clock;

struct ImportSessionRequest {
    ParsedImportSession session; // after the channel mapping
    TestTrack track;
    QString carId;
    QString carName;
    int carMaxRpm = 8000;
    int forwardGearCount = 6;
    VehicleType vehicleType = VehicleType::car;
    CoastProfile coastProfile;
    std::optional<QDateTime> startedAtOverride;
    QString importFingerprint;
};

// Median interval between distinct fixes; none with fewer than three intervals.
std::optional<qint64> medianGpsFixIntervalMsForTesting(const std::vector<SessionGpsSample> &rows);

// Writes one parsed log as a new library session: streams first, the summary last, so a
// failure never leaves a session that lists.
class ImportedSessionWriter {
public:
    ImportedSessionWriter(std::shared_ptr<ImportedSessionSink> sink, const Clock &clock);

    QCoro::Task<SessionRecordingSummary> importSession(ImportSessionRequest request);

private:
    // "session-" and the microseconds of now, moved on past any id this writer gave or the
    // library holds, so two imports in one tick never share a folder.
    QCoro::Task<QString> newSessionId();

    std::shared_ptr<ImportedSessionSink> m_sink;
    const Clock &m_clock;
    qint64 m_lastIdUs = 0;
};

} // namespace quintrel
