/*
 * Turns an export target, a layout and a list of cuts into file names, mirror decisions and
 * dissolve points. Nothing here keeps state, so calls may come in any order. The naming functions
 * chain from the cleaned session id to the target's suffix. The mirror result of a layout is
 * passed on to exportCutPicture, which joinTransitionsForCuts also uses for the outgoing picture
 * of a dissolve.
 */
#include "quintrel_core/features/video_export/domain/video_export_timeline_rules.h"

#include "quintrel_core/features/session_video/domain/session_video_link.h"

#include <algorithm>

namespace quintrel {

namespace {

bool isFileNameSafeAscii(QChar c)
{
    // One QChar is a single UTF-16 unit, so an emoji arrives as two surrogates, both refused; the
    // caller merges them into one underscore.
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '_'
           || u == '-';
}

QString safeExportFileBase(const QString &sessionId)
{
    QString base;
    bool lastWasUnderscore = false;
    for (const QChar c : sessionId.trimmed()) {
        const QChar out = isFileNameSafeAscii(c) ? c : QChar(u'_');
        // An underscore from the id itself merges too: "a /b__c" becomes "a_b_c".
        if (out == u'_' && lastWasUnderscore)
            continue;
        lastWasUnderscore = out == u'_';
        base.append(out);
    }
    while (base.startsWith(u'_'))
        base.remove(0, 1);
    while (base.endsWith(u'_'))
        base.chop(1);
    // An id without a usable character, such as "///", has lost its only underscore above and
    // takes this fixed name.
    if (base.isEmpty())
        return QStringLiteral("session");
    return base.left(64);
}

} // namespace

QString videoExportFileSuffix(const SessionVideoExportTarget &target, bool dayOptimal)
{
    // Wins over the target, which is not read at all in this case.
    if (dayOptimal)
        return QStringLiteral("-day-optimal-lap.mp4");
    QString suffix;
    switch (target.type) {
    case SessionVideoExportTargetType::optimalLap:
        suffix = QStringLiteral("-optimal-lap");
        break;
    case SessionVideoExportTargetType::lap:
        suffix = QStringLiteral("-lap-") + QString::number(target.lapNumber.value_or(0));
        break;
    case SessionVideoExportTargetType::wholeVideo:
        // A lap range outranks the in-and-out-lap flag: laps 3 to 5 give "-laps-3-5".
        if (target.lapRange)
            suffix = QStringLiteral("-laps-") + QString::number(target.lapRange->firstLapNumber()) + QLatin1Char('-')
                     + QString::number(target.lapRange->lastLapNumber());
        else if (!target.includeInAndOutLaps)
            suffix = QStringLiteral("-timed-laps");
        break;
    }
    return suffix + QStringLiteral(".mp4");
}

QString videoExportFileName(const QString &sessionId, const SessionVideoExportTarget &target, bool dayOptimal)
{
    return QStringLiteral("quintrel-") + safeExportFileBase(sessionId) + videoExportFileSuffix(target, dayOptimal);
}

bool layoutOwnBackgroundMirror(const SessionVideoLayoutDocument &layout, const QList<SessionVideoSegment> &clips)
{
    const std::optional<SessionVideoSegment> clip = sessionVideoSegmentMatchingSource(clips, layout.mainCameraSourceId);
    // This is a difference, not the layout's setting: both mirrored gives false, and so does a
    // source without a clip.
    return clip && layout.mainCameraMirrorImage != clip->mirrorImage;
}

bool layoutShowsCurrentCorner(const SessionVideoLayoutDocument &layout)
{
    return std::any_of(layout.widgets.begin(), layout.widgets.end(), [](const SessionVideoLayoutWidget &widget) {
        return widget.visible && widget.type == OverlayWidgetType::currentCorner;
    });
}

SessionVideoExportPicture exportCutPicture(const SessionVideoStitchedCut &cut, bool layoutMirror)
{
    // Two mirrors cancel out.
    return {layoutMirror != cut.picture.mirror, cut.picture.quarterTurns};
}

QList<SessionVideoExportJoinTransition> joinTransitionsForCuts(const QList<SessionVideoStitchedCut> &cuts,
                                                               const std::optional<QStringList> &joinKeys,
                                                               bool layoutMirror)
{
    constexpr qint64 kMaxDissolveMs = 120;
    QList<SessionVideoExportJoinTransition> transitions;
    for (qsizetype i = 1; i < cuts.size(); ++i) {
        const SessionVideoStitchedCut &previous = cuts[i - 1];
        const SessionVideoStitchedCut &next = cuts[i];
        const qint64 previousLength = previous.sourceEndMs - previous.sourceStartMs;
        const qint64 nextLength = next.sourceEndMs - next.sourceStartMs;
        const bool keyChanges = joinKeys && i < joinKeys->size() && joinKeys->at(i - 1) != joinKeys->at(i);
        // A cut of 3000 ms starting at session time 10000 is continued only by one starting at
        // exactly 13000.
        const bool timeJumps = next.telemetryStartMs != previous.telemetryStartMs + previousLength;
        if (!keyChanges && !timeJumps)
            continue;
        // A dissolve never outlasts either neighbour: cuts of 80 and 5000 ms give 80.
        const qint64 duration = std::min({previousLength, nextLength, kMaxDissolveMs});
        if (duration <= 0)
            continue;
        transitions.append({next.outputStartMs, duration, previous.sourcePath, previous.sourceEndMs,
                            exportCutPicture(previous, layoutMirror)});
    }
    return transitions;
}

} // namespace quintrel
