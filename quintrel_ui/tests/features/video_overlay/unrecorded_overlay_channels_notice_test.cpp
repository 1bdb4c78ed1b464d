/*
 * Checks the notice that lists overlay channels a session did not record. Its text comes from
 * messageFor, which is first tested alone and then used as the expected text of the two widget
 * forms, a button with a tooltip and a written line. Both forms take their channel list at
 * construction and again through setChannelIds, and an empty list hides them.
 */
#include "quintrel_ui/features/video_overlay/presentation/unrecorded_overlay_channels_notice.h"

#include "quintrel_l10n/l10n/generated/app_localizations_en.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(UnrecordedOverlayChannelsNotice, NamesEveryChannelOnItsOwnLine)
{
    const AppLocalizationsEn en;
    const QString singular = QStringLiteral("This metric stays blank because this session did not record its channel:");
    const QString plural = QStringLiteral("These metrics stay blank because this session did not record their channels:");
    struct Case {
        QStringList ids;
        QString expected;
    };
    // One id takes the singular sentence, two the plural. The text after the last dot is shown
    // with underscores as spaces and a trailing one dropped, so can.engine.coolant_temp_ gives
    // "coolant temp". With nothing after the dot, as in "ends.", the id stays whole.
    const Case cases[] = {
        {{QStringLiteral("obd.oil_pressure")}, singular + QStringLiteral("\noil pressure")},
        {{QStringLiteral("boost"), QStringLiteral("recorded.fuelRate")}, plural + QStringLiteral("\nboost\nFuel rate")},
        {{QStringLiteral("can.engine.coolant_temp_"), QStringLiteral("ends.")},
            plural + QStringLiteral("\ncoolant temp\nends.")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UnrecordedOverlayChannelsNotice::messageFor(c.ids, en), c.expected);
}

TEST(UnrecordedOverlayChannelsNotice, BothFormsCarryTheTextAndHideWithoutChannels)
{
    const AppLocalizationsEn en;
    // Declared before the notices, so they are destroyed first and detach themselves; the host
    // would otherwise delete children that live on the stack.
    QWidget host;
    UnrecordedOverlayChannelsNotice compact(en, {QStringLiteral("boost")}, true, QStringLiteral("desktop-session-unrecorded-channels"), {}, &host);
    UnrecordedOverlayChannelsNotice line(en, {QStringLiteral("boost")}, false, QStringLiteral("lap-analysis-unrecorded-channels"), {}, &host);
    // isVisible is true only while the parent is shown too, so the host has to be shown before the
    // visibility checks.
    host.show();
    ASSERT_NE(compact.button(), nullptr);
    EXPECT_EQ(compact.button()->objectName(), QStringLiteral("unrecorded-overlay-channels-button"));
    EXPECT_EQ(compact.button()->accessibleName(), UnrecordedOverlayChannelsNotice::messageFor({QStringLiteral("boost")}, en));
    EXPECT_EQ(compact.button()->toolTip(), compact.button()->accessibleName());
    ASSERT_NE(line.line(), nullptr);
    EXPECT_EQ(line.line()->text(), compact.button()->toolTip());
    EXPECT_NE(host.findChild<QWidget *>(QStringLiteral("unrecorded-overlay-channels-line")), nullptr);
    EXPECT_TRUE(compact.isVisible());

    compact.setChannelIds({});
    line.setChannelIds({});
    EXPECT_FALSE(compact.isVisible());
    EXPECT_FALSE(line.isVisible());
    // Hiding is not final: a new list brings the same notice back.
    compact.setChannelIds({QStringLiteral("boost")});
    EXPECT_TRUE(compact.isVisible());

    UnrecordedOverlayChannelsNotice empty(en, {}, false, QStringLiteral("empty"), {}, &host);
    EXPECT_FALSE(empty.isVisible());
}

} // namespace
} // namespace quintrel
