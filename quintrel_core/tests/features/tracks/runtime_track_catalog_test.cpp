#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"

#include "quintrel_core/platform/fake_time.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TestTrack track(const char *id, std::optional<const char *> layoutId, const char *name = "T")
{
    TestTrack t;
    t.id = QString::fromLatin1(id);
    t.name = QString::fromLatin1(name);
    if (layoutId)
        t.layoutId = QString::fromLatin1(*layoutId);
    return t;
}

TEST(RuntimeTrackCatalog, StartsEmpty)
{
    RuntimeTrackCatalog catalog;
    EXPECT_TRUE(catalog.tracks().empty());
    EXPECT_EQ(catalog.revision(), 0);
    EXPECT_FALSE(catalog.trackForId(QStringLiteral("a")));
    EXPECT_FALSE(catalog.trackForExactLayout(QStringLiteral("a"), QStringLiteral("b")));
    EXPECT_FALSE(catalog.trackForLayout(QStringLiteral("a"), std::nullopt));
}

TEST(RuntimeTrackCatalog, LooksUpExactLayoutsAndFallsBackToTheVenue)
{
    RuntimeTrackCatalog catalog;
    catalog.replaceTracks({track("v", "gp", "first"), track("v", "club"), track("v", "gp", "second"), track("w", std::nullopt),
                           track("x", "")});
    EXPECT_EQ(catalog.trackForExactLayout(QStringLiteral("v"), QStringLiteral("gp"))->name, u"first");
    EXPECT_EQ(catalog.trackForLayout(QStringLiteral("v"), QStringLiteral("club"))->layoutId, QStringLiteral("club"));
    EXPECT_EQ(catalog.trackForLayout(QStringLiteral("v"), QString())->layoutId, QStringLiteral("gp"));
    EXPECT_EQ(catalog.trackForLayout(QStringLiteral("v"), QStringLiteral("nope"))->layoutId, QStringLiteral("gp"));
    EXPECT_EQ(catalog.trackForLayout(QStringLiteral("w"), std::nullopt)->id, u"w");
    EXPECT_FALSE(catalog.trackForExactLayout(QStringLiteral("x"), QString()));
}

TEST(RuntimeTrackCatalog, EveryReplaceBumpsTheRevisionAndNotifiesAfterReturning)
{
    RuntimeTrackCatalog catalog;
    std::vector<qint64> seen;
    std::vector<size_t> sizes;
    Subscription sub = catalog.changes().subscribe([&](const std::monostate &) {
        seen.push_back(catalog.revision());
        sizes.push_back(catalog.tracks().size());
    });
    const std::vector<TestTrack> tracks{track("v", "gp")};
    catalog.replaceTracks(tracks);
    EXPECT_TRUE(seen.empty()); // not inside replaceTracks
    catalog.replaceTracks(tracks);
    EXPECT_EQ(catalog.revision(), 2);
    drainPostedEvents();
    EXPECT_EQ(seen, (std::vector<qint64>{2, 2}));
    EXPECT_EQ(sizes, (std::vector<size_t>{1, 1}));
}

} // namespace
} // namespace quintrel

namespace quintrel {
namespace {

TestTrack located(const char *id, const char *layout, const char *name, double northMetres, bool isDefault = false)
{
    TestTrack t = track(id, layout, name);
    t.startFinishLine = TrackStartFinishLine{50 + northMetres / 111195.0, 0, 0, 10};
    t.isDefault = isDefault;
    return t;
}

TEST(RankTracksByProximity, OrdersByDistanceThenDefaultThenName)
{
    TestTrack noLine = track("z", "a", "alpha");
    const auto ranked = rankTracksByProximity(
        {noLine, located("far", "gp", "Far", 5000), located("v", "club", "Venue", 100),
         located("v", "gp", "Venue", 100, true), located("w", "x", "beta", 100), located("u", "x", "Alpha", 100),
         track("y", "a", "Aardvark")},
        TrackLocation{50, 0});
    std::vector<QString> order;
    for (const auto &r : ranked)
        order.push_back(r.track.id + u'/' + r.track.layoutId.value_or(QString()));
    // Equal distances: one venue's default layout first, else display names ignoring case.
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("u/x"), QStringLiteral("w/x"), QStringLiteral("v/gp"),
                                           QStringLiteral("v/club"), QStringLiteral("far/gp"), QStringLiteral("y/a"),
                                           QStringLiteral("z/a")}));
    EXPECT_NEAR(*ranked[4].distanceMetres, 5000, 5);
    EXPECT_FALSE(ranked[6].distanceMetres);
}

} // namespace
} // namespace quintrel
