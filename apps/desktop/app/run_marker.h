#pragma once

#include <QtCore/QFuture>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

class Clock;

// A file in the support folder that stands while a run is under way: written when the run
// starts, removed when it ends in order. One found at a start tells that the run before ended
// without its quit (a crash, a kill, a lost power), which nothing else would say.
class RunMarker {
public:
    static constexpr const char *kFileName = "run_in_progress.json";

    // What the run that left its marker wrote of itself; a member it could not tell is empty.
    struct LeftBehind {
        QString startedAt;
        QString version;
        QString buildId;
        qint64 pid = 0;
    };

    explicit RunMarker(QString supportFolder);
    // Waits for the durable write, so that no worker writes the marker after its owner went.
    ~RunMarker();
    RunMarker(const RunMarker &) = delete;
    RunMarker &operator=(const RunMarker &) = delete;

    // Takes the marker an earlier run left, then writes this run's. A marker that cannot be
    // written is logged and the run goes on without one.
    std::optional<LeftBehind> begin(const Clock &clock, QString version, QString buildId, qint64 pid);
    // The run ends in order: its marker goes. Safe to call more than once, or without begin.
    void end();

private:
    QString m_path;
    bool m_written = false;
    QFuture<void> m_durable;
};

} // namespace quintrel
