/*
 * Drives the diagnostic log page through real widgets and synthesized mouse, key and menu events,
 * then reads back labels, the clipboard and the reported messages. A fixture owns a log with a
 * hand-advanced clock, a localization service and the page; tests put records in the log and let
 * the event loop run before looking at the rows. Rows are found by object name, since the page
 * builds and deletes them as it scrolls. Copying is checked along each route a user has: whole
 * log, click, Ctrl+C, menu, primary selection and assistive action. The failure and redaction
 * rules are checked on the copy functions directly, without a page.
 */
#include "apps/desktop/features/settings/presentation/desktop_diagnostic_log_page.h"

#include "apps/desktop/tests/support/selection_drags.h"
#include "apps/desktop/widgets/desktop_focus_ring.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QAccessible>
#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtGui/QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace quintrel {
namespace {

// Runs the event loop in ten short rounds rather than one, because handling an event can post
// another, such as a layout after a rebuild. Call it after anything that changes the page and
// before reading rows, geometry or scroll range.
void logPageSettle()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The second folder lies inside the first, so a path under it matches both names. The redaction
// cases below rely on that nesting: the longer name has to win over the home folder.
const DiagnosticCopyFolders kFolders{QStringLiteral("/home/driver"), QStringLiteral("/home/driver/.local/share/Quintrel")};

// Member order matters. The page holds pointers to the log, the clock and the localization service
// and a callback that writes to the message list, so it is declared last: members are destroyed in
// reverse order, and the page goes first. The callback captures this, so a fixture must stay where
// it was built.
struct LogPageFixture {
    quintrel::testing::LoggingTestScope logging;
    LocalizationService localization;
    QStringList messages;
    std::unique_ptr<DesktopDiagnosticLogPage> page;

    explicit LogPageFixture(const char *language = "en")
    {
        // The locale is set before the page exists, so the page is built in the requested language
        // and no test depends on a later retranslation.
        localization.setLocale(AppLocale::fromString(QString::fromLatin1(language)));
        page = std::make_unique<DesktopDiagnosticLogPage>(DesktopDiagnosticLogPage::Services{&logging.log, &localization,
            &logging.time, [] {}, [this](const QString &m) { messages << m; }, kFolders});
        // A fixed size and a shown window give the rows real geometry. The tests that aim the
        // mouse, compare positions or count built rows depend on it.
        page->resize(900, 700);
        page->show();
        logPageSettle();
    }
    // Adds one warning under the scope "test" and waits until the page has caught up. The clock
    // moves first, so successive entries get increasing times, which the newest-first order and
    // the numbers in the row names can then tell apart. Tests that need hundreds of entries write
    // to the log directly instead, to avoid settling after each one.
    void add(const QString &message)
    {
        logging.time.advance(1);
        logging.log.addRecord(QStringLiteral("test"), DiagnosticLogLevel::warning, message);
        logPageSettle();
    }
    template <typename T = QWidget>
    T *find(const QString &key) const
    {
        // Gives null when no descendant has both this name and this type, so callers assert on the
        // result where the widget's presence is itself in question.
        return page->findChild<T *>(key);
    }
};

TEST(DesktopDiagnosticLogPage, FollowsTheLogWhileLiveAndHoldsStillWhenFrozen)
{
    LogPageFixture f;
    ASSERT_NE(f.find<QLabel>("diagnostic-log-empty"), nullptr);
    EXPECT_EQ(f.find<QLabel>("diagnostic-log-empty")->text(), "No diagnostic entries");
    f.add("first");
    EXPECT_EQ(f.page->shownEntriesForTesting(), 1);
    // Switching live off freezes only the view. The second record still enters the log, so the
    // count stays at 1 while frozen and jumps to 2 when the switch goes back on, with no further
    // record needed to trigger the update.
    f.find<QCheckBox>("diagnostic-log-live-switch")->setChecked(false);
    logPageSettle();
    f.add("second");
    EXPECT_EQ(f.page->shownEntriesForTesting(), 1);
    f.find<QCheckBox>("diagnostic-log-live-switch")->setChecked(true);
    logPageSettle();
    EXPECT_EQ(f.page->shownEntriesForTesting(), 2);
}

TEST(DesktopDiagnosticLogPage, CopiesTheWholeLogRedactedAndClearsIt)
{
    LogPageFixture f;
    f.add("Opened /home/driver/Videos/secret-lap.mp4");
    f.add("done");
    // The copy is a task, so it is run to its end against the test clock before the clipboard is
    // read.
    quintrel::testing::runTask(f.page->copyLog(), &f.logging.time);
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains("done"));
    EXPECT_LT(copied.indexOf("Opened"), copied.indexOf("done")); // oldest first
    // Only the home folder's name has to be gone. The rest of the path may stay, as in
    // ~/Videos/secret-lap.mp4.
    EXPECT_FALSE(copied.contains("/home/driver"));
    EXPECT_EQ(f.messages.last(), f.localization.l10n().diagnosticLogCopied());

