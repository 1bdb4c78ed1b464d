#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// The footage shown by one camera element; no source switches the element off.
struct SessionVideoExportCameraSourceAssignment {
    int widgetIndex = 0; // position of the camera element in the layout's element list
    std::optional<QString> sourceId;

    // "2:cam-a", or "2:off" without a source.
    QString assignmentKeyPart() const;
    bool operator==(const SessionVideoExportCameraSourceAssignment &) const = default;
};

// The camera source choices of one export.
struct SessionVideoExportSourceAssignments {
    QString backgroundSourceId; // empty: none
    QList<SessionVideoExportCameraSourceAssignment> cameraSources;
    bool cameraSourcesAreClipChoices = false; // the entries name clip groups, not camera sources

    // "bg:<background>|<clips|cam>:<parts sorted by element index>"; the empty value gives "bg:|cam:".
    QString assignmentKey() const;
    int assignedCameraSourceCount() const;
    std::optional<QString> sourceIdForCameraWidget(const std::optional<QString> &current, int widgetIndex) const;
    bool hasSourceForCameraWidget(int widgetIndex) const;

    bool operator==(const SessionVideoExportSourceAssignments &) const = default;
};

} // namespace quintrel
