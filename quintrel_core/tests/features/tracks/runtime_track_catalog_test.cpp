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
