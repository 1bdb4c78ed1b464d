/*
 * Checks when two pairs of track and layout count as the same, and which layout name is shown for
 * a session. The catalogue fills the gaps: it supplies the layout of a session that recorded none,
 * and a name when none was stored. The name rule is tested over the runtime catalogue and over a
 * plain list of tracks, and has to agree on both.
 */
#include "quintrel_core/features/session/domain/session_track_layout.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// The track name is the same for every entry, so entries differ only in their ids and layout name.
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
    // The session has no layout id, so the catalogue resolves it to "gp". It therefore matches
    // "gp" and not "short".
    EXPECT_TRUE(s.isSameTrackLayout(QStringLiteral("T"), QStringLiteral("gp"), catalog));
    EXPECT_FALSE(s.isSameTrackLayout(QStringLiteral("T"), QStringLiteral("short"), catalog));
    EXPECT_FALSE(s.isSameTrackLayout(QStringLiteral("U"), std::nullopt, catalog));
    s.layoutId = QStringLiteral("a");
    RuntimeTrackCatalog empty;
    // An empty catalogue can resolve nothing, so the ids are compared as they stand.
    EXPECT_FALSE(s.isSameTrackLayout(QStringLiteral("T"), QStringLiteral("b"), empty));
    EXPECT_TRUE(s.isSameTrackLayout(QStringLiteral("T"), QStringLiteral("a"), empty));
    // A track the catalogue does not know keeps its own id, and its layout stays absent in the
    // key.
    EXPECT_EQ(trackLayoutKey(QStringLiteral("X"), std::nullopt, empty), (TrackLayoutKey{std::nullopt, "X"}));
}

TEST(SessionTrackLayout, DisplayNameFallsBackToTheCatalogue)
{
    RuntimeTrackCatalog catalog;
    catalog.replaceTracks({layout("T", "gp", "Default layout"), layout("T", "short", " Short ")});
    // The catalogue name " Short " is shown trimmed. A stored name, as in the next check, takes
    // precedence over it.
    EXPECT_EQ(sessionLayoutDisplayName(QStringLiteral("T"), QStringLiteral("short"), std::nullopt, catalog), "Short");
    EXPECT_EQ(sessionLayoutDisplayName(QStringLiteral("T"), QStringLiteral("short"), QStringLiteral("Club"), catalog), "Club");
    // The catalogue calls this layout "Default layout", a name that is hidden, so nothing is
    // shown.
    EXPECT_FALSE(sessionLayoutDisplayName(QStringLiteral("T"), QStringLiteral("gp"), std::nullopt, catalog));
    EXPECT_FALSE(sessionLayoutDisplayName(QStringLiteral("T"), std::nullopt, std::nullopt, catalog));
}

TEST(SessionTrackLayout, DisplayNameOverACatalogueSnapshotIsTheSameRule)
{
    const std::vector<TestTrack> tracks{layout("T", "gp", "Grand Prix"), layout("T", "short", "Short"),
                                        layout("T", "bare", "")};
    struct Case {
        const char *what;
        std::optional<QString> layoutId;
        std::optional<QString> storedName;
        // A pointer, so that a case can pass no snapshot at all, which is not the same as an empty
        // list.
        const std::vector<TestTrack> *tracks;
        std::optional<QString> expected;
    };
    // In the second row the stored "DEFAULT LAYOUT" counts as no name, so the lookup goes on to
    // the layout with id "short" and shows "Short". In the last row there is no list to look in
    // and no stored name, so the result is empty.
    const Case cases[] = {
        {"the stored name beats the catalogue", QStringLiteral("short"), QStringLiteral("Club"), &tracks, "Club"},
        {"a stored default name gives way to the exact layout", QStringLiteral("short"),
         QStringLiteral("DEFAULT LAYOUT"), &tracks, "Short"},
        {"no layout id names no layout of a two-layout track", std::nullopt, std::nullopt, &tracks, std::nullopt},
        {"an exact layout without a name names none", QStringLiteral("bare"), std::nullopt, &tracks, std::nullopt},
        {"without a snapshot only the stored name shows", QStringLiteral("short"), std::nullopt, nullptr,
         std::nullopt},
    };
    for (const Case &c : cases) {
        // Adds the case's description to a failure message, which would otherwise not tell the
        // row.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sessionLayoutDisplayName(QStringLiteral("T"), c.layoutId, c.storedName, c.tracks), c.expected);
    }
}

} // namespace
} // namespace quintrel
