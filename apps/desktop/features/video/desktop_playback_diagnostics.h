#pragma once

#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class Clock;
class TimerService;
enum class DesktopPlaybackRole;

// Frame counters libmpv keeps for a player; none where it reports none.
struct DesktopFrameCounters {
    std::optional<qint64> dropped;        // "frame-drop-count"
    std::optional<qint64> decoderDropped; // "decoder-frame-drop-count"
    std::optional<qint64> delayed;        // "vo-delayed-frame-count"

    bool operator==(const DesktopFrameCounters &) const = default;
};

// A counter's total over the readings of one run (start first, end last): none with fewer than
// two readings or any none; a counter that went back (a new file) counts from zero again.
std::optional<qint64> desktopFrameCounterTotal(const QList<std::optional<qint64>> &readings);

// Measures each stretch of uninterrupted playing of one player (a run): how long, how many
// seeks, how many frames libmpv dropped or showed late; and once per clip how libmpv decodes
// it. The lines go to the diagnostic log only, in the order of the events.
class DesktopPlaybackDiagnostics {
public:
    // The player's property read: none on any failure, within its own limit.
    using ReadProperty = std::function<QCoro::Task<std::optional<QString>>(QString name)>;

    DesktopPlaybackDiagnostics(ReadProperty readProperty, DesktopPlaybackRole role, const Clock &clock,
                               TimerService &timers);
    ~DesktopPlaybackDiagnostics();

    void clipOpened(QString tag);
    void playingChanged(bool playing);
    // Before a seek; waits at most 100 ms for the reading it takes.
    QCoro::Task<> beforeSeek();
    // Logs the open run, waits at most 2 s for pending lines, then runs the dispose step, whose
    // failure propagates.
    QCoro::Task<> closeBefore(std::function<QCoro::Task<>()> disposeStep);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace quintrel
