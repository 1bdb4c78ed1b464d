#include "quintrel_core/features/coaching/domain/corner_detector.h"
#include "quintrel_core/features/session_playback/domain/corner_speed_markers_for_playback.h"
#include "quintrel_core/tests/support/corner_circuit_gps.h"

#include <gtest/gtest.h>

using namespace quintrel;

TEST(CornerSpeedMarkersForPlayback, DetectsWithTheVehicleProfileAndTheSessionsLookups)
{
    const quintrel::testing::LoopSession session({{70, 70, 70, 70}});
    // No vehicle rows: no brake, gear or throttle lookup, exactly as a bare detection.
    const auto car = SessionPlaybackData::make({.gpsSamples = session.gps->rows()});
    EXPECT_EQ(detectCornerSpeedMarkersForPlayback(car, car->gpsSamples()),
              detectCornerSpeedMarkers(*session.gps, {}, CornerDetector::car()));

    // Session-wide scope turns the closed-loop wrap-around off; a kart uses its own profile.
    const auto kart = SessionPlaybackData::make({.gpsSamples = session.gps->rows(), .vehicleType = VehicleType::kart});
    const auto detection = cornerSpeedMarkerDetectionFor(kart, kart->positionedGpsSamples(), false);
    EXPECT_EQ(detection(), detectCornerSpeedMarkers(*session.gps, {},
                                                    CoachingTuningProfile::forVehicle(VehicleType::kart).detector.withClosedLoopWrapDisabled()));
}
