/*
 * Checks that camera source ids and their wire names map to each other in both directions, and
 * that a missing or unknown name resolves to gopro. Spelling must match exactly, so GOPRO and
 * PhoneRear count as unknown.
 */
#include "quintrel_core/features/session_video/domain/camera_source_id.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(CameraSourceId, WireNamesRoundTripInDeclarationOrder)
{
    const QStringList expected = {"gopro", "bleSecondary", "phoneRear", "phoneFront", "imported", "dji", "insta360"};
    // Compares the order as well, so adding or moving a name means updating this list.
    EXPECT_EQ(CameraSourceIds::knownWireNames(), expected);
    for (const QString &name : expected) {
        const auto id = cameraSourceIdFromWireName(name);
        ASSERT_TRUE(id) << name.toStdString();
        EXPECT_EQ(cameraSourceWireName(*id), name);
        EXPECT_EQ(resolveCameraSourceId(name), *id);
    }
}

TEST(CameraSourceId, UnknownNamesFallBackToGoPro)
{
    const struct {
        std::optional<QString> name;
        bool known;
        bool phone;
    } cases[] = {
        {std::nullopt, false, false},
        {QStringLiteral("GOPRO"), false, false},
        {QStringLiteral("PhoneRear"), false, false},
        {QStringLiteral(""), false, false},
        {QStringLiteral("webcam"), false, false},
        {QStringLiteral("phoneRear"), true, true},
        {QStringLiteral("phoneFront"), true, true},
        {QStringLiteral("dji"), true, false},
    };
    for (const auto &c : cases) {
        const std::string label = c.name ? c.name->toStdString() : "<none>";
        EXPECT_EQ(CameraSourceIds::isPhone(c.name), c.phone) << label;
        // The known check takes a plain string, so the row without a name skips it; the phone
        // check and the resolver accept an empty optional.
        if (c.name) {
            EXPECT_EQ(CameraSourceIds::isKnown(*c.name), c.known) << label;
        }
        if (!c.known) {
            EXPECT_EQ(resolveCameraSourceId(c.name), CameraSourceId::gopro) << label;
        }
    }
}

} // namespace
} // namespace quintrel
