/*
 * Lets the user write or edit a session's notes under a length limit that adapts to the note being
 * opened. Each edit reaches onTextChanged, which asks desktopSessionNotesAfterEdit whether to keep
 * it and compares against m_accepted, the last text that was let through. A refused edit is undone
 * in the field, so text() stays within the limit. showDesktopSessionNotesDialog wraps this in a
 * wait and gives the text on save.
 */
#include "apps/desktop/features/sessions/presentation/desktop_session_notes_dialog.h"

#include "apps/desktop/app/dialog_answer.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QPointer>
#include <QtGui/QTextBlock>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {
namespace {
constexpr int kNotesFieldWidth = 420;
constexpr int kNotesMinLines = 3;
constexpr int kNotesMaxLines = 6;
} // namespace

// A note of 620 characters gets the limit 620; one of 40, or none at all, gets the typed limit of
// 500.
int desktopSessionNotesLimit(const std::optional<QString> &initialNotes)
{
    return std::max<int>(kDesktopSessionNotesTypedLimit, initialNotes ? int(initialNotes->size()) : 0);
}

QString desktopSessionNotesAfterEdit(const QString &before, const QString &after, int limit)
{
    // An edit is refused whole, not trimmed: at limit 500, a paste that takes 498 characters to
    // 503 gives back the 498. Going from 620 to 610 passes at the same limit, because the text
    // shrinks.
    if (after.size() > limit && after.size() > before.size())
        return before;
    return after;
}

DesktopSessionNotesDialog::DesktopSessionNotesDialog(
    const AppLocalizations &l10n, const std::optional<QString> &notes, QWidget *parent)
    : QDialog(parent)
    , m_limit(desktopSessionNotesLimit(notes))
    , m_accepted(notes.value_or(QString()))
{
    setObjectName(QStringLiteral("desktop-session-notes-dialog"));
    setModal(true);
    // Presence decides the title, not content: an empty string still reads as editing.
    setWindowTitle(notes ? l10n.sessionNotesEdit() : l10n.sessionNotesAdd());
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(windowTitle(), this);
    title->setObjectName(QStringLiteral("desktop-session-notes-title"));
    title->setFont(DesktopTheme::font(DesktopTextRole::titleLarge));
    layout->addWidget(title);
    auto *label = new QLabel(l10n.sessionNotesLabel(), this);
    label->setProperty("tone", QStringLiteral("muted"));
    layout->addWidget(label);

    m_field = new QPlainTextEdit(this);
    m_field->setObjectName(QStringLiteral("desktop-session-notes-field"));
    m_field->setPlaceholderText(l10n.sessionNotesHint());
    // Tab moves on to the next control instead of typing a tab character into the note.
    m_field->setTabChangesFocus(true);
    m_field->setFixedWidth(kNotesFieldWidth);
    const int line = m_field->fontMetrics().lineSpacing();
    // The height counts text lines plus the frame and document margin on both sides and 8 px to
    // spare. With a 16 px line, frame 1 and margin 4 that is 18 extra, so the field runs from 66
    // to 114 px.
    const int frame = 2 * (m_field->frameWidth() + int(m_field->document()->documentMargin())) + 8;
    m_field->setMinimumHeight(kNotesMinLines * line + frame);
    m_field->setMaximumHeight(kNotesMaxLines * line + frame);
    // The note is plain text, whatever it holds.
    m_field->setPlainText(m_accepted);
    m_field->moveCursor(QTextCursor::End);
    label->setBuddy(m_field);
    layout->addWidget(m_field);

    m_counter = new QLabel(this);
    m_counter->setObjectName(QStringLiteral("desktop-session-notes-counter"));
    m_counter->setProperty("tone", QStringLiteral("muted"));
    m_counter->setAlignment(Qt::AlignTrailing);
    m_counter->setFont(DesktopTheme::monospaceFont(11));
    layout->addWidget(m_counter);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(l10n.cancel(), this);
    cancel->setObjectName(QStringLiteral("desktop-session-notes-cancel"));
    cancel->setAutoDefault(false);
    auto *save = new QPushButton(l10n.save(), this);
    save->setObjectName(QStringLiteral("desktop-session-notes-save"));
    save->setAutoDefault(false);
    save->setProperty("variant", QStringLiteral("filled"));
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    // Connected after the field was filled and the counter made, because onTextChanged writes to
    // the counter. The stored text therefore raised no call, and the one below fills in the first
    // count.
    connect(m_field, &QPlainTextEdit::textChanged, this, &DesktopSessionNotesDialog::onTextChanged);
    onTextChanged();
    m_field->setFocus();
}

QString DesktopSessionNotesDialog::text() const
{
    return m_field->toPlainText();
}

void DesktopSessionNotesDialog::onTextChanged()
{
    const QString now = m_field->toPlainText();
    const QString kept = desktopSessionNotesAfterEdit(m_accepted, now, m_limit);
    if (kept != now) {
        // Refused growth: put back the text and the cursor where the edit found them.
        const int position = std::min<int>(m_field->textCursor().position() - int(now.size() - kept.size()), int(kept.size()));
        // Putting the text back would emit textChanged and enter this method again. For the
        // cursor: a letter typed at position 10 of a full 500 leaves it at 11 of 501, and 11 - 1
        // gives 10 again.
        const QSignalBlocker blocker(m_field);
        m_field->setPlainText(kept);
        QTextCursor cursor = m_field->textCursor();
        cursor.setPosition(std::max(0, position));
        m_field->setTextCursor(cursor);
    }
    // This becomes the "before" of the next edit, so it has to be renewed on accepted edits too.
    m_accepted = kept;
    m_counter->setText(QStringLiteral("%1 / %2").arg(kept.size()).arg(m_limit));
}

QCoro::Task<std::optional<DesktopSessionNotesResult>> showDesktopSessionNotesDialog(
    QWidget *parent, const AppLocalizations &l10n, std::optional<QString> notes)
{
    QPointer<DesktopSessionNotesDialog> dialog = new DesktopSessionNotesDialog(l10n, notes, parent);
    // The text is read once the dialog finished, before it is deleted.
    auto text = std::make_shared<QString>();
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, text] { *text = dialog->text(); });
    const int answer = co_await showDialogForAnswer(dialog);
    // No value means cancelled, while saving an emptied field gives a result with an empty string.
    // Callers can tell clearing the notes from leaving them alone.
    if (answer != QDialog::Accepted)
        co_return std::nullopt;
    co_return DesktopSessionNotesResult{*text};
}

} // namespace quintrel
