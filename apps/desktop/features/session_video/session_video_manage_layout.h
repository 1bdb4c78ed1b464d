#pragma once

#include <QtCore/QString>

#include <optional>

namespace quintrel {

// How the video manage panel lays out its rows: columns for wide panels, a stacked list for
// narrow panels or large text.
enum class SessionVideoManageLayout { table, list };
// "SessionVideoManageLayout.table" or "SessionVideoManageLayout.list".
QString sessionVideoManageLayoutText(SessionVideoManageLayout layout);

// The table's fixed column widths; the name column takes what is left.
struct SessionVideoManageColumns {
    static constexpr int name = 152; // its least width
    static constexpr int audio = 56;
    static constexpr int sync = 130;
    static constexpr int storage = 120;
    static constexpr int role = 180;
    static constexpr int actionSlot = 36;
    static constexpr int actionsExtra = 80;
};

// Rotate and mirror always; sound settings when the audio model offers them.
int sessionVideoManageActionSlots(bool clipSoundSettingsOffered);
int sessionVideoManageActionsWidth(int actionSlots);
// 826 with an audio model and three slots, 734 without an audio model.
int sessionVideoManageTableMinWidth(bool audioModel, int actionSlots);
// The list above a text scale of 1.3 or below the table's least width; no width bound is a table.
SessionVideoManageLayout sessionVideoManageLayoutFor(
    std::optional<double> maxWidth, double textScale, bool audioModel, int actionSlots);

// A clip row of the list layout, measured from its own width.
struct SessionVideoManageListRow {
    double pickerMaxWidth = 0;
    // Wide rows carry rotate, mirror and delete; narrow ones only the more-actions button.
    bool wide = false;
    bool operator==(const SessionVideoManageListRow &) const = default;
};
SessionVideoManageListRow sessionVideoManageListRowFor(double rowWidth, bool audioModel, bool clipSoundSettingsOffered);

// (quarter turns modulo 4) x 90, never negative.
int sessionVideoClipRotationDegrees(qint64 quarterTurns);

} // namespace quintrel
