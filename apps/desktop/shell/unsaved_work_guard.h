#pragma once

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace quintrel {

// Lets a page with unsaved work hold up a switch of destination.
class UnsavedWorkGuard {
public:
    // Answers true (leave), false (stay) or none (treated as stay).
    using Confirmation = std::function<QCoro::Task<std::optional<bool>>()>;

    void setConfirmation(Confirmation confirmation) { m_confirmation = std::move(confirmation); }
    void clearConfirmation() { m_confirmation = nullptr; }
    // True at once without a registered page.
    QCoro::Task<bool> confirmLeave();

private:
    Confirmation m_confirmation;
};

} // namespace quintrel
