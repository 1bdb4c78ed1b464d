#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// Where one session of a batch import stands. Moves pending -> importing -> imported, failed
// or back to pending; skipped entries stay skipped.
enum class SessionVideoBatchEntryResult { pending, skipped, importing, imported, failed };

// Screens compare statuses by their position: keep the order.
enum class SessionVideoBatchStatus { idle, loadingMatches, ready, downloading, complete, cancelled, failed };

// "SessionVideoBatchEntryResult.pending", "SessionVideoBatchStatus.ready", ...
QString sessionVideoBatchEntryResultText(SessionVideoBatchEntryResult result);
QString sessionVideoBatchStatusText(SessionVideoBatchStatus status);

// One session of a batch video import plan, with how many videos were chosen for it.
struct SessionVideoBatchEntry {
    QString sessionId;
    bool checked = false;
    int chosenVideoCount = 0;
    SessionVideoBatchEntryResult result = SessionVideoBatchEntryResult::pending;

    bool operator==(const SessionVideoBatchEntry &) const = default;
};

struct SessionVideoBatchState {
    QList<SessionVideoBatchEntry> entries;
    SessionVideoBatchStatus status = SessionVideoBatchStatus::idle;
    std::optional<QString> currentSessionId; // the session being imported
    int currentIndex = 0; // its 1-based position among the selected sessions
    int selectedTotal = 0;
    int completedCount = 0;

    struct Changes {
        std::optional<QList<SessionVideoBatchEntry>> entries;
        std::optional<SessionVideoBatchStatus> status;
        std::optional<QString> currentSessionId;
        bool clearCurrentSessionId = false; // wins over a given currentSessionId
        std::optional<int> currentIndex;
        std::optional<int> selectedTotal;
        std::optional<int> completedCount;
    };
    SessionVideoBatchState copyWith(const Changes &changes) const;
    // Only the entries of that session change.
    SessionVideoBatchState withEntryResult(const QString &sessionId, SessionVideoBatchEntryResult result) const;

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
