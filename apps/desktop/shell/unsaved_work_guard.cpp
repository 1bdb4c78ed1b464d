#include "apps/desktop/shell/unsaved_work_guard.h"

namespace quintrel {

QCoro::Task<bool> UnsavedWorkGuard::confirmLeave()
{
    if (!m_confirmation)
        co_return true;
    // A copy: the page may clear its confirmation while the question is open.
    const Confirmation confirmation = m_confirmation;
    const std::optional<bool> answer = co_await confirmation();
    co_return answer.value_or(false);
}

} // namespace quintrel