    quintrel::testing::runTask(f.page->clearLog(), &f.logging.time);
    logPageSettle();
    // Clearing brings the empty-state label back, which shows that the page followed the log and
    // did not merely report success.
    EXPECT_NE(f.find("diagnostic-log-empty"), nullptr);
    EXPECT_EQ(f.messages.last(), "Diagnostic log cleared");
}

TEST(DesktopDiagnosticLogPage, AnEntrysTextCanBeSelectedAndAPlainClickCopiesItWhole)
{
    LogPageFixture f;
    f.add("Lap 7 imported");
    QLabel *row = nullptr;
    // With a single entry in the log there is one matching label, so the loop need not choose
    // between rows.
    for (QLabel *label : f.page->findChildren<QLabel *>())
        if (label->objectName().startsWith("diagnostic-log-entry-"))
            row = label;
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    // The second argument is a length, not an end position. A row starts with its time, so these
    // five characters come from the time and not from the message.
    row->setSelection(0, 5);
    EXPECT_TRUE(row->hasSelectedText());
    // Ctrl+C copies just the selection, and says so as an entry's copy does.
    QGuiApplication::clipboard()->clear();
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    QApplication::sendEvent(row, &copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), row->selectedText());
    EXPECT_EQ(row->selectedText().size(), 5);
    EXPECT_EQ(f.messages, QStringList({f.localization.l10n().diagnosticLogEntryCopied()}));
    QGuiApplication::clipboard()->clear();
    // The entry is copied on release, so a lone release stands for the click. It is sent twice:
    // first with text selected, when it must copy nothing and report nothing, then after the
    // selection is emptied, when the same event copies the whole entry.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(4, 4), row->mapToGlobal(QPointF(4, 4)), Qt::LeftButton,
        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(row, &release);
    // The selection is kept for the user's own copy; nothing was copied over it.
    EXPECT_EQ(f.messages.size(), 1);

    row->setSelection(0, 0);
    QApplication::sendEvent(row, &release);
    logPageSettle();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("Lap 7 imported"));
    EXPECT_EQ(f.messages.last(), f.localization.l10n().diagnosticLogEntryCopied());
}

// A row reads its message as written, markup and entities included, after the time, level and
// scope, each followed by two spaces; every part is 12 px.
TEST(DesktopDiagnosticLogPage, AnEntryShowsItsMessageAsWritten)
{
    LogPageFixture f;
    // The second message would change if it were read as markup, and the third if it were used as
    // a format string for QString::arg after being put into the row.
    for (const QString &message : {u"Lap 7 imported"_qs, u"Saved a&nbsp;b &amp; <b>c</b>"_qs, u"Turn %1 of %5"_qs}) {
        f.add(message);
        QLabel *row = nullptr;
        // Rows from earlier rounds are still on the page, so the newest is picked by the number
        // that ends its name. The prefix "diagnostic-log-entry-" is 21 characters long, hence
        // mid(21). That number is also what diagnosticEntryTime turns into the expected time text.
        qint64 newest = -1;
        for (QLabel *label : f.page->findChildren<QLabel *>()) {
            const QString key = label->objectName();
            if (key.startsWith("diagnostic-log-entry-") && key.mid(21).toLongLong() > newest) {
                newest = key.mid(21).toLongLong();
                row = label;
            }
        }
        ASSERT_NE(row, nullptr) << message.toStdString();
        // The label's text is rich text, so it is parsed the way a reader would see it. Comparing
        // the raw string would test the markup instead of the message.
        QTextDocument shown;
        shown.setHtml(row->text());
        // The plain text gives the rows' fixed spaces as ordinary ones.
        EXPECT_EQ(shown.toPlainText().toStdString(),
            (diagnosticEntryTime(newest) + "  WARN  test  " + message).toStdString());
        // Converts points to pixels at 96 dpi: 9 pt gives 9 * 96 / 72 = 12 px. The tolerance
        // absorbs rounding in the stored point size.
        EXPECT_NEAR(row->font().pointSizeF() * 96 / 72, 12, 0.01);
    }
}

TEST(DesktopDiagnosticLogPage, ADragSelectsAnEntrysTextButNotTheLiveSwitchsCaption)
{
    LogPageFixture f;
    f.add("Lap 7 imported");
    // An empty list means that a drag over the live switch and its caption selects no label text
    // there. The entry below is the counterpart, where a drag must select.
    EXPECT_EQ(quintrel::testing::labelsADragSelects(f.page.get(), f.find("diagnostic-log-live-control")), QStringList());
    QLabel *entry = nullptr;
    for (QLabel *label : f.page->findChildren<QLabel *>())
        if (label->objectName().startsWith("diagnostic-log-entry-"))
            entry = label;
    ASSERT_NE(entry, nullptr);
    quintrel::testing::dragAcross(entry);
    EXPECT_TRUE(entry->hasSelectedText());
}

