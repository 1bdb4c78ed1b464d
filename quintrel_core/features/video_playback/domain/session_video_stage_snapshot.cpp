/*
 * Builds a follow-up demand from an existing one and turns the stage's enums into text. The text
 * comes in two layers: nameOf() gives the bare member name, and toString() for phases and failure
 * categories puts the type name in front of it. The functions share no state and depend only on
 * their arguments.
 */
#include "quintrel_core/features/video_playback/domain/session_video_stage_snapshot.h"

namespace quintrel {

// The braces fill the struct by position, so the values must stay in the order in which
// SessionVideoStageDemand declares its members. An unset newPlayWhenReady keeps the present value.
SessionVideoStageDemand SessionVideoStageDemand::copyWith(SessionVideoPositionIntent newPosition,
                                                          std::optional<bool> newPlayWhenReady) const
{
    return {SessionVideoStageRole::view, source, std::move(newPosition), newPlayWhenReady.value_or(playWhenReady),
            false};
}

// The switch has no default, so a compiler that checks enum switches can point out a phase added
// without a name. A value outside the enum gives an empty string.
QString nameOf(SessionVideoStagePhase phase)
{
    switch (phase) {
    case SessionVideoStagePhase::idle: return QStringLiteral("idle");
    case SessionVideoStagePhase::waitingForMedia: return QStringLiteral("waitingForMedia");
    case SessionVideoStagePhase::initializing: return QStringLiteral("initializing");
    case SessionVideoStagePhase::ready: return QStringLiteral("ready");
    case SessionVideoStagePhase::releasing: return QStringLiteral("releasing");
    case SessionVideoStagePhase::error: return QStringLiteral("error");
    case SessionVideoStagePhase::closing: return QStringLiteral("closing");
    case SessionVideoStagePhase::disposed: return QStringLiteral("disposed");
    }
    return {};
}

QString nameOf(SessionVideoFailureCategory category)
{
    switch (category) {
    case SessionVideoFailureCategory::mapping: return QStringLiteral("mapping");
    case SessionVideoFailureCategory::disposal: return QStringLiteral("disposal");
    case SessionVideoFailureCategory::mediaReservation: return QStringLiteral("mediaReservation");
    case SessionVideoFailureCategory::initialization: return QStringLiteral("initialization");
    case SessionVideoFailureCategory::command: return QStringLiteral("command");
    }
    return {};
}

QString toString(SessionVideoStageRole)
{
    // The role has a single value, so the argument is not looked at.
    return QStringLiteral("SessionVideoStageRole.view");
}

QString toString(SessionVideoStagePhase phase)
{
    // Since nameOf() gives an empty string for an unknown value, such a phase prints as the prefix
    // alone.
    return QStringLiteral("SessionVideoStagePhase.") + nameOf(phase);
}

QString toString(SessionVideoFailureCategory category)
{
    return QStringLiteral("SessionVideoFailureCategory.") + nameOf(category);
}

// There is no nameOf() for results, so the full text is spelled out here; an unknown value gives
// an empty string without the prefix.
QString toString(SessionVideoActivationResult result)
{
    switch (result) {
    case SessionVideoActivationResult::ready: return QStringLiteral("SessionVideoActivationResult.ready");
    case SessionVideoActivationResult::superseded: return QStringLiteral("SessionVideoActivationResult.superseded");
    case SessionVideoActivationResult::error: return QStringLiteral("SessionVideoActivationResult.error");
    case SessionVideoActivationResult::closed: return QStringLiteral("SessionVideoActivationResult.closed");
    }
    return {};
}

} // namespace quintrel
