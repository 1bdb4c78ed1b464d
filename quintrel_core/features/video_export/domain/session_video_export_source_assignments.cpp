/*
 * Turns the camera choices of one export into a text key and answers lookups by element index. The
 * key is built from a sorted copy, so values that differ only in the order of entries with
 * distinct indexes share a key, although operator== tells them apart.
 */
#include "quintrel_core/features/video_export/domain/session_video_export_source_assignments.h"

#include <QtCore/QStringList>

#include <algorithm>

namespace quintrel {

QString SessionVideoExportCameraSourceAssignment::assignmentKeyPart() const
{
    return QString::number(widgetIndex) + QLatin1Char(':') + sourceId.value_or(QStringLiteral("off"));
}

QString SessionVideoExportSourceAssignments::assignmentKey() const
{
    QList<SessionVideoExportCameraSourceAssignment> sorted = cameraSources;
    // The sort is stable, so entries with the same index keep their stored order and the key stays
    // repeatable.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto &a, const auto &b) { return a.widgetIndex < b.widgetIndex; });
    QStringList parts;
    for (const auto &entry : sorted)
        parts.append(entry.assignmentKeyPart());
    // The flag counts only when there are entries, so an empty list gives "cam" whatever the flag
    // says.
    const QString kind = cameraSourcesAreClipChoices && !cameraSources.isEmpty() ? QStringLiteral("clips")
                                                                                  : QStringLiteral("cam");
    return QStringLiteral("bg:") + backgroundSourceId + QLatin1Char('|') + kind + QLatin1Char(':')
           + parts.join(QLatin1Char(','));
}

int SessionVideoExportSourceAssignments::assignedCameraSourceCount() const
{
    return int(std::count_if(cameraSources.begin(), cameraSources.end(),
                             [](const auto &entry) { return entry.sourceId.has_value(); }));
}

std::optional<QString> SessionVideoExportSourceAssignments::sourceIdForCameraWidget(const std::optional<QString> &current,
                                                                                    int widgetIndex) const
{
    for (const auto &entry : cameraSources) {
        // The first matching entry decides. If it has no source, none is returned and not current,
        // because the entry switches the element off.
        if (entry.widgetIndex == widgetIndex)
            return entry.sourceId;
    }
    return current;
}

bool SessionVideoExportSourceAssignments::hasSourceForCameraWidget(int widgetIndex) const
{
    return std::any_of(cameraSources.begin(), cameraSources.end(),
                       [widgetIndex](const auto &entry) { return entry.widgetIndex == widgetIndex; });
}

} // namespace quintrel