TEST(DesktopDiagnosticLogPage, ANewLineKeepsTheSelectionTheHeaderAndTheBand)
{
    LogPageFixture f;
    f.add("Lap 7 imported");
    // Matches the message together with the tag brackets around it, so it has to be the whole
    // content of its element. A message that is only part of a longer one does not match.
    const auto entryRow = [&](const QString &message) -> QLabel * {
        for (QLabel *label : f.page->findChildren<QLabel *>())
            if (label->objectName().startsWith("diagnostic-log-entry-") && label->text().contains(">" + message + "<"))
                return label;
        return nullptr;
    };
    QLabel *row = entryRow("Lap 7 imported");
    ASSERT_NE(row, nullptr);
    // These pointers are taken before the new record arrives and compared afterwards. Equal
    // pointers show that the page inserts a row into what is there; rebuilding the list or the
    // header would lose the selection, and focus along with it.
    QWidget *band = f.find("diagnostic-log-control-band");
    QWidget *copy = f.find("diagnostic-log-copy");
    row->setSelection(0, 5);
    const QString selected = row->selectedText();

    f.add("Lap 8 imported");
    EXPECT_EQ(f.page->shownEntriesForTesting(), 2);
    ASSERT_NE(entryRow("Lap 8 imported"), nullptr);
    EXPECT_EQ(entryRow("Lap 7 imported"), row);
    EXPECT_EQ(row->selectedText(), selected);
    EXPECT_EQ(f.find("diagnostic-log-control-band"), band);
    EXPECT_EQ(f.find("diagnostic-log-copy"), copy);
    // The newest still comes first.
    EXPECT_LT(entryRow("Lap 8 imported")->y(), row->y());
}

// Counts the mouse releases that reach a widget.
class ReleaseCounter final : public QObject {
public:
    int releases = 0;

protected:
    // Runs before the watched widget gets the event. Returning false passes the event on, so
    // counting does not change how the row handles the drag.
    bool eventFilter(QObject *, QEvent *event) override
    {
        releases += event->type() == QEvent::MouseButtonRelease ? 1 : 0;
        return false;
    }
};

