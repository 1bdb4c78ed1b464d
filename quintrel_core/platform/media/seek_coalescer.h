#pragma once

#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

// Serialises seeks on one player: while a seek runs, only the latest requested target is
// performed next. All callers of one drain share its completion.
class SeekCoalescer {
public:
    using Seek = std::function<QCoro::Task<>(qint64 targetUs)>;

    explicit SeekCoalescer(Seek seek);
    ~SeekCoalescer();

    SharedFuture<> seek(qint64 targetUs);
    void close();
    // A seek is running or waiting to run: the player's position is not yet the one asked for.
    bool isBusy() const { return m_drain.has_value(); }

private:
    QCoro::Task<> drain();

    Seek m_seek;
    std::optional<SharedFuture<>> m_drain;
    std::optional<qint64> m_pending;
    bool m_closed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
