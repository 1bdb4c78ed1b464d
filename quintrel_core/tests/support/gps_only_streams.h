#pragma once

#include "quintrel_core/features/session/domain/session_recording_repository.h"

#include <QCoro/QCoroTask>

namespace quintrel::testing {

// A stream source whose sessions recorded GPS only: every other stream is empty. The test
// gives the GPS.
template <typename Source = SessionStreamSource> class GpsOnlyStreams : public Source {
public:
    QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &) override
    {
        co_return TelemetrySampleList();
    }
    QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &) override
    {
        co_return HeartRateSampleList();
    }
    QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &) override
    {
        co_return SessionCanBusChannelData();
    }
};

} // namespace quintrel::testing