TEST(DesktopDiagnosticLogPage, ADragSelectsAcrossEntriesAsInADocument)
{
    LogPageFixture f;
    // Added oldest first, while the page lists newest first. After sorting by position, rows[0] is
    // Lap 8, rows[1] is Lap 7 with the path, and rows[2] is Lap 6.
    for (const char *message : {"Lap 6 imported", "Lap 7 imported from /home/driver/laps/seven.csv", "Lap 8 imported"})
        f.add(QLatin1String(message));
    std::vector<QLabel *> rows;
    for (QLabel *label : f.page->findChildren<QLabel *>())
        if (label->objectName().startsWith("diagnostic-log-entry-"))
            rows.push_back(label);
    ASSERT_EQ(rows.size(), 3u);
    // The order in which findChildren returns the labels says nothing about where they stand on
    // screen, so they are sorted by their vertical position.
    std::sort(rows.begin(), rows.end(), [](QLabel *a, QLabel *b) { return a->y() < b->y(); });
    // Sends every event to the target, even when the pointer is over another row, because Qt keeps
    // delivering a drag to the widget that was pressed. The local position is mapped from the
    // global one and so falls outside the target. A move has no causing button, and held is the
    // button state after the event, which is why a release passes none.
    const auto mouse = [](QLabel *target, QEvent::Type type, QLabel *over, QPoint at, Qt::MouseButtons held) {
        const QPointF global = over->mapToGlobal(QPointF(at));
        QMouseEvent event(type, target->mapFromGlobal(global), global, global,
            type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    };
    // From the start of the newest entry down into the oldest one.
    ReleaseCounter counter;
    rows[0]->installEventFilter(&counter);
    const int middle = rows[0]->height() / 2;
    mouse(rows[0], QEvent::MouseButtonPress, rows[0], {1, middle}, Qt::LeftButton);
    mouse(rows[0], QEvent::MouseMove, rows[1], {rows[1]->width() / 2, middle}, Qt::LeftButton);
    // A quarter of the way across ends the selection in the last row's leading fields, before its
    // message. That makes the row partly selected: some text, but not "Lap 6 imported".
    mouse(rows[0], QEvent::MouseMove, rows[2], {rows[2]->width() / 4, middle}, Qt::LeftButton);
    mouse(rows[0], QEvent::MouseButtonRelease, rows[2], {rows[2]->width() / 4, middle}, Qt::NoButton);
    EXPECT_TRUE(rows[0]->selectedText().contains("Lap 8 imported"));
    EXPECT_TRUE(rows[1]->selectedText().contains("Lap 7 imported"));
    EXPECT_FALSE(rows[2]->selectedText().isEmpty());
    EXPECT_FALSE(rows[2]->selectedText().contains("Lap 6 imported"));
    // The entry the drag began on hears its end (it sets the primary selection), and no tap
    // copies over the selection.
    EXPECT_EQ(counter.releases, 1);
    EXPECT_TRUE(f.messages.isEmpty());

    QGuiApplication::clipboard()->clear();
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    QApplication::sendEvent(rows[0], &copy);
    // The copy leaves the path out, as an entry's copy and the log's do, and separates the
    // fields with the plain spaces an entry's own copy gives, not the rows' non-breaking ones.
    const QString across = QGuiApplication::clipboard()->text();
    // The rows use non-breaking spaces to keep their fields apart, and a row's selectedText still
    // contains them. The expected lines are therefore converted before comparison, while the
    // clipboard must already be free of them.
    EXPECT_FALSE(across.contains(QChar::Nbsp)) << across.toStdString();
    const auto plain = [](QString text) { return text.replace(QChar::Nbsp, u' '); };
    // A selection across rows is copied in screen order, one line per row and newest first, unlike
    // the whole-log copy, which runs oldest first. The middle line is checked by its parts because
    // its path is rewritten on the way to the clipboard.
    const QStringList copied = across.split('\n');
    ASSERT_EQ(copied.size(), 3);
    EXPECT_EQ(copied[0], plain(rows[0]->selectedText()));
    EXPECT_TRUE(copied[1].contains("Lap 7 imported from")) << copied[1].toStdString();
    EXPECT_FALSE(copied[1].contains("/home/driver")) << copied[1].toStdString();
    EXPECT_EQ(copied[2], plain(rows[2]->selectedText()));
    EXPECT_EQ(f.messages.last(), f.localization.l10n().diagnosticLogEntryCopied());

    // A new press starts afresh.
    mouse(rows[1], QEvent::MouseButtonPress, rows[1], {1, middle}, Qt::LeftButton);
    // The press lands on rows[1], yet its neighbours lose their highlight too: the selection
    // belongs to the list as a whole, not to each label.
    EXPECT_FALSE(rows[0]->hasSelectedText());
    EXPECT_FALSE(rows[2]->hasSelectedText());
}

TEST(DesktopDiagnosticLogPage, AssistiveToolsMeetAnEntryAsAButtonThatCopies)
{
    LogPageFixture f;
    f.add("Lap 7 imported");
    QLabel *row = nullptr;
    for (QLabel *label : f.page->findChildren<QLabel *>())
        if (label->objectName().startsWith("diagnostic-log-entry-"))
            row = label;
    ASSERT_NE(row, nullptr);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(row);
    ASSERT_NE(accessible, nullptr);
    // A plain QLabel reports itself as static text, which offers no action, so the row needs an
    // accessible interface of its own.
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_TRUE(accessible->text(QAccessible::Name).contains("Lap 7 imported"));
    ASSERT_NE(accessible->actionInterface(), nullptr);
    QGuiApplication::clipboard()->clear();
    // Goes through the accessible action and not a mouse event. It must end in the same clipboard
    // text and the same message as a click.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("Lap 7 imported"));
    EXPECT_EQ(f.messages.last(), f.localization.l10n().diagnosticLogEntryCopied());
}

// A type of its own, so that the log record can be checked for the class name. The expected
// errorType is the bare "Refused", without a namespace.
struct Refused final : std::runtime_error {
    Refused() : std::runtime_error("refused") {}
};

TEST(DesktopDiagnosticLogPage, AFailedClipboardWriteSaysSoAndLogsWhy)
{
    std::vector<LogRecord> records;
    // The sink writes into a local vector by reference, so it is replaced before the test's locals
    // go out of scope.
    logbridge::setSinkForTesting([&](const LogRecord &r) { records.push_back(r); });
    QStringList messages;
    // The last argument stands in for the clipboard write and throws. The exception must not
    // escape: the call returns false, reports the failure text instead of the success text, and
    // logs one warning. The text "twelve chars" is 12 characters long, which is the value expected
    // in the chars field.
    const bool ok = copyDiagnosticLogText(u"twelve chars"_qs, kFolders, u"copied"_qs, u"failed"_qs,
        [&](const QString &m) { messages << m; }, u"entry"_qs, [](const QString &) { throw Refused(); });
    logbridge::setSinkForTesting({});
    EXPECT_FALSE(ok);
    EXPECT_EQ(messages, QStringList{u"failed"_qs});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::warning);
    EXPECT_EQ(records[0].scope, u"diagnostic_log"_qs);
    EXPECT_EQ(records[0].message, u"Diagnostic log clipboard write failed."_qs);
    EXPECT_EQ(records[0].fields["operation"], "entry");
    EXPECT_EQ(records[0].fields["errorType"], "Refused");
    EXPECT_EQ(records[0].fields["chars"], 12);
}

