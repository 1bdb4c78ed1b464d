#include "quintrel_core/features/session/domain/session_track_layout.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TestTrack layout(const char *trackId, const char *layoutId, const char *layoutName)
{
    TestTrack t;
    t.id = QString::fromUtf8(trackId);
    t.name = QStringLiteral("Ring");
    t.layoutId = QString::fromUtf8(layoutId);
    t.layoutName = QString::fromUtf8(layoutName);
    return t;
}

TEST(SessionTrackLayout, SessionsWithoutLayoutCompareAsTheCatalogueLayout)
{
    RuntimeTrackCatalog catalog;
    catalog.replaceTracks({layout("T", "gp", "Default layout"), layout("T", "short", "Short")});
    auto s = testing::sampleSession();
    s.trackId = QStringLiteral("T");
    EXPECT_TRUE(s.isSameTrackLayout(QStringLiteral("T"), QStringLiteral("gp"), catalog));
    EXPECT_FALSE(s.isSameTrackLayout(QStringLiteral("T"), QStringLiteral("short"), catalog));
    EXPECT_FALSE(s.isSameTrackLayout(QStringLiteral("U"), std::nullopt, catalog));
    s.layoutId = QStringLiteral("a");
    RuntimeTrackCatalog empty;
    EXPECT_FALSE(s.isSameTrackLayout(QStringLiteral("T"), QStringLiteral("b"), empty));
    EXPECT_TRUE(s.isSameTrackLayout(QStringLiteral("T"), QStringLiteral("a"), empty));
    EXPECT_EQ(trackLayoutKey(QStringLiteral("X"), std::nullopt, empty), (TrackLayoutKey{std::nullopt, "X"}));
}

TEST(SessionTrackLayout, DisplayNameFallsBackToTheCatalogue)
{
    RuntimeTrackCatalog catalog;
    catalog.replaceTracks({layout("T", "gp", "Default layout"), layout("T", "short", " Short ")});
    EXPECT_EQ(sessionLayoutDisplayName(QStringLiteral("T"), QStringLiteral("short"), std::nullopt, catalog), "Short");
    EXPECT_EQ(sessionLayoutDisplayName(QStringLiteral("T"), QStringLiteral("short"), QStringLiteral("Club"), catalog), "Club");
    EXPECT_FALSE(sessionLayoutDisplayName(QStringLiteral("T"), QStringLiteral("gp"), std::nullopt, catalog));
    EXPECT_FALSE(sessionLayoutDisplayName(QStringLiteral("T"), std::nullopt, std::nullopt, catalog));
}

} // namespace
} // namespace quintrel
