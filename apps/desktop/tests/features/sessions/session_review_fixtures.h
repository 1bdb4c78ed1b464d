#pragma once

// A review model's inputs for the session screens' tests: GPS samples with one fast fix, and
// a video input the test drives by hand.

#include "apps/desktop/features/sessions/session_review_model.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/platform/change_notifier.h"

namespace quintrel::testing {

// `count` GPS fixes a millisecond apart from 5 s, the 100th at 200 km/h (inside a lap that
// starts at 5 s), the others at 100 km/h.
inline SessionPlaybackDataPtr playbackWithSamples(int count, SpeedUnit unit = SpeedUnit::mph)
{
    GpsSampleTableBuilder b;
    for (int i = 0; i < count; ++i) {
        GpsSampleRecord r;
        r.elapsedMs = 5'000 + i;
        r.timestamp = {1'700'000'000'000'000LL + r.elapsedMs * 1000, true};
        r.speedKph = i == 100 ? 200 : 100;
        r.latitude = 52;
        r.longitude = -1;
        b.add(r);
    }
    SessionPlaybackData::Inputs in;
    in.gpsSamples = GpsSampleList::ofTable(b.build());
    in.speedUnit = unit;
    return SessionPlaybackData::make(std::move(in));
}

struct FakeVideoInput final : SessionReviewVideoInput, ChangeNotifier {
    SessionPlaybackDataPtr data;
    std::vector<SessionVideoSegment> segments;
    std::optional<SessionVideoSectorTimingSnapshot> sectors;
    int sectorRequests = 0;

    SessionPlaybackDataPtr playbackData() const override { return data; }
    void requestSectorTiming() override { ++sectorRequests; }
    std::optional<SessionVideoSectorTimingSnapshot> sectorTiming() const override { return sectors; }
    std::vector<SessionVideoSegment> playableSegments() const override { return segments; }
    Subscription listen(std::function<void()> onChange) override { return addListener(std::move(onChange)); }
    void changed() { notifyListeners(); }
};

} // namespace quintrel::testing