// A copy hides only the names of the home and the support folder, each where it stands whole;
// every other text, addresses and slashes included, reaches the clipboard as it is.
TEST(DesktopDiagnosticLogPage, ACopyHidesOnlyTheHomeAndSupportFolders)
{
    struct Case {
        QString text;
        QString copied;
    };
    const QList<Case> cases {
        {u"Fetched https://tiles.example/x/1.png"_qs, u"Fetched https://tiles.example/x/1.png"_qs},
        {u"Turn 1 / Turn 2 slower | corner=T1/T2"_qs, u"Turn 1 / Turn 2 slower | corner=T1/T2"_qs},
        {u"Opened /home/driver/Videos/lap one.mp4 at 3 s"_qs, u"Opened ~/Videos/lap one.mp4 at 3 s"_qs},
        {u"folder=/home/driver path=\"/home/driver/a b\""_qs, u"folder=~ path=\"~/a b\""_qs},
        {u"Saved /home/driver/.local/share/Quintrel/sessions/s1.db"_qs, u"Saved <support folder>/sessions/s1.db"_qs},
        {u"Read file:///home/driver/laps.csv"_qs, u"Read file://~/laps.csv"_qs},
        // Another folder whose name only begins or ends like them.
        {u"Opened /home/driverless/x and /srv/home/driver/y"_qs, u"Opened /home/driverless/x and /srv/home/driver/y"_qs},
        {u"Opened /media/card/clip.mp4"_qs, u"Opened /media/card/clip.mp4"_qs},
        // A backend error's body goes to the end of its own line only.
        {u"Sync failed: [cloud_firestore/unavailable] The service is down.\nLap 2 saved"_qs,
            u"Sync failed: cloud_firestore/unavailable\nLap 2 saved"_qs},
    };
    for (const Case &c : cases)
        EXPECT_EQ(redactedDiagnosticText(c.text, kFolders), c.copied) << c.text.toStdString();
    // With no folders given, no name is there to hide and the text comes back unchanged.
    EXPECT_EQ(redactedDiagnosticText(u"Opened /home/driver/x"_qs, {}), u"Opened /home/driver/x"_qs);
}

// The verbosity field has its caption in sight, and the live switch stands beside the field,
// centred on it, or under it on a page too narrow for both.
TEST(DesktopDiagnosticLogPage, TheVerbosityFieldIsCaptionedAndTheLiveSwitchWrapsUnderIt)
{
    // Arabic mirrors the layout, so the checks below never say which side the switch is on: only
    // that it is level with the field, clear of it and inside the page.
    for (const char *language : {"en", "de", "ar"}) {
        SCOPED_TRACE(language);
        LogPageFixture f(language);
        auto *verbosity = f.find<QComboBox>("diagnostic-log-verbosity");
        auto *caption = f.find<QLabel>("diagnostic-log-verbosity-label");
        ASSERT_TRUE(verbosity && caption);
        EXPECT_TRUE(caption->isVisible());
        EXPECT_EQ(caption->text(), f.localization.l10n().diagnosticLogVerbosity());
        EXPECT_EQ(caption->buddy(), verbosity);
        QWidget *live = f.find("diagnostic-log-live-control");
        // Evaluated anew at each use because every resize moves the widgets. Both boxes are mapped
        // to the page, since the two widgets need not share a parent.
        const auto field = [&] { return QRect(verbosity->mapTo(f.page.get(), QPoint()), verbosity->size()); };
        EXPECT_LE(caption->mapTo(f.page.get(), QPoint(0, caption->height())).y(), field().top());
        const auto liveBox = [&] { return QRect(live->mapTo(f.page.get(), QPoint()), live->size()); };
        // The second 900 checks the way back: a switch that wrapped at 360 must return beside the
        // field.
        for (const int width : {900, 360, 900}) {
            f.page->resize(width, 700);
            logPageSettle();
            if (width == 900) {
                EXPECT_NEAR(liveBox().center().y(), field().center().y(), 1) << width;
                EXPECT_FALSE(liveBox().intersects(field())) << width;
            } else {
                // QRect::bottom() is the last row inside the rectangle. For a field with top 100
                // and height 32 it is 131, so the switch may start at 139 at the earliest.
                EXPECT_GE(liveBox().top(), field().bottom() + 8) << width;
            }
            EXPECT_LE(liveBox().right(), f.page->width()) << width;
            EXPECT_GE(liveBox().left(), 0) << width;
        }
    }
}

