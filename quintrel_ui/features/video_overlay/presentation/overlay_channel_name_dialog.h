#pragma once

#include <QCoro/QCoroTask>

#include <QtWidgets/QDialog>

#include <optional>

class QLineEdit;
class QPushButton;

namespace quintrel {

class AppLocalizations;

// Names a vehicle channel for a new readout. Add stays disabled while the name is blank; the
// answer is the name without surrounding white space.
class OverlayChannelNameDialog final : public QDialog {
    Q_OBJECT
public:
    explicit OverlayChannelNameDialog(const AppLocalizations &l10n, QWidget *parent = nullptr);

    const std::optional<QString> &answer() const { return m_answer; }

private:
    void submit();

    QLineEdit *m_field;
    QPushButton *m_add;
    std::optional<QString> m_answer;
};

// The entered name, or none when the dialog was cancelled or dismissed.
QCoro::Task<std::optional<QString>> showOverlayChannelNameDialog(QWidget *parent, const AppLocalizations &l10n);

} // namespace quintrel
