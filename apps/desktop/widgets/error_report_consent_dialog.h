#pragma once

#include <QtWidgets/QDialog>

#include <optional>

class QPushButton;

namespace quintrel {

class AppLocalizations;

// The one-time question on error reports: share or do not share, with a footnote. The texts
// scroll when the window is too small for them.
class ErrorReportConsentDialog : public QDialog {
    Q_OBJECT
public:
    explicit ErrorReportConsentDialog(const AppLocalizations &l10n, QWidget *parent = nullptr);

    // True after share, false after do not share, none while neither was pressed.
    std::optional<bool> answer() const { return m_answer; }

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    std::optional<bool> m_answer;
    QPushButton *m_firstAnswer = nullptr;
    bool m_focusShown = false;
};

} // namespace quintrel