// The entries are text, not controls: Tab passes over the rows and stops once on the area that
// holds them, named in the page's language and ringed, where the keys scroll them.
TEST(DesktopDiagnosticLogPage, TabStopsOnceOnTheNamedEntriesWhereTheKeysScrollThem)
{
    for (const char *language : {"en", "fr"}) {
        SCOPED_TRACE(language);
        LogPageFixture f(language);
        auto *ring = new DesktopFocusRing(f.page.get());
        // Focus changes show in QApplication::focusWidget only while the window is active, and the
        // whole Tab walk reads that.
        QApplication::setActiveWindow(f.page.get());
        // Live is off while the records go in, so the page catches up once instead of following
        // 200 additions.
        f.find<QCheckBox>("diagnostic-log-live-switch")->setChecked(false);
        for (int i = 0; i < 200; ++i) {
            f.logging.time.advance(1);
            f.logging.log.addRecord(QStringLiteral("test"), DiagnosticLogLevel::warning, QStringLiteral("entry %1").arg(i));
        }
        f.find<QCheckBox>("diagnostic-log-live-switch")->setChecked(true);
        logPageSettle();
        auto *entries = f.find<QScrollArea>("diagnostic-log-entries");
        ASSERT_NE(entries, nullptr);
        QWidget *first = f.find("diagnostic-log-verbosity");
        first->setFocus(Qt::TabFocusReason);
        logPageSettle();
        QStringList visited;
        // Walks the Tab chain until it returns to where it began. The bound of 40 ends the loop if
        // it never does; the assertion after it then fails and prints the names visited.
        for (int i = 0; i < 40; ++i) {
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QApplication::sendEvent(QApplication::focusWidget(), &tab);
            logPageSettle();
            if (QApplication::focusWidget() == first)
                break;
            visited << QApplication::focusWidget()->objectName();
        }
        ASSERT_EQ(QApplication::focusWidget(), first) << visited.join(u' ').toStdString();
        EXPECT_EQ(visited.count(QStringLiteral("diagnostic-log-entries")), 1) << visited.join(u' ').toStdString();
        for (const QString &name : visited)
            EXPECT_FALSE(name.startsWith(QStringLiteral("diagnostic-log-entry-"))) << name.toStdString();

        entries->setFocus(Qt::TabFocusReason);
        logPageSettle();
        EXPECT_EQ(ring->targetForTesting(), entries);
        EXPECT_EQ(entries->accessibleName(), f.localization.l10n().diagnosticLog());
        QScrollBar *bar = entries->verticalScrollBar();
        // The keys can move nothing unless the list is taller than its viewport, so this
        // precondition is asserted first.
        ASSERT_GT(bar->maximum(), 0);
        int before = bar->value();
        for (const int key : {Qt::Key_Down, Qt::Key_PageDown}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(entries, &press);
            logPageSettle();
            EXPECT_GT(bar->value(), before) << key;
            // Each key is measured from where the one before it left the bar, so Page Down has to
            // scroll further by itself.
            before = bar->value();
        }
        // Deleted while the page it was given still exists; the fixture goes at the end of the
        // loop body.
        delete ring;
    }
}

TEST(DesktopDiagnosticLogPage, ATraceOverrideSaysWhenItEnds)
{
    LogPageFixture f;
    EXPECT_EQ(f.find<QLabel>("diagnostic-log-verbosity-expiry")->text(), "Default: Debug");
    f.page->activateWindow();
    QApplication::setActiveWindow(f.page.get());
    // A QPointer turns null if the combo box is deleted, so the assertion further down detects a
    // page that rebuilds the field when the verbosity changes.
    QPointer<QComboBox> verbosity = f.find<QComboBox>("diagnostic-log-verbosity");
    verbosity->setFocus(Qt::TabFocusReason);
    verbosity->setCurrentIndex(3);
    // setCurrentIndex does not emit activated, which Qt reserves for a choice made by the user, so
    // the signal is sent by hand. Index 3 is the trace level, as the log's verbosity confirms
    // below.
    Q_EMIT verbosity->activated(3);
    quintrel::testing::runTask(f.logging.log.flushWrites(), &f.logging.time);
    logPageSettle();
    EXPECT_TRUE(f.find<QLabel>("diagnostic-log-verbosity-expiry")->text().startsWith("Resets to Debug at "));
    EXPECT_EQ(f.logging.log.verbosity(), DiagnosticLogVerbosity::trace);
    // The field the user chose in stays, focused, on its choice.
    ASSERT_TRUE(verbosity);
    EXPECT_EQ(f.find<QComboBox>("diagnostic-log-verbosity"), verbosity.data());
    EXPECT_EQ(QApplication::focusWidget(), verbosity.data());
    EXPECT_EQ(verbosity->currentIndex(), 3);

    // The time reads in the screen's own numeric date and 24-hour form.
    const struct {
        const char *language;
        // Both patterns ask for a four-digit year and two-digit hours, so 3/14/2025 09:05 matches
        // the English one but 3/14/25 or 9:05 PM does not. Only the English pattern is tied to the
        // end of the text, since in German words may follow the time.
        const char *pattern;
    } forms[] = {
        {"en", "at \\d{1,2}/\\d{1,2}/\\d{4} \\d{2}:\\d{2}$"},
        {"de", "\\d{1,2}\\.\\d{1,2}\\.\\d{4} \\d{2}:\\d{2}"},
    };
    for (const auto &form : forms) {
        LogPageFixture other(form.language);
        auto *choice = other.find<QComboBox>("diagnostic-log-verbosity");
        choice->setCurrentIndex(3);
        Q_EMIT choice->activated(3);
        quintrel::testing::runTask(other.logging.log.flushWrites(), &other.logging.time);
        logPageSettle();
        const QString text = other.find<QLabel>("diagnostic-log-verbosity-expiry")->text();
        EXPECT_TRUE(QRegularExpression(QString::fromLatin1(form.pattern)).match(text).hasMatch())
            << form.language << ": " << text.toStdString();
    }
}

