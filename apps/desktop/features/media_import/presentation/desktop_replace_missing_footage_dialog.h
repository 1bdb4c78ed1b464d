#pragma once

// Asks, before an import that could take the place of footage the session can no longer find,
// whether to replace the missing clips' links or keep both. The focus starts on "Keep both", so
// the confirm key never replaces by accident.

#include <QCoro/QCoroTask>

#include <QtWidgets/QDialog>

#include <optional>

namespace quintrel {

class LocalizationService;

class DesktopReplaceMissingFootageDialog final : public QDialog {
public:
    DesktopReplaceMissingFootageDialog(LocalizationService &localization, QWidget *parent = nullptr);
    // true replace, false keep both, none cancelled or closed another way.
    const std::optional<bool> &answer() const { return m_answer; }

private:
    std::optional<bool> m_answer;
};

// Shows the dialog and logs the answer; completes with it.
QCoro::Task<std::optional<bool>> confirmReplaceMissingFootage(QWidget *parent, LocalizationService &localization);

} // namespace quintrel
