/*
 * Checks the speed label cards drawn for corners and the baking of a set of them into shared
 * images. The card tests go through a helper that builds a PNG, decodes it and hands back the
 * image, so they judge sizes in device pixels and sampled colours. Most expectations compare two
 * cards that differ in one argument, which keeps them independent of exact font widths. The bake
 * test looks at ids and image counts instead.
 */
#include "quintrel_overlay/features/chase_map/presentation/chase_corner_labels.h"

#include "quintrel_core/features/chase_map/domain/chase_corner_overlay.h"

#include "quintrel_overlay/features/chase_map/data/chase_image_decoding.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quintrel {
namespace {

QImage chaseCard(const QString &value, double scale = 1, const std::optional<QString> &caption = std::nullopt,
    const std::optional<QString> &badge = std::nullopt,
    OverlayTextDirection direction = OverlayTextDirection::leftToRight, const QString &title = QStringLiteral("Min speed"))
{
    const auto card = buildFlyoverSpeedLabelPng(
        chaseCornerLabelBackgroundColor(), caption, badge, direction, title, value, scale);
    // A failed build is recorded here without ending the test, and the caller gets a null image.
    EXPECT_TRUE(card);
    if (!card)
        return {};
    EXPECT_DOUBLE_EQ(card->pixelRatio, 3.0);
    return decodeImageBytesNow(card->png).value_or(QImage());
}

TEST(FlyoverLabelCard, IsDrawnAtThreeTimesItsLayoutSize)
{
    const QImage plain = chaseCard(QStringLiteral("87 km/h"));
    // Two null images have equal sizes, so the size comparisons below would mean nothing without
    // this check.
    ASSERT_FALSE(plain.isNull());
    // Title 8.5 + value row 15 + 9 of padding and gap, at 3x.
    EXPECT_EQ(plain.height(), static_cast<int>(std::ceil(3 * (8.5 + 15 + 9))));
    // A zero, negative or non-finite scale has to give the same card size as a scale of 1.
    for (const double bad : {0.0, -2.0, double(NAN), double(INFINITY)})
        EXPECT_EQ(chaseCard(QStringLiteral("87 km/h"), bad).size(), plain.size()) << bad;
    const QImage doubled = chaseCard(QStringLiteral("87 km/h"), 2);
    // The tolerance absorbs rounding: twice the rounded height is 196, while 3 × 65 is 195.
    EXPECT_NEAR(doubled.height(), 2 * plain.height(), 2);
    // The card is translucent dark with an opaque accent bar along its top.
    EXPECT_EQ(plain.pixelColor(plain.width() / 2, 2).rgb(), QColor::fromRgba(0xFF2DD4BF).rgb());
    EXPECT_NEAR(plain.pixelColor(plain.width() / 2, plain.height() - 6).alphaF(), 0.86, 0.02);

    // A unit is split off at the last space only when that space is not the first character.
    const auto untitled = [](const QString &value) {
        // The empty title keeps the title's width from hiding differences in the value row.
        return chaseCard(value, 1, std::nullopt, std::nullopt, OverlayTextDirection::leftToRight, QString()).width();
    };
    EXPECT_GT(untitled(QStringLiteral("87 km/h")), untitled(QStringLiteral("87")));
    EXPECT_EQ(chaseCard(QStringLiteral("--")).height(), plain.height());
    EXPECT_GT(untitled(QStringLiteral(" 87")), untitled(QStringLiteral("87")));
    // A first-character space is part of the large number, not a unit separator.
    EXPECT_GT(untitled(QStringLiteral(" 87")), untitled(QStringLiteral("8 7")));
}

TEST(FlyoverLabelCard, BadgeAndCaptionGrowTheCardAndLongCaptionsAreCut)
{
    const QImage plain = chaseCard(QStringLiteral("87 km/h"));
    const QImage badged = chaseCard(QStringLiteral("87 km/h"), 1, std::nullopt, QStringLiteral("3"));
    EXPECT_GT(badged.width(), plain.width());
    const QImage captioned = chaseCard(QStringLiteral("87 km/h"), 1, QStringLiteral("Turn 1"));
    // A caption adds a line of 8.5 and a gap of 1, so the height is 3 × 42 = 126 pixels.
    EXPECT_EQ(captioned.height(), static_cast<int>(std::ceil(3 * (8.5 + 15 + 9 + 8.5 + 1))));
    // A caption of spaces alone counts as no caption and adds no line.
    EXPECT_EQ(chaseCard(QStringLiteral("87 km/h"), 1, QStringLiteral("   ")).size(), plain.size());
    const QImage cut = chaseCard(QStringLiteral("87 km/h"), 1, QString(200, u'W'));
    // The text may take up to 120 and the sides 14, which caps the card at 402 pixels. The height
    // check after it shows that the caption was cut, not wrapped.
    EXPECT_LE(cut.width(), static_cast<int>(std::ceil(3 * (120 + 14))));
    EXPECT_EQ(cut.height(), captioned.height());

    // Right to left moves the title and caption, not the card's size.
    const QImage rtl = chaseCard(
        QStringLiteral("87 km/h"), 1, QStringLiteral("Turn 1"), QStringLiteral("3"), OverlayTextDirection::rightToLeft);
    const QImage ltr = chaseCard(QStringLiteral("87 km/h"), 1, QStringLiteral("Turn 1"), QStringLiteral("3"));
    EXPECT_EQ(rtl.size(), ltr.size());
    EXPECT_NE(rtl, ltr);
}

TEST(ChaseCornerLabelBake, SharesOneImagePerContent)
{
    CornerSpeedMarker a;
    a.speedKph = 87.2;
    a.gear = 3;
    CornerSpeedMarker b = a;
    // Only the elapsed time differs from the first marker; it is not part of what a card shows, so
    // both must share an id.
    b.elapsedMs = 5000;
    CornerSpeedMarker named = a;
    named.label = QStringLiteral("Turn 1");
    CornerSpeedMarker noSpeed;
    noSpeed.speedKph = NAN;
    const auto bake
        = bakeChaseCornerLabelsNow({a, b, named, noSpeed}, QStringLiteral("Min speed"), SpeedUnit::kmh,
            OverlayTextDirection::leftToRight, 1);
    ASSERT_EQ(bake.iconIds.size(), 4u);
    // The speed 87.2 is shown as 87, and the space and slash of "87 km/h" become underscores in
    // the id.
    EXPECT_EQ(bake.iconIds.at(0), QStringLiteral("quintrel-chase-corner-87_km_h-3"));
    EXPECT_EQ(bake.iconIds.at(1), bake.iconIds.at(0));
    EXPECT_EQ(bake.iconIds.at(2), QStringLiteral("quintrel-chase-corner-87_km_h-3-") + flyoverCornerLabelIdPart(QStringLiteral("Turn 1")));
    // An unusable speed gives "__" and the unassigned gear gives "x", so such a marker still has a
    // valid id and image.
    EXPECT_EQ(bake.iconIds.at(3), QStringLiteral("quintrel-chase-corner-__-x"));
    // Four markers give three images, because the first two share one; the id list keeps one entry
    // per marker.
    EXPECT_EQ(bake.images.size(), 3u);
    for (const auto &[id, image] : bake.images)
        EXPECT_FALSE(image.isNull()) << id.toStdString();
}

} // namespace
} // namespace quintrel
