/*
 * Checks a clip's role against the camera slots the layout has now, and derives the role menu and
 * the camera number from it. The menu function relies on an assignment that was already normalised
 * and does not check it again, whereas the camera number looks its slot up itself. The functions
 * work on their arguments alone and keep no state between calls.
 */
#include "apps/desktop/features/session_video/session_video_clip_assignment.h"

namespace quintrel {

QString sessionVideoClipAssignmentKindText(SessionVideoClipAssignmentKind kind)
{
    switch (kind) {
    case SessionVideoClipAssignmentKind::background: return QStringLiteral("SessionVideoClipAssignmentKind.background");
    case SessionVideoClipAssignmentKind::camera: return QStringLiteral("SessionVideoClipAssignmentKind.camera");
    // Leaves the switch for the return below it, so a value outside the enumerators also gets the
    // off text.
    case SessionVideoClipAssignmentKind::off: break;
    }
    return QStringLiteral("SessionVideoClipAssignmentKind.off");
}

QString sessionVideoClipOriginText(SessionVideoClipOrigin origin)
{
    switch (origin) {
    case SessionVideoClipOrigin::linked: return QStringLiteral("SessionVideoClipOrigin.linked");
    case SessionVideoClipOrigin::linkedUnavailable: return QStringLiteral("SessionVideoClipOrigin.linkedUnavailable");
    case SessionVideoClipOrigin::linkedMissing: return QStringLiteral("SessionVideoClipOrigin.linkedMissing");
    case SessionVideoClipOrigin::linkedRefused: return QStringLiteral("SessionVideoClipOrigin.linkedRefused");
    case SessionVideoClipOrigin::managed: break;
    }
    return QStringLiteral("SessionVideoClipOrigin.managed");
}

SessionVideoClipAssignment normalizedSessionVideoClipAssignment(
    const SessionVideoClipAssignment &assignment, const QList<int> &cameraSlots)
{
    // The empty test stands before the lookup because the optional may be read only when it holds
    // a slot. With slots 2 and 5, camera 5 is kept and camera 3 becomes off.
    if (assignment.kind == SessionVideoClipAssignmentKind::camera
        && (!assignment.cameraSlot || !cameraSlots.contains(*assignment.cameraSlot)))
        return SessionVideoClipAssignment::off();
    return assignment;
}

QList<SessionVideoClipAssignment> sessionVideoClipAssignmentChoices(
    const SessionVideoClipAssignment &normalized, const QList<int> &cameraSlots)
{
    QList<SessionVideoClipAssignment> choices;
    if (!normalized.automatic)
        choices.append(SessionVideoClipAssignment::off());
    // Reuses the given background so that its automatic flag survives: equality compares that flag
    // too, and a fresh background would not match the current automatic choice.
    choices.append(normalized.kind == SessionVideoClipAssignmentKind::background ? normalized
                                                                                 : SessionVideoClipAssignment::background());
    for (const int slot : cameraSlots)
        choices.append(SessionVideoClipAssignment::camera(slot));
    return choices;
}

std::optional<int> sessionVideoClipCameraNumber(const SessionVideoClipAssignment &assignment, const QList<int> &cameraSlots)
{
    if (assignment.kind != SessionVideoClipAssignmentKind::camera || !assignment.cameraSlot)
        return std::nullopt;
    const qsizetype at = cameraSlots.indexOf(*assignment.cameraSlot);
    if (at < 0)
        return std::nullopt;
    // With slots 4, 7 and 9, slot 7 has index 1 and gives 2.
    return int(at) + 1;
}

} // namespace quintrel
