#pragma once

#include "quintrel_core/platform/shared_future.h"

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>

namespace quintrel {

// A granted live decoder; release is idempotent.
class ForegroundVideoLease {
public:
    virtual ~ForegroundVideoLease() = default;
    virtual void release() = 0;
};

class MediaReservationCancelledException : public std::runtime_error {
public:
    MediaReservationCancelledException() : std::runtime_error("The media reservation was cancelled.") {}
};

// One request for the foreground decoder. Its lease completes when granted, or fails with
// MediaReservationCancelledException when cancelled while waiting.
class ForegroundReservation {
public:
    enum class State { pending, granted, cancelled };

    virtual ~ForegroundReservation() = default;
    SharedFuture<std::shared_ptr<ForegroundVideoLease>> lease() const { return m_lease.future(); }
    State state() const { return m_state; }
    // Withdraws a pending reservation or gives back a granted lease; no effect once cancelled.
    void cancel();

private:
    friend class FifoVideoMediaResourceArbiter;
    std::function<void(ForegroundReservation &)> m_cancel;
    SharedPromise<std::shared_ptr<ForegroundVideoLease>> m_lease;
    State m_state = State::pending;
    std::shared_ptr<ForegroundVideoLease> m_granted;
};

class VideoMediaResourceArbiter {
public:
    virtual ~VideoMediaResourceArbiter() = default;
    virtual std::shared_ptr<ForegroundReservation> reserveForeground(const void *requester) = 0;
};

// Grants one foreground lease at a time, strictly in the order of the requests.
class FifoVideoMediaResourceArbiter final : public VideoMediaResourceArbiter {
public:
    FifoVideoMediaResourceArbiter();
    ~FifoVideoMediaResourceArbiter() override;
    std::shared_ptr<ForegroundReservation> reserveForeground(const void *requester) override;
    bool hasForegroundIntentForTesting() const;

private:
    void grant();
    void cancelReservation(ForegroundReservation &reservation);

    std::deque<std::shared_ptr<ForegroundReservation>> m_queue;
    std::shared_ptr<ForegroundVideoLease> m_current;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
