#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

namespace quintrel {

// One session of a batch video import plan, with how many videos were chosen for it.
struct SessionVideoBatchEntry {
    QString sessionId;
    bool checked = false;
    int chosenVideoCount = 0;

    bool operator==(const SessionVideoBatchEntry &) const = default;
};

struct SessionVideoBatchState {
    QList<SessionVideoBatchEntry> entries;

    QList<SessionVideoBatchEntry> checkedEntries() const
    {
        QList<SessionVideoBatchEntry> checked;
        for (const SessionVideoBatchEntry &entry : entries) {
            if (entry.checked)
                checked.append(entry);
        }
        return checked;
    }

    int checkedVideoCount() const
    {
        int count = 0;
        for (const SessionVideoBatchEntry &entry : entries) {
            if (entry.checked)
                count += entry.chosenVideoCount;
        }
        return count;
    }

    bool operator==(const SessionVideoBatchState &) const = default;
};

} // namespace quintrel
