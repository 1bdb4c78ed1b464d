#pragma once

#include <QCoro/QCoroTask>

#include <QtWidgets/QDialog>

#include <optional>

class QLabel;
class QPlainTextEdit;

namespace quintrel {

class AppLocalizations;

struct DesktopSessionNotesResult {
    QString notes; // exactly as typed
    bool operator==(const DesktopSessionNotesResult &) const = default;
};

inline constexpr int kDesktopSessionNotesTypedLimit = 500;

// Notes written elsewhere may be longer than the field's own limit: such a note opens whole
// and may shrink, but never grows.
int desktopSessionNotesLimit(const std::optional<QString> &initialNotes);
// The text the field keeps after an edit: the edit, unless it grows the text past the limit.
// Stored text is never cut.
QString desktopSessionNotesAfterEdit(const QString &before, const QString &after, int limit);

// "desktop-session-notes-field" with a counter, "Cancel" and "desktop-session-notes-save".
class DesktopSessionNotesDialog final : public QDialog {
    Q_OBJECT
public:
    DesktopSessionNotesDialog(const AppLocalizations &l10n, const std::optional<QString> &notes, QWidget *parent = nullptr);

    QString text() const;
    int limit() const { return m_limit; }

private:
    void onTextChanged();

    QPlainTextEdit *m_field;
    QLabel *m_counter;
    int m_limit;
    QString m_accepted;
};

// None when the user cancels or closes the dialog.
QCoro::Task<std::optional<DesktopSessionNotesResult>> showDesktopSessionNotesDialog(
    QWidget *parent, const AppLocalizations &l10n, std::optional<QString> notes);

} // namespace quintrel