TEST(DesktopDiagnosticLogPage, NearingTheEndOfTheListShowsAnotherPage)
{
    LogPageFixture f;
    f.find<QCheckBox>("diagnostic-log-live-switch")->setChecked(false);
    for (int i = 0; i < 600; ++i) {
        f.logging.time.advance(1);
        f.logging.log.addRecord(QStringLiteral("test"), DiagnosticLogLevel::warning, QStringLiteral("entry %1").arg(i));
    }
    f.find<QCheckBox>("diagnostic-log-live-switch")->setChecked(true);
    logPageSettle();
    // The page starts with a limit of 500, so of 600 entries it shows 599 down to 100. Reaching
    // the bottom raises the limit to 1000, and the count then becomes 600, all there are.
    EXPECT_EQ(f.page->shownEntriesForTesting(), 500);
    // Only the rows in view are built: the newest at the top, none from far down the list.
    const auto builtRows = [&] {
        QStringList texts;
        for (QLabel *label : f.page->findChildren<QLabel *>())
            if (label->objectName().startsWith("diagnostic-log-entry-"))
                texts.append(label->text());
        return texts;
    };
    // The brackets keep a number from matching a longer one: "entry 30" alone would also be found
    // in "entry 300".
    const auto holds = [](const QStringList &texts, const QString &message) {
        return std::any_of(texts.begin(), texts.end(), [&](const QString &text) { return text.contains(">" + message + "<"); });
    };
    QStringList built = builtRows();
    EXPECT_GT(built.size(), 5);
    EXPECT_LT(built.size(), 100);
    EXPECT_TRUE(holds(built, QStringLiteral("entry 599")));
    EXPECT_FALSE(holds(built, QStringLiteral("entry 300")));
    auto *bar = f.page->findChild<QScrollArea *>()->verticalScrollBar();
    bar->setValue(bar->maximum());
    logPageSettle();
    EXPECT_EQ(f.page->entryLimitForTesting(), 1000);
    EXPECT_EQ(f.page->shownEntriesForTesting(), 600);
    // The list has grown, and the bar's maximum with it, so the earlier bottom is no longer the
    // end. A second scroll is needed to reach entry 0.
    bar = f.page->findChild<QScrollArea *>()->verticalScrollBar();
    bar->setValue(bar->maximum());
    logPageSettle();
    built = builtRows();
    EXPECT_LT(built.size(), 100);
    EXPECT_TRUE(holds(built, QStringLiteral("entry 0")));
    EXPECT_FALSE(holds(built, QStringLiteral("entry 599")));
}

// The rows scrolled far enough out of view are deleted: a selection that began in one goes
// with it, and Ctrl+C then copies nothing.
TEST(DesktopDiagnosticLogPage, ASelectionWhoseFirstEntryScrollsAwayIsClearedWhole)
{
    LogPageFixture f;
    for (int i = 0; i < 120; ++i) {
        f.logging.time.advance(1);
        f.logging.log.addRecord(QStringLiteral("test"), DiagnosticLogLevel::warning, QStringLiteral("entry %1").arg(i));
    }
    logPageSettle();
    // Guarded pointers, because scrolling is expected to delete some of these labels and the test
    // has to see which ones.
    std::vector<QPointer<QLabel>> rows;
    for (QLabel *label : f.page->findChildren<QLabel *>())
        if (label->objectName().startsWith("diagnostic-log-entry-"))
            rows.emplace_back(label);
    std::sort(rows.begin(), rows.end(), [](const QPointer<QLabel> &a, const QPointer<QLabel> &b) { return a->y() < b->y(); });
    ASSERT_GT(rows.size(), 10u);
    QLabel *first = rows[0];
    QPointer<QLabel> last = rows[8];
    const int middle = first->height() / 2;
    // Sends the whole drag to the first row, as Qt does for the widget that was pressed. It holds
    // a raw pointer to that row, so it may be used only before the scroll below.
    const auto mouse = [first](QEvent::Type type, QLabel *over, QPoint at, Qt::MouseButtons held) {
        const QPointF global = over->mapToGlobal(QPointF(at));
        QMouseEvent event(type, first->mapFromGlobal(global), global, global,
            type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(first, &event);
    };
    mouse(QEvent::MouseButtonPress, first, {1, middle}, Qt::LeftButton);
    mouse(QEvent::MouseMove, rows[4], {rows[4]->width() / 2, middle}, Qt::LeftButton);
    mouse(QEvent::MouseMove, last, {last->width() / 4, middle}, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, last, {last->width() / 4, middle}, Qt::NoButton);
    ASSERT_TRUE(last->hasSelectedText());

    // Leaves the last selected row about one row below the top of the view. With equal rows of
    // height h, row 8 starts at 8h and the bar goes to 7h, which puts row 0 seven rows above the
    // view, far enough to be deleted while row 8 stays.
    f.page->findChild<QScrollArea *>()->verticalScrollBar()->setValue(last->y() - last->height());
    logPageSettle();
    ASSERT_TRUE(rows[0].isNull());
    ASSERT_FALSE(last.isNull());
    EXPECT_FALSE(last->hasSelectedText());
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    QApplication::sendEvent(last, &copy);
    EXPECT_TRUE(f.messages.isEmpty());
    const auto entries = f.logging.entries();
    // Dropping the selection also leaves a log entry whose edge field says which end was lost,
    // here the start. The fields are optional and are tested before being read.
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const DiagnosticLogEntry &entry) {
        return entry.scope == u"desktop.selection" && entry.fields && entry.fields->value("edge", std::string()) == "start";
    }));
}

