/*
 * Checks which questions the section controller passes on to its section, and under what
 * conditions. A fake section notes each request in a list, and the test takes the controller
 * through three states: detached, attached without a view model, and attached with one. Comparing
 * the whole list after the last two states shows both what was asked and what was held back.
 */
#include "apps/desktop/features/session_video/desktop_session_video_section_controller.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

namespace quintrel::testing {
namespace {

// A section that records what its controller asks of it.
struct RecordingSection final : DesktopSessionVideoSectionHost {
    DesktopSessionVideoViewModel *model = nullptr;
    QStringList calls;
    DesktopSessionVideoViewModel *viewModel() const override { return model; }
    QStringList cameraTileClipGroupIds() const override { return {}; }
    QCoro::Task<> deleteClipGroup(QString) override { co_return; }
    std::optional<LinkedFootageUnavailability> clipUnavailabilityFor(const QString &group) const override
    {
        // The override is const but has to note the call; the cast is allowed because the section
        // in the test is not a const object.
        const_cast<RecordingSection *>(this)->calls.append("unavailability " + group);
        LinkedFootageUnavailability why;
        why.reason = LinkedFootageUnavailableReason::permissionDenied;
        return why;
    }
    std::optional<SessionAudioTrack> alignedAudioTrack() const override
    {
        const_cast<RecordingSection *>(this)->calls.append("audio");
        return std::nullopt;
    }
    void cancelManualAlignment() override { calls.append("cancel alignment"); }
};

TEST(DesktopSessionVideoSectionController, AnAttachedSectionAnswersAndADiscardCancelsTheRibbonFirst)
{
    DesktopSessionVideoSectionController controller;
    RecordingSection section;
    SessionVideoSegment segment;
    segment.groupId = "cam-b";
    // Detached: nothing is asked.
    EXPECT_FALSE(controller.clipUnavailabilityFor(segment));
    EXPECT_FALSE(controller.alignedAudioTrack());
    controller.discardSyncOffset();
    controller.attach(&section);
    // The recording needs only a section; the rest a view model too.
    EXPECT_FALSE(controller.alignedAudioTrack());
    EXPECT_FALSE(controller.clipUnavailabilityFor(segment));
    controller.discardSyncOffset();
    // Three requests were made, yet only the audio one arrived, because viewModel() still returns
    // null.
    EXPECT_EQ(section.calls, QStringList {"audio"});

    DesktopSessionVideoViewModel model({}, SessionRecordingSummary {});
    section.model = &model;
    section.calls.clear();
    const auto why = controller.clipUnavailabilityFor(segment);
    ASSERT_TRUE(why);
    EXPECT_EQ(why->reason, LinkedFootageUnavailableReason::permissionDenied);
    controller.discardSyncOffset();
    // The section is asked by the segment's group id, and a discard also makes it cancel a manual
    // alignment under way.
    EXPECT_EQ(section.calls, (QStringList {"unavailability cam-b", "cancel alignment"}));
    EXPECT_FALSE(model.hasUnsavedSyncOffset());

    EXPECT_FALSE(controller.carSample().value());
    // Detached first, while the section and the model it points to still exist; the model is
    // disposed only after that.
    controller.detach(&section);
    model.dispose();
    controller.dispose();
}

} // namespace
} // namespace quintrel::testing
