/*
 * Checks the length rule for session notes, first as plain functions and then through key presses
 * in the dialog. The limit comes from the stored note, and each edit is then accepted or refused
 * whole by comparing the text before and after it.
 */
#include "apps/desktop/features/sessions/presentation/desktop_session_notes_dialog.h"

#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(DesktopSessionNotesRules, OnlyGrowthPastTheLimitIsRefused)
{
    // The limit is 500 or the stored length, whichever is greater: 120 characters still give 500,
    // while 2000 give 2000.
    EXPECT_EQ(desktopSessionNotesLimit(std::nullopt), 500);
    EXPECT_EQ(desktopSessionNotesLimit(QString(120, 'a')), 500);
    EXPECT_EQ(desktopSessionNotesLimit(QString(2000, 'a')), 2000);
    struct Case {
        // All four are character counts; kept is the length left after the edit, equal to after
        // when accepted and to before when refused.
        int before, after, limit, kept;
    };
    const Case cases[] = {
        {499, 500, 500, 500}, // the 500th character goes in
        {500, 501, 500, 500}, // the 501st does not
        {2000, 1999, 2000, 1999}, // a long note may shrink
        {2000, 2001, 2000, 2000}, // but not grow
        {600, 550, 500, 550}, // shrinking while still past the typed limit
        {10, 900, 500, 10}, // a paste that would pass the limit is refused whole, not cut
    };
    for (const Case &c : cases) {
        EXPECT_EQ(desktopSessionNotesAfterEdit(QString(c.before, 'x'), QString(c.after, 'x'), c.limit).size(), c.kept)
            << c.before << " -> " << c.after;
    }
}

// Sends the press straight to the field. A character key needs its text, which is what gets
// inserted; Backspace is known by its key alone.
void typeIntoNotes(QWidget *field, Qt::Key key, const QString &text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &press);
}

TEST(DesktopSessionNotesDialogView, ALongStoredNoteOpensWholeAndIsNeverCut)
{
    const auto en = lookupAppLocalizations(AppLocale{"en", {}, {}});
    // The different last character shows that the end survives, and that Backspace removes from
    // the end.
    const QString note = QString(1999, 'n') + QStringLiteral("!");
    DesktopSessionNotesDialog dialog(*en, note);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Edit note"));
    auto *field = dialog.findChild<QPlainTextEdit *>(QStringLiteral("desktop-session-notes-field"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(dialog.text(), note);
    typeIntoNotes(field, Qt::Key_A, QStringLiteral("a"));
    EXPECT_EQ(dialog.text(), note);
    typeIntoNotes(field, Qt::Key_Backspace);
    EXPECT_EQ(dialog.text(), QString(1999, 'n'));
    // The limit stays at the 2000 set on opening, so the freed place can be filled again.
    typeIntoNotes(field, Qt::Key_A, QStringLiteral("a"));
    EXPECT_EQ(dialog.text(), QString(1999, 'n') + QStringLiteral("a"));

    DesktopSessionNotesDialog fresh(*en, std::nullopt);
    EXPECT_EQ(fresh.windowTitle(), QStringLiteral("Add a note"));
    auto *empty = fresh.findChild<QPlainTextEdit *>(QStringLiteral("desktop-session-notes-field"));
    // Going from empty to exactly 500 is accepted; the next key would make 501 and is dropped.
    empty->setPlainText(QString(500, 'b'));
    typeIntoNotes(empty, Qt::Key_C, QStringLiteral("c"));
    EXPECT_EQ(fresh.text(), QString(500, 'b'));
}

} // namespace
} // namespace quintrel
