#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// A clip group's role in the composition, in this order.
enum class SessionVideoClipAssignmentKind { off, background, camera };
// Where a clip group's footage lives, in this order.
enum class SessionVideoClipOrigin { managed, linked, linkedUnavailable, linkedMissing, linkedRefused };

// "SessionVideoClipAssignmentKind.off" ...; "SessionVideoClipOrigin.managed" ...
QString sessionVideoClipAssignmentKindText(SessionVideoClipAssignmentKind kind);
QString sessionVideoClipOriginText(SessionVideoClipOrigin origin);

struct SessionVideoClipAssignment {
    SessionVideoClipAssignmentKind kind = SessionVideoClipAssignmentKind::off;
    // The camera element's widgetIndex in the layout; only for the camera kind.
    std::optional<int> cameraSlot;
    // A background the clip holds without having been chosen for it.
    bool automatic = false;

    static SessionVideoClipAssignment off() { return {}; }
    static SessionVideoClipAssignment background() { return {SessionVideoClipAssignmentKind::background, {}, false}; }
    static SessionVideoClipAssignment automaticBackground()
    {
        return {SessionVideoClipAssignmentKind::background, {}, true};
    }
    static SessionVideoClipAssignment camera(int slot) { return {SessionVideoClipAssignmentKind::camera, slot, false}; }

    bool operator==(const SessionVideoClipAssignment &) const = default;
};

// A camera assignment whose slot is not among the current camera slots reads as off.
SessionVideoClipAssignment normalizedSessionVideoClipAssignment(
    const SessionVideoClipAssignment &assignment, const QList<int> &cameraSlots);
// The role menu: none (left out for an automatic background), background (the normalised one
// when it is a background), then one camera per slot in slot order.
QList<SessionVideoClipAssignment> sessionVideoClipAssignmentChoices(
    const SessionVideoClipAssignment &normalized, const QList<int> &cameraSlots);
// The 1-based position of a camera assignment's slot among the slots; none otherwise.
std::optional<int> sessionVideoClipCameraNumber(const SessionVideoClipAssignment &assignment, const QList<int> &cameraSlots);

} // namespace quintrel