// Within one entry as across entries, what is copied leaves paths out: by Ctrl+C, by the menu's
// Copy and in the primary selection.
TEST(DesktopDiagnosticLogPage, TextSelectedWithinOneEntryIsCopiedWithoutItsPaths)
{
    LogPageFixture f;
    f.add("Lap 7 imported from /home/driver/laps/seven.csv");
    QLabel *row = nullptr;
    for (QLabel *label : f.page->findChildren<QLabel *>())
        if (label->objectName().startsWith("diagnostic-log-entry-"))
            row = label;
    ASSERT_NE(row, nullptr);
    quintrel::testing::dragAcross(row);
    logPageSettle();
    // The highlighted text on screen still has the path. Only what leaves the page is rewritten,
    // so the row's own selection cannot be used as the expected copy.
    ASSERT_TRUE(row->selectedText().contains("/home/driver"));
    const auto leavesThePathOut = [](const QString &copied) {
        return copied.contains("Lap 7 imported from") && !copied.contains("/home/driver");
    };
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection()) {
        EXPECT_TRUE(leavesThePathOut(clipboard->text(QClipboard::Selection)))
            << clipboard->text(QClipboard::Selection).toStdString();
    }

    clipboard->clear();
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    QApplication::sendEvent(row, &copy);
    EXPECT_TRUE(leavesThePathOut(clipboard->text())) << clipboard->text().toStdString();

    clipboard->clear();
    const QPoint at(4, row->height() / 2);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, row->mapToGlobal(at));
    QApplication::sendEvent(row, &menuEvent);
    // The menu is looked up as a child of the page while it is open, and its first action must be
    // Copy. Triggering the action stands for the user's click.
    auto *menu = f.page->findChild<QMenu *>("desktop-selection-menu");
    ASSERT_NE(menu, nullptr);
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions().first()->text(), f.localization.l10n().selectionCopy());
    menu->actions().first()->trigger();
    EXPECT_TRUE(leavesThePathOut(clipboard->text())) << clipboard->text().toStdString();
    // One message for Ctrl+C and one for the menu. Filling the primary selection at the end of the
    // drag reports nothing.
    EXPECT_EQ(f.messages.size(), 2);
}

// Whenever the event loop could hand the primary selection to another program, what it holds of
// an entry leaves the entry's paths out: from the drag's release on and as keys move the
// selection. Only a display with a primary selection (X11) runs this.
TEST(DesktopDiagnosticLogPage, ThePrimarySelectionNeverHoldsAnEntrysPaths)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection())
        GTEST_SKIP() << "no primary selection here";
    LogPageFixture f;
    f.add("Lap 7 imported from /home/driver/laps/seven.csv");
    QLabel *row = nullptr;
    for (QLabel *label : f.page->findChildren<QLabel *>())
        if (label->objectName().startsWith("diagnostic-log-entry-"))
            row = label;
    ASSERT_NE(row, nullptr);
    const auto primary = [clipboard] { return clipboard->text(QClipboard::Selection); };

    const int y = row->height() / 2;
    quintrel::testing::sendSelectionMouse(row, QEvent::MouseButtonPress, {1, y}, Qt::LeftButton);
    quintrel::testing::sendSelectionMouse(row, QEvent::MouseMove, {row->width() / 2, y}, Qt::LeftButton);
    quintrel::testing::sendSelectionMouse(row, QEvent::MouseMove, {row->width() - 1, y}, Qt::LeftButton);
    quintrel::testing::sendSelectionMouse(row, QEvent::MouseButtonRelease, {row->width() - 1, y}, Qt::NoButton);
    ASSERT_TRUE(row->selectedText().contains("/home/driver"));
    // Read straight after the release, without running the event loop, so a path that was put
    // there first and replaced later would be caught.
    EXPECT_TRUE(primary().contains("Lap 7 imported from")) << primary().toStdString();
    EXPECT_FALSE(primary().contains("/home")) << primary().toStdString();

    row->setFocus();
    row->setSelection(0, 3);
    // Each Shift+Right adds one character, so the selection grows from 3 to at most 73. Level and
    // scope with their spaces take 14, the words before the path 20 and the folder 12, which
    // leaves 27 for the time; the assertion after the loop confirms that the folder was reached.
    // The primary selection is read after every key, before any event is processed.
    for (int i = 0; i < 70; ++i) {
        QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::ShiftModifier);
        QApplication::sendEvent(row, &right);
        EXPECT_FALSE(primary().contains("/home/driver")) << primary().toStdString();
    }
    ASSERT_TRUE(row->selectedText().contains("/home/driver")) << row->selectedText().toStdString();
    logPageSettle();
    EXPECT_FALSE(primary().contains("/home")) << primary().toStdString();
}

} // namespace
} // namespace quintrel
