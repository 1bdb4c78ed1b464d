/*
 * Hands out one foreground lease at a time from a queue of reservations. A request is queued and
 * grant() serves the front if no lease is out; releasing a lease, directly or by cancelling its
 * reservation, calls grant() again for the next one. Leases and reservations can outlive the
 * arbiter, so their callbacks check a shared alive flag before they use it.
 */
#include "quintrel_core/platform/media/video_media_resource_arbiter.h"

namespace quintrel {

namespace {

class Lease final : public ForegroundVideoLease {
public:
    explicit Lease(std::function<void(Lease *)> onRelease) : m_onRelease(std::move(onRelease)) {}
    void release() override
    {
        if (m_released)
            return;
        m_released = true;
        // Moved to a local because the callback may drop the last reference to this lease; nothing
        // after the call touches a member.
        auto callback = std::move(m_onRelease);
        callback(this);
    }

private:
    std::function<void(Lease *)> m_onRelease;
    bool m_released = false;
};

} // namespace

void ForegroundReservation::cancel()
{
    if (m_cancel)
        m_cancel(*this);
}

FifoVideoMediaResourceArbiter::FifoVideoMediaResourceArbiter() = default;

FifoVideoMediaResourceArbiter::~FifoVideoMediaResourceArbiter()
{
    *m_alive = false;
}

std::shared_ptr<ForegroundReservation> FifoVideoMediaResourceArbiter::reserveForeground(const void *)
{
    auto reservation = std::make_shared<ForegroundReservation>();
    std::weak_ptr<bool> alive = m_alive;
    reservation->m_cancel = [this, alive](ForegroundReservation &r) {
        if (!alive.expired() && *alive.lock())
            cancelReservation(r);
    };
    // A cancellation nobody awaits is not an unhandled failure.
    reservation->lease().onComplete([] {});
    m_queue.push_back(reservation);
    // With no lease out, the reservation is already granted when it is returned.
    grant();
    return reservation;
}

bool FifoVideoMediaResourceArbiter::hasForegroundIntentForTesting() const
{
    if (m_current)
        return true;
    for (const auto &r : m_queue) {
        if (r->m_state == ForegroundReservation::State::pending)
            return true;
    }
    return false;
}

void FifoVideoMediaResourceArbiter::grant()
{
    if (m_current)
        return;
    while (!m_queue.empty()) {
        auto reservation = m_queue.front();
        m_queue.pop_front();
        if (reservation->m_state != ForegroundReservation::State::pending)
            continue;
        std::weak_ptr<bool> alive = m_alive;
        auto lease = std::make_shared<Lease>([this, alive](Lease *released) {
            if (alive.expired() || !*alive.lock())
                return;
            // Only the current lease frees the place.
            if (m_current.get() == released)
                m_current.reset();
            grant();
        });
        // The lease and the state are recorded before the promise is fulfilled, so that a waiter
        // that runs at once and releases the lease finds them in place.
        m_current = lease;
        reservation->m_state = ForegroundReservation::State::granted;
        reservation->m_granted = lease;
        reservation->m_lease.setValue(lease);
        return;
    }
}

// With A granted and B and C waiting, cancelling B only takes it out of the queue; cancelling A
// then grants C.
void FifoVideoMediaResourceArbiter::cancelReservation(ForegroundReservation &reservation)
{
    switch (reservation.m_state) {
    case ForegroundReservation::State::pending:
        std::erase_if(m_queue, [&](const auto &r) { return r.get() == &reservation; });
        reservation.m_state = ForegroundReservation::State::cancelled;
        reservation.m_lease.setError(std::make_exception_ptr(MediaReservationCancelledException()));
        grant();
        break;
    case ForegroundReservation::State::granted:
        reservation.m_state = ForegroundReservation::State::cancelled;
        // If the holder already released the lease, the state is still granted, but this second
        // release does nothing and the next holder keeps its lease.
        if (auto lease = reservation.m_granted)
            lease->release();
        break;
    case ForegroundReservation::State::cancelled:
        break;
    }
}

} // namespace quintrel
