#include "quintrel_overlay/features/video_overlay/presentation/painter/input_telemetry_overlay_painter.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Sub-paths of a path: each starts with a move.
int runsOf(const QPainterPath &path)
{
    int runs = 0;
    for (int i = 0; i < path.elementCount(); ++i)
        runs += path.elementAt(i).isMoveTo();
    return runs;
}

TEST(InputTracePathBuilder, BridgesShortGapsAndBreaksLongOnes)
{
    const QRectF box(0, 0, 400, 100);
    for (const auto &[gapMs, runs] : {std::pair {400, 1}, {700, 2}}) {
        InputTracePathBuilder builder(0, box);
        builder.addSample(0, 10);
        builder.addSample(100, std::nullopt);
        builder.addSample(gapMs, 20);
        builder.addSample(gapMs + 100, 30);
        EXPECT_EQ(runsOf(builder.build()), runs) << gapMs;
    }
    // Values beyond 0..100 sit on the box edges; the curve stays inside the box.
    InputTracePathBuilder builder(0, box);
    for (const auto &[t, v] : {std::pair {0, 150.0}, {1000, -20.0}, {2000, 150.0}, {3000, -20.0}})
        builder.addSample(t, v);
    const QRectF bounds = builder.build().boundingRect();
    EXPECT_GE(bounds.top(), 0);
    EXPECT_LE(bounds.bottom(), 100);
    InputTracePathBuilder empty(0, box);
    empty.addSample(0, std::nullopt);
    EXPECT_TRUE(empty.build().isEmpty());
}

} // namespace
} // namespace quintrel
