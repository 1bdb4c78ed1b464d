/*
 * Checks which overlay layouts are offered for a session and which one is used in the end.
 * Built-in layouts come from a catalogue, the user's presets from a library, and a default layout
 * supplies both the wanted orientation and the fallback. A last test derives the orientation from
 * the camera of the background clip.
 */
#include "quintrel_core/features/video_export/domain/session_video_layout_choices.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Sets the orientation on the entry and on its document, because the tests read it from the
// document they get back. The document's id is the slug with a "builtin:" prefix.
BuiltInVideoOverlayLayout choiceBuiltIn(const QString &slug, VideoOverlayLayoutOrientation orientation)
{
    BuiltInVideoOverlayLayout entry;
    entry.slug = slug;
    entry.orientation = orientation;
    entry.layout = SessionVideoLayoutDocument(BuiltInVideoOverlayLayout::idFor(slug));
    entry.layout.orientation = orientation;
    return entry;
}

SessionVideoLayoutDocument choiceDocument(const QString &id, VideoOverlayLayoutOrientation orientation)
{
    SessionVideoLayoutDocument document(id);
    document.orientation = orientation;
    return document;
}

SessionVideoSegment choiceClip(const QString &group, const QString &sourceId)
{
    SessionVideoSegment clip;
    clip.groupId = group;
    clip.localPath = QStringLiteral("/v/") + group + QStringLiteral(".mp4");
    clip.sourceId = sourceId;
    return clip;
}

TEST(SessionVideoLayoutChoices, OfferTheDefaultsOrientationAndFallBackToTheDefault)
{
    using O = VideoOverlayLayoutOrientation;
    // "both" has one entry per orientation under the same id, so the id alone does not pick a
    // document.
    const QList<BuiltInVideoOverlayLayout> catalog {choiceBuiltIn("wide", O::landscape),
        choiceBuiltIn("tall", O::portrait), choiceBuiltIn("both", O::landscape), choiceBuiltIn("both", O::portrait)};
    SessionVideoLayoutLibrary library;
    library.presets = {choiceDocument("mine", O::landscape), choiceDocument("mine-tall", O::portrait)};
    const auto landscape = choiceDocument("default", O::landscape);
    const auto portrait = choiceDocument("default", O::portrait);

    QStringList ids;
    for (const auto &choice : sessionVideoLayoutChoices(catalog, portrait, library))
        ids << choice.id;
    // Built-ins come first in catalogue order, then presets, with landscape ones left out. "both"
    // appears once, through its portrait entry.
    EXPECT_EQ(ids, (QStringList {"builtin:tall", "builtin:both", "mine-tall"}));

    struct Case {
        std::optional<QString> chosen;
        const SessionVideoLayoutDocument &fallback;
        QString id;
        O orientation;
    };
    // The default's orientation is a preference, not a filter: "builtin:tall" exists only in
    // portrait and is still used with a landscape default. An id that is found nowhere gives the
    // default itself.
    const Case cases[] = {
        {std::nullopt, landscape, "default", O::landscape},
        {"mine", portrait, "mine", O::landscape}, // a preset is taken as it is
        {"builtin:both", portrait, "builtin:both", O::portrait}, // the default's orientation first
        {"builtin:tall", landscape, "builtin:tall", O::portrait},
        {"builtin:gone", landscape, "default", O::landscape},
        {"deleted-preset", portrait, "default", O::portrait},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chosen.value_or("none").toStdString());
        const SessionVideoComposition composition = SessionVideoComposition().copyWith({.layoutId = c.chosen});
        const auto used = sessionEffectiveVideoLayout(catalog, composition, c.fallback, library);
        EXPECT_EQ(used.id, c.id);
        EXPECT_EQ(used.orientation, c.orientation);
    }
}

TEST(SessionVideoLayoutChoices, OrientationFollowsTheBackgroundClipsCamera)
{
    const QList<SessionVideoSegment> clips {choiceClip("g", "gopro"), choiceClip("p", "phoneRear")};
    const SessionVideoComposition none;
    EXPECT_EQ(desktopVideoLayoutOrientationFor(none, clips), VideoOverlayLayoutOrientation::landscape);
    const auto phoneBackground = none.copyWith({.backgroundClipGroupId = QStringLiteral("p")});
    EXPECT_EQ(desktopVideoLayoutOrientationFor(phoneBackground, clips), VideoOverlayLayoutOrientation::portrait);
    // The chosen group is not among the clips, so there is no camera to go by and landscape is the
    // answer.
    EXPECT_EQ(desktopVideoLayoutOrientationFor(phoneBackground, {}), VideoOverlayLayoutOrientation::landscape);
}

} // namespace
} // namespace quintrel
