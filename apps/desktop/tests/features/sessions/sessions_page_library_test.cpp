#include "apps/desktop/tests/features/sessions/sessions_page_fixture.h"

#include "quintrel_ui/platform/focus_keeper.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QDialog>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {
namespace {

using namespace quintrel::testing;
using namespace sessions_page_test;

// The page's services with an import and an export that do nothing: the commands are only looked at.
SessionsPage::Services withInertCommands(SessionsPage::Services services)
{
    services.runImport = [](QWidget *) -> QCoro::Task<QList<SessionRecordingSummary>> { co_return {}; };
    services.exportData = [](QWidget *, SessionsDataExportKind, QList<SessionRecordingSummary>) {};
    return services;
}

// The locale's reading direction for the application, left to right again when the guard goes.
auto readingDirectionOf(const char *locale)
{
    QApplication::setLayoutDirection(QString::fromLatin1(locale) == u"ar" ? Qt::RightToLeft : Qt::LeftToRight);
    return qScopeGuard([] { QApplication::setLayoutDirection(Qt::LeftToRight); });
}

TEST(SessionsPageView, BrowsesFromTheLibraryToASessionAndBack)
{
    PageFixture f;
    ShownPage shown(f);
    EXPECT_EQ(f.loads, 1);
    EXPECT_EQ(shown.page->place(), "library.trackDays");
    auto *grid = shown.find<DesktopDataGrid>("session-day-grid");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->model().rowIds(), (QStringList{kPageDay, "2025-3-1-T-club"}));
    EXPECT_EQ(grid->selectedRowIdForTesting(), kPageDay); // the first row after the first load
    EXPECT_EQ(shown.actionIds(), QStringList{"sessions-refresh"});
    EXPECT_EQ(shown.trail(), QStringList{"Sessions"});
    // Beside the table the day's figures stand under a "Day" heading; stacked below it, under the title alone.
    const auto factsHeadings = shown.page->findChildren<QWidget *>("sessions-day-inspector-facts-heading");
    ASSERT_EQ(factsHeadings.size(), 1);
    EXPECT_NE(shown.find("session-day-inspector-open-side"), nullptr);
    EXPECT_TRUE(factsHeadings.front()->parentWidget()->isAncestorOf(shown.find("session-day-inspector-open-side")));
    const auto headingTexts = factsHeadings.front()->findChildren<QLabel *>();
    EXPECT_TRUE(std::any_of(headingTexts.begin(), headingTexts.end(), [](QLabel *l) { return l->text().contains("Day", Qt::CaseInsensitive); }));

    Q_EMIT grid->openRequested(kPageDay);
    shown.settle(f);
    EXPECT_EQ(shown.page->place(), "day");
    EXPECT_NE(shown.find("session-day-workspace-stack"), nullptr);
    // A narrow window shows the day page instead, without losing the day.
    shown.scope.resize(700, 800);
    shown.settle(f);
    EXPECT_NE(shown.find("session-day-page"), nullptr);
    EXPECT_EQ(shown.page->place(), "day");
    shown.scope.resize(1280, 800);
    shown.settle(f);
    EXPECT_NE(shown.find("session-day-workspace-stack"), nullptr);
    auto *daySessions = shown.find<DesktopDataGrid>("session-workspace-grid");
    ASSERT_NE(daySessions, nullptr);
    EXPECT_EQ(daySessions->model().rowIds(), (QStringList{"late", "early"})); // newest first
    EXPECT_EQ(daySessions->selectedRowIdForTesting(), "late");
    // "early" holds the layout's all-time best; "late" neither that nor the day's best.
    EXPECT_EQ(daySessions->model().entries()[1].styles.back().colour, kTimingAllTimeBest);
    EXPECT_EQ(daySessions->model().entries()[0].styles.back().colour, DesktopColors::onSurface);
    EXPECT_EQ(daySessions->model().entries()[0].styles.front().icon, "sticky_note_2"); // "late" has notes
    EXPECT_EQ(daySessions->model().entries()[1].cells[2], "2");
    ASSERT_EQ(shown.trail().size(), 2);
    EXPECT_EQ(shown.trail()[1], QString(QChar(0x2068)) + "Ring · Grand Prix" + QChar(0x2069) + " · " + QChar(0x2068)
            + "Mar 5, 2025" + QChar(0x2069));

    Q_EMIT daySessions->openRequested("late");
    shown.settle(f);
    EXPECT_EQ(shown.page->place(), "session.review");
    EXPECT_EQ(shown.actionIds(), QStringList{"session-delete"});
    EXPECT_EQ(shown.trail().last(), "11:30");
    auto *notes = shown.find<QLabel>("desktop-session-notes");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->textFormat(), Qt::PlainText); // notes from files are never markup
    EXPECT_EQ(notes->text(), "<b>soft</b> tyres");

    // Escape and the back button walk the trail up.
    EXPECT_TRUE(shown.controller.goUp());
    shown.settle(f);
    EXPECT_EQ(shown.page->place(), "day");
    EXPECT_TRUE(shown.controller.goUp());
    shown.settle(f);
    EXPECT_EQ(shown.page->place(), "library.trackDays");
    EXPECT_EQ(shown.find<DesktopDataGrid>("session-day-grid")->selectedRowIdForTesting(), kPageDay);
}

TEST(SessionsPageView, TheFilterKeepsItsFocusAndSaysWhenNothingMatches)
{
    PageFixture f;
    ShownPage shown(f);
    auto *field = shown.find<QLineEdit>("sessions-filter-field");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QKeyEvent c(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, QStringLiteral("C"));
    QApplication::sendEvent(field, &c);
    shown.settle(f);
    field = shown.find<QLineEdit>("sessions-filter-field");
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->text(), "C");
    EXPECT_EQ(shown.find<DesktopDataGrid>("session-day-grid")->model().rowIds(), QStringList{"2025-3-1-T-club"});
    QKeyEvent x(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QApplication::sendEvent(field, &x);
    shown.settle(f);
    EXPECT_EQ(shown.find<DesktopDataGrid>("session-day-grid"), nullptr);
    EXPECT_EQ(shown.find<QLabel>("sessions-library-empty")->text(), "No track days match that filter.");
    // Without a day the track-day inspector says how to get one.
    auto *none = shown.find<QLabel>("session-day-inspector-empty");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), "Select a track day to see its details.");
}

// What the filter bar shows, widget by named widget: where it stands in the bar, what it
// says, its tooltip and its least width.
QStringList filterBarLook(QWidget &strip)
{
    QStringList look{QStringLiteral("strip %1x%2").arg(strip.width()).arg(strip.height())};
    for (QWidget *w : strip.findChildren<QWidget *>()) {
        if (w->objectName().isEmpty() || !w->isVisibleTo(&strip))
            continue;
        const QRect box(w->mapTo(&strip, QPoint(0, 0)), w->size());
        const auto *button = qobject_cast<QAbstractButton *>(w);
        look << QStringLiteral("%1 %2,%3 %4x%5 min %6 [%7] [%8]")
                    .arg(w->objectName())
                    .arg(box.x())
                    .arg(box.y())
                    .arg(box.width())
                    .arg(box.height())
                    .arg(w->minimumWidth())
                    .arg(button ? button->text() : QString(), w->toolTip());
    }
    return look;
}

// Across the widths and heights that change the filter bar's arrangement, the bar re-arranges
// the widgets it has, so the field keeps the keyboard, its text and its cursor, and each
// arrangement looks as the same bar built afresh at that size does.
TEST(SessionsPageView, TheFilterBarReArrangesItsOwnWidgetsAcrossWidths)
{
    for (const char *locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        PageFixture f;
        const AppLocale language = AppLocale::fromString(QString::fromLatin1(locale));
        f.localization.setLocale(language);
        const auto direction = readingDirectionOf(locale);
        ShownPage shown(f, withInertCommands(f.services()));
        shown.scope.activateWindow();
        QApplication::setActiveWindow(&shown.scope);
        const struct {
            QSize size;
            bool labelled; // the view chips and commands show their words
            bool stacked; // the field's line stands under the view chips
        } steps[] = {{QSize(1280, 800), true, false}, {QSize(700, 800), true, true}, {QSize(700, 300), false, false},
            {QSize(1280, 800), true, false}, {QSize(700, 300), false, false}, {QSize(700, 800), true, true}};
        for (const auto &step : steps) {
            SCOPED_TRACE(std::to_string(step.size.width()) + "x" + std::to_string(step.size.height()));
            QPointer<QWidget> strip = shown.find("sessions-filter-strip");
            QPointer<QLineEdit> field = shown.find<QLineEdit>("sessions-filter-field");
            QPointer<QWidget> import = shown.find("sessions-import");
            ASSERT_TRUE(strip && field && import);
            // typed, so the library filters by it too
            field->setFocus();
            field->selectAll();
            for (const QChar c : QStringLiteral("Cl")) {
                QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(field, &key);
            }
            field->setCursorPosition(1);
            shown.settle(f);
            shown.scope.resize(step.size);
            shown.settle(f);
            ASSERT_TRUE(strip && field && import);
            EXPECT_EQ(shown.find("sessions-filter-strip"), strip.data());
            EXPECT_EQ(shown.find("sessions-filter-field"), field.data());
            EXPECT_EQ(shown.find("sessions-import"), import.data());
            EXPECT_TRUE(field->hasFocus());
            EXPECT_EQ(field->text(), "Cl");
            EXPECT_EQ(field->cursorPosition(), 1);
            auto *chip = shown.find<QPushButton>("sessions-library-view-trackDays");
            ASSERT_NE(chip, nullptr);
            EXPECT_EQ(!chip->text().isEmpty(), step.labelled);
            EXPECT_EQ(qobject_cast<QToolButton *>(import.data())->toolButtonStyle() != Qt::ToolButtonIconOnly, step.labelled);
            const QRect chipBox(chip->mapTo(strip, QPoint(0, 0)), chip->size());
            EXPECT_EQ(field->mapTo(strip, QPoint(0, 0)).y() >= chipBox.bottom(), step.stacked);
            const QStringList rearranged = filterBarLook(*strip);
            // another language and back builds the bar afresh at this size
            f.localization.setLocale(AppLocale::fromString(QString::fromLatin1(locale) == u"ar" ? QStringLiteral("en") : QStringLiteral("ar")));
            shown.settle(f);
            f.localization.setLocale(language);
            shown.settle(f);
            QWidget *fresh = shown.find("sessions-filter-strip");
            ASSERT_NE(fresh, nullptr);
            EXPECT_NE(fresh, strip.data());
            EXPECT_EQ(filterBarLook(*fresh), rearranged);
        }
    }
}

// The empty library's words wrap inside the page and get the height their lines need, in a
// narrow window and in a longer language alike.
// The first frame comes before the library's first load answers: it shows the loading state,
// never "No sessions yet" for a library that may hold sessions.
TEST(SessionsPageView, TheFirstFrameShowsTheLoadingStateUntilTheFirstLoadAnswers)
{
    PageFixture f;
    f.sessions.clear();
    f.gate.hold();
    DesktopWorkspaceController controller(std::make_shared<DesktopBoolValue>(false));
    auto *page = new SessionsPage(f.services());
    DesktopWorkspaceScope scope(controller, page);
    scope.resize(1280, 800);
    scope.show();
    const auto state = [&] {
        const auto *panel = page->findChild<QWidget *>("sessions-library-state");
        if (!panel)
            return QStringLiteral("no state panel");
        if (panel->findChild<DesktopSpinner *>())
            return QStringLiteral("loading");
        const auto *empty = panel->findChild<QLabel *>("sessions-library-empty");
        return empty ? empty->text() : QStringLiteral("other");
    };
    EXPECT_EQ(state(), "loading") << "the first frame";
    EXPECT_EQ(f.loads, 0);
    for (int i = 0; i < 4; ++i) {
        drainPostedEvents();
        f.time.flush();
    }
    EXPECT_EQ(f.loads, 1);
    EXPECT_EQ(state(), "loading") << "while the load runs";
    f.gate.release();
    for (int i = 0; i < 4; ++i) {
        drainPostedEvents();
        f.time.flush();
    }
    EXPECT_EQ(state(), "No sessions yet. Record one on your phone and it will sync here.");
}

TEST(SessionsPageView, TheEmptyLibrarysWordsGetTheLinesTheyNeed)
{
    for (const char *locale : {"en", "de"}) {
        for (const int width : {360, 1280}) {
            PageFixture f;
            f.localization.setLocale(AppLocale::fromString(QString::fromLatin1(locale)));
            f.sessions.clear();
            ShownPage shown(f);
            shown.scope.resize(width, 700);
            shown.settle(f);
            auto *label = shown.find<QLabel>("sessions-library-empty");
            ASSERT_NE(label, nullptr) << locale;
            auto *panel = shown.find<QWidget>("sessions-library-state");
            ASSERT_NE(panel, nullptr);
            EXPECT_LE(label->width(), panel->width()) << locale << " " << width;
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << locale << " " << width;
            const QFontMetrics metrics(label->font());
            EXPECT_GE(label->height(), metrics.boundingRect(QRect(0, 0, label->width(), 10000),
                Qt::TextWordWrap | Qt::AlignCenter, label->text()).height()) << locale << " " << width;
        }
    }
}

// In a longer language the filter bar's view choices and commands keep the room their words
// need: the commands move onto a second line before anything is squeezed and cut.
TEST(SessionsPageView, TheFilterBarKeepsEveryLabelWholeInALongerLanguage)
{
    for (const char *locale : {"en", "de"}) {
        for (const int width : {1100, 1440}) {
            PageFixture f;
            f.localization.setLocale(AppLocale::fromString(QString::fromLatin1(locale)));
            ShownPage shown(f, withInertCommands(f.services()));
            shown.scope.resize(width, 800);
            shown.settle(f);
            auto *strip = shown.find<QWidget>("sessions-filter-strip");
            ASSERT_NE(strip, nullptr);
            for (const char *key : {"sessions-library-view-trackDays", "sessions-library-view-fastestLaps", "sessions-import",
                     "sessions-library-export", "sessions-filter-field"}) {
                auto *w = shown.find<QWidget>(QString::fromLatin1(key));
                ASSERT_NE(w, nullptr) << key;
                EXPECT_GE(w->width(), std::min(w->sizeHint().width(), w->maximumWidth())) << locale << " " << width << " " << key;
                const QRect inStrip(w->mapTo(strip, QPoint(0, 0)), w->size());
                EXPECT_TRUE(strip->rect().contains(inStrip)) << locale << " " << width << " " << key;
            }
        }
    }
}

// The import page closes back onto "Import session", however it was reached and closed, though
// the command stands disabled while the page is open.
TEST(SessionsPageView, ClosingTheImportPageGivesTheFocusBackToImportSession)
{
    FocusKeeper::install();
    const struct {
        const char *name;
        bool byMouse;
        bool accept;
    } cases[] = {{"keyboard, Escape", false, false}, {"keyboard, done", false, true}, {"mouse, Escape", true, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PageFixture f;
        bool wasOpen = false;
        SessionsPage::Services services = f.services();
        // The import page runs a loop of its own until it closes, as the program's does.
        services.runImport = [&wasOpen, accept = c.accept](QWidget *parent) -> QCoro::Task<QList<SessionRecordingSummary>> {
            QDialog dialog(parent);
            auto *column = new QVBoxLayout(&dialog);
            column->addWidget(new QPushButton(QStringLiteral("Choose files"), &dialog));
            // Closed once it has opened on its first control.
            QTimer::singleShot(0, &dialog, [&dialog, &wasOpen, accept] {
                QTimer::singleShot(0, &dialog, [&dialog, &wasOpen, accept] {
                    QTimer::singleShot(0, &dialog, [&dialog, &wasOpen, accept] {
                        wasOpen = dialog.isVisible();
                        if (accept) {
                            dialog.accept();
                            return;
                        }
                        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                        QApplication::sendEvent(dialog.focusWidget() ? dialog.focusWidget() : &dialog, &escape);
                    });
                });
            });
            dialog.exec();
            co_return {};
        };
        ShownPage shown(f, std::move(services));
        shown.scope.activateWindow();
        QApplication::setActiveWindow(&shown.scope);
        shown.settle(f);
        auto *import = shown.find<QAbstractButton>("sessions-import");
        ASSERT_NE(import, nullptr);
        if (c.byMouse) {
            shown.find("sessions-filter-field")->setFocus(Qt::MouseFocusReason);
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), import->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(import, &press);
        } else {
            import->setFocus(Qt::TabFocusReason);
            QKeyEvent key(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
            QApplication::sendEvent(import, &key);
        }
        import->click();
        shown.settle(f);
        shown.settle(f);
        EXPECT_TRUE(wasOpen);
        ASSERT_NE(shown.scope.focusWidget(), nullptr);
        EXPECT_EQ(shown.scope.focusWidget()->objectName().toStdString(), "sessions-import");
        EXPECT_TRUE(shown.scope.focusWidget()->isEnabled());
    }
}

// On the smallest screens the library is shown on (a 900 x 700 window, and 1280 x 720 at 150 %,
// less the navigation and the window's bars) its view choices, filter and commands wrap or fold
// to icons, and each stays whole and in view.
TEST(SessionsPageView, EveryLibraryCommandStaysInViewOnASmallScreen)
{
    for (const char *locale : {"en", "fr", "de", "ar"}) {
        for (const QSize page : {QSize(657, 612), QSize(609, 390)}) {
            SCOPED_TRACE(std::string(locale) + " " + std::to_string(page.width()) + "x" + std::to_string(page.height()));
            PageFixture f;
            f.localization.setLocale(AppLocale::fromString(QString::fromLatin1(locale)));
            const auto direction = readingDirectionOf(locale);
            ShownPage shown(f, withInertCommands(f.services()));
            shown.scope.resize(page);
            shown.settle(f);
            for (const char *key : {"sessions-library-view-trackDays", "sessions-library-view-fastestLaps", "sessions-import",
                     "sessions-library-export", "sessions-filter-field"}) {
                auto *w = shown.find<QWidget>(QString::fromLatin1(key));
                ASSERT_NE(w, nullptr) << key;
                EXPECT_TRUE(w->isVisibleTo(shown.page)) << key;
                EXPECT_GE(w->width(), std::min(w->sizeHint().width(), w->maximumWidth())) << key;
                const QRect onPage(w->mapTo(shown.page, QPoint(0, 0)), w->size());
                EXPECT_TRUE(shown.page->rect().contains(onPage)) << key;
            }
        }
    }
}

// Text-free columns of a row's band, from one column's boundary outwards: the gap between the
// text ending before it and the text starting after it (0 when text crosses the boundary).
int textGapAt(const QImage &body, int top, int height, int boundary)
{
    const auto empty = [&](int x) {
        if (x < 0 || x >= body.width())
            return true;
        for (int y = top; y < top + height; ++y) {
            if (qGray(body.pixel(x, y)) > 110)
                return false;
        }
        return true;
    };
    if (!empty(boundary))
        return 0;
    int left = boundary;
    while (left > 0 && empty(left - 1))
        --left;
    int right = boundary;
    while (right < body.width() && empty(right))
        ++right;
    return right - left;
}

// A track name too long for its column ends in an ellipsis a gap before the date, in a language
// read either way.
TEST(SessionsPageView, ALongTrackNameEndsAGapBeforeTheDateColumn)
{
    for (const char *locale : {"en", "de", "ar"}) {
        SCOPED_TRACE(locale);
        PageFixture f;
        for (SessionRecordingSummary &session : f.sessions)
            session.trackName = QStringLiteral("Bruce McLaren Motorsport Park Grand Prix Circuit");
        f.localization.setLocale(AppLocale::fromString(QString::fromLatin1(locale)));
        const auto direction = readingDirectionOf(locale);
        ShownPage shown(f);
        shown.scope.resize(1100, 700);
        shown.settle(f);
        auto *grid = shown.find<DesktopDataGrid>("session-day-grid");
        ASSERT_NE(grid, nullptr);
        const auto slots = grid->columnSlots();
        ASSERT_GE(slots.size(), 2u);
        ASSERT_EQ(slots[1].column, 1); // the date follows the track
        QWidget *viewport = grid->body()->viewport();
        const QImage body = viewport->grab().toImage();
        const int boundary = QApplication::layoutDirection() == Qt::RightToLeft ? viewport->width() - slots[1].x : slots[1].x;
        const QRect row = grid->entryRectForTesting(0);
        EXPECT_GE(textGapAt(body, row.top() + 4, row.height() - 8, boundary), 8);
    }
}

// On a narrow library (a small screen at 150 %) only the track's name gives way: the date,
// the counts and the best lap stand whole in every language, as long as their titles.
TEST(SessionsPageView, OnANarrowLibraryOnlyTheTrackNameIsCut)
{
    for (const char *locale : {"en", "fr", "de", "es", "it", "pt", "nl", "pl", "hu", "id", "ja", "zh", "th", "ar"}) {
        SCOPED_TRACE(locale);
        PageFixture f;
        for (SessionRecordingSummary &session : f.sessions) {
            session.trackName = QStringLiteral("South Sask Kart Club · SouthSask reverse");
            // September: the longest month's name in most languages
            session.startedAt = session.startedAt.addMonths(6);
            session.stoppedAt = session.stoppedAt.addMonths(6);
        }
        f.localization.setLocale(AppLocale::fromString(QString::fromLatin1(locale)));
        ShownPage shown(f);
        shown.scope.resize(620, 700);
        shown.settle(f);
        auto *grid = shown.find<DesktopDataGrid>("session-day-grid");
        ASSERT_NE(grid, nullptr);
        const QFont body = DesktopTheme::font(DesktopTextRole::bodyMedium);
        const int padding = grid->options().cellPadding;
        bool trackCut = false;
        for (const DesktopGridEntry &entry : grid->model().entries()) {
            for (const DesktopGridSlot &slot : grid->columnSlots()) {
                const QString &cell = entry.cells[slot.column];
                QFont font = body;
                if (std::size_t(slot.column) < entry.styles.size()) {
                    if (entry.styles[std::size_t(slot.column)].monospace)
                        font = DesktopTheme::monospaceFont(body.pixelSize() > 0 ? body.pixelSize() : 13);
                    font.setBold(entry.styles[std::size_t(slot.column)].bold);
                }
                const bool whole = QFontMetrics(font).horizontalAdvance(cell) <= slot.width - 2 * padding;
                if (slot.column == 0)
                    trackCut = trackCut || !whole;
                else
                    EXPECT_TRUE(whole) << cell.toStdString() << " in " << slot.width;
            }
        }
        EXPECT_TRUE(trackCut) << "the name had room: the width tests nothing";
    }
}

// Where the track's name is cut, the date, the counts and the best lap keep no more room than
// their widest cell or their title asks: all that is left goes to the name. The width is a
// 1280 x 720 screen at 150 %, less the navigation.
TEST(SessionsPageView, ACutTrackNameHasAllTheRoomTheOtherColumnsLeave)
{
    for (const char *locale : {"fr", "en", "de", "ja", "ar"}) {
        SCOPED_TRACE(locale);
        PageFixture f;
        for (SessionRecordingSummary &session : f.sessions)
            session.trackName = QStringLiteral("South Sask Kart Club · SouthSask reverse");
        f.localization.setLocale(AppLocale::fromString(QString::fromLatin1(locale)));
        ShownPage shown(f);
        shown.scope.resize(610, 700);
        shown.settle(f);
        auto *grid = shown.find<DesktopDataGrid>("session-day-grid");
        ASSERT_NE(grid, nullptr);
        const QFont body = DesktopTheme::font(DesktopTextRole::bodyMedium);
        const int padding = grid->options().cellPadding;
        const auto textWidth = [&](const DesktopGridEntry &entry, int column) {
            QFont font = body;
            if (std::size_t(column) < entry.styles.size()) {
                if (entry.styles[std::size_t(column)].monospace)
                    font = DesktopTheme::monospaceFont(body.pixelSize() > 0 ? body.pixelSize() : 13);
                font.setBold(entry.styles[std::size_t(column)].bold);
            }
            return QFontMetrics(font).horizontalAdvance(entry.cells[column]);
        };
        bool trackCut = false;
        for (const DesktopGridSlot &slot : grid->columnSlots()) {
            int widest = 0;
            for (const DesktopGridEntry &entry : grid->model().entries())
                widest = std::max(widest, textWidth(entry, slot.column));
            const QString name = grid->model().columns()[std::size_t(slot.column)].name;
            if (slot.column == 0) {
                trackCut = widest > slot.width - 2 * padding;
                continue;
            }
            int title = 0;
            for (auto *cell : grid->findChildren<DesktopGridHeaderCell *>()) {
                if (cell->objectName().endsWith(QLatin1Char('-') + name))
                    title = cell->wholeWidth();
            }
            EXPECT_LE(slot.width, std::max(title, widest + 2 * padding + 1)) << name.toStdString() << " has room to spare";
        }
        EXPECT_TRUE(trackCut) << "the name had room: the width tests nothing";
    }
}

TEST(SessionsPageView, TheNavigatorOpensASessionOnceTheListHasLoaded)
{
    PageFixture f;
    f.gate.hold();
    f.navigator.openSession("early");
    ShownPage shown(f);
    EXPECT_EQ(shown.page->place(), "library.trackDays");
    f.gate.release();
    shown.settle(f);
    EXPECT_EQ(shown.page->place(), "session.review");
    EXPECT_EQ(shown.page->places().openSession()->id, "early");
    EXPECT_EQ(shown.page->places().selectedDayKey(), kPageDay);
}

TEST(SessionsPageView, ADeletedSessionFallsBackToItsDayWithOneNotice)
{
    PageFixture f;
    ShownPage shown(f);
    shown.page->openSessionById("late");
    shown.settle(f);
    ASSERT_EQ(shown.page->place(), "session.review");
    f.removeGate.hold();
    shown.page->deleteOpenSession();
    shown.page->deleteOpenSession(); // a second press while the first runs
    shown.settle(f);
    EXPECT_EQ(shown.page->place(), "day");
    f.changes.publish({}); // the store's own change arrives while the deletion runs
    f.removeGate.release();
    shown.settle(f);
    f.time.advance(60);
    shown.settle(f);
    EXPECT_EQ(f.removals, 1);
    EXPECT_EQ(f.messages, QStringList{"Session deleted."});
    ASSERT_EQ(f.askedFootage.size(), 1u);
    EXPECT_TRUE(f.askedFootage[0].unknown); // unreadable footage is asked about as unknown
    EXPECT_EQ(shown.find<DesktopDataGrid>("session-workspace-grid")->model().rowIds(), QStringList{"early"});
}

TEST(SessionsPageView, ARefusedDeletionSaysSoAndTheSessionStays)
{
    PageFixture f;
    f.refuseDeletion = true;
    ShownPage shown(f);
    shown.page->openSessionById("early");
    shown.settle(f);
    shown.page->deleteOpenSession();
    shown.settle(f);
    EXPECT_EQ(f.messages, QStringList{"Session could not be deleted."});
    EXPECT_FALSE(shown.page->isDeleting());
    EXPECT_EQ(shown.page->place(), "day");
    EXPECT_EQ(shown.find<DesktopDataGrid>("session-workspace-grid")->model().rowIds(), (QStringList{"late", "early"}));
}

// The library's export waits for a list with sessions in it; a failed load shows its icon, its
// wording by kind and a retry that loads again.
TEST(SessionsPageView, TheLoadErrorPanelAndTheLibraryExportFollowTheLoad)
{
    PageFixture f;
    SessionsPage::Services services = f.services();
    std::vector<std::exception_ptr> failures;
    const auto load = services.library.loadSessions;
    services.library.loadSessions = [&failures, &f, load]() -> QCoro::Task<QList<SessionRecordingSummary>> {
        co_await f.gate.pass();
        if (!failures.empty()) {
            const std::exception_ptr failure = failures.front();
            failures.erase(failures.begin());
            std::rethrow_exception(failure);
        }
        co_return co_await load();
    };
    services.exportData = [](QWidget *, SessionsDataExportKind, QList<SessionRecordingSummary>) {};
    failures = {std::make_exception_ptr(CloudBackendException(QStringLiteral("cloud_firestore"), QStringLiteral("permission-denied"))),
        std::make_exception_ptr(CloudBackendException(QStringLiteral("cloud_firestore"), QStringLiteral("unavailable"))),
        std::make_exception_ptr(std::runtime_error("sessions.db is locked"))};
    f.gate.hold();
    ShownPage shown(f, std::move(services));
    const auto exportEnabled = [&] {
        auto *command = shown.find<QAbstractButton>("sessions-library-export");
        return command && command->isEnabled();
    };
    EXPECT_FALSE(exportEnabled()) << "nothing to export while the list loads";
    f.gate.release();
    shown.settle(f);

    const struct {
        const char *detail;
    } kinds[] = {
        {"Quintrel was not allowed to read your sessions. If this keeps happening, sign out and link this computer to "
         "your account again."},
        {"Quintrel could not reach the server. Check your internet connection, then try again."},
        {nullptr}, // the error's own text
    };
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.detail ? kind.detail : "own text");
        QWidget *icon = shown.find("sessions-library-error-icon");
        auto *title = shown.find<QLabel>("sessions-library-error");
        auto *detail = shown.find<QLabel>("sessions-library-error-detail");
        auto *retry = shown.find<QAbstractButton>("sessions-library-retry");
        ASSERT_TRUE(icon && title && detail && retry);
        EXPECT_EQ(title->text(), "Could not load your sessions.");
        EXPECT_EQ(title->geometry().top() - icon->geometry().bottom() - 1, 8) << "the icon stands 8 above the message";
        if (kind.detail)
            EXPECT_EQ(detail->text(), kind.detail);
        else
            EXPECT_TRUE(detail->text().contains("sessions.db is locked")) << detail->text().toStdString();
        EXPECT_FALSE(exportEnabled());
        retry->click();
        shown.settle(f);
    }
    EXPECT_EQ(shown.find("sessions-library-error-icon"), nullptr);
    EXPECT_NE(shown.find<DesktopDataGrid>("session-day-grid"), nullptr);
    EXPECT_TRUE(exportEnabled());

    // An empty library has nothing to export either.
    f.sessions.clear();
    shown.reload(f);
    EXPECT_NE(shown.find("sessions-library-empty"), nullptr);
    EXPECT_FALSE(exportEnabled());
}

TEST(SessionsPageView, ExportsCoverTheWholeLibraryTheDayOrTheSession)
{
    PageFixture f;
    SessionsPage::Services services = f.services();
    QStringList ran;
    services.exportData = [&](QWidget *, SessionsDataExportKind kind, QList<SessionRecordingSummary> sessions) {
        QStringList ids;
        for (const auto &s : sessions)
            ids << s.id;
        ran << QStringLiteral("data %1: %2").arg(int(kind)).arg(ids.join(','));
    };
    services.exportDayVideo = [&](QWidget *, QList<SessionRecordingSummary> sessions) {
        ran << QStringLiteral("day video: %1").arg(sessions.size());
    };
    services.exportSessionVideo = [&](QWidget *, SessionRecordingSummary session) { ran << "video: " + session.id; };
    ShownPage shown(f, std::move(services));
    // A filter narrows the list, never the library's export.
    auto *field = shown.find<QLineEdit>("sessions-filter-field");
    field->setText("club");
    Q_EMIT field->textEdited("club");
    shown.settle(f);
    shown.find<QAbstractButton>("sessions-library-export")->click();
    {
        // The row menu exports the day's sessions.
        auto *grid = shown.find<DesktopDataGrid>("session-day-grid");
        QMenu menu;
        grid->options().contextMenu(menu, "2025-3-1-T-club");
        auto *exportDay = menu.findChild<QAction *>("session-day-menu-export-2025-3-1-T-club");
        ASSERT_NE(exportDay, nullptr);
        exportDay->trigger();
    }
    shown.page->openSessionById("early");
    shown.settle(f);
    shown.find<QAbstractButton>("desktop-session-data-export-action")->click();
    shown.find<QAbstractButton>("desktop-session-export-action")->click();
    EXPECT_TRUE(shown.controller.goUp());
    shown.settle(f);
    shown.find<QAbstractButton>("session-day-export-action")->click();
    shown.find<QAbstractButton>("session-day-export-videos")->click();
    EXPECT_EQ(ran, (QStringList{"data 0: early,late,club", "data 1: club", "data 2: early", "video: early", "data 1: late,early", "day video: 2"}));
}

// The Track days / Fastest laps toggle keeps its whole labels and icons in the longest
// languages at both window widths (or, narrow enough to be compact, its icons alone).
TEST(SessionsPageView, TheLibraryViewToggleIsNeverClipped)
{
    // the program's own style and style sheet, as the window has them; put back afterwards
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    const QString sheet = app->styleSheet();
    const QPalette palette = QApplication::palette();
    const QFont font = QApplication::font();
    const QString style = app->style()->name();
    applyDesktopTheme(*app);
    const auto restore = qScopeGuard([&] {
        app->setStyleSheet(sheet);
        app->setStyle(style);
        QApplication::setPalette(palette);
        QApplication::setFont(font);
    });
    for (const char *language : {"de", "ar", "en"}) {
        for (const int width : {1280, 900}) {
            PageFixture f;
            f.localization.setLocale(AppLocale::fromString(QString::fromLatin1(language)));
            ShownPage shown(f);
            shown.scope.resize(width, 800);
            shown.settle(f);
            if (qgetenv("QUINTREL_SHOT_DIR").size())
                shown.scope.grab().save(QString::fromLocal8Bit(qgetenv("QUINTREL_SHOT_DIR")) + QStringLiteral("/sessions-")
                    + QString::fromLatin1(language) + QString::number(width) + QStringLiteral(".png"));
            for (const char *view : {"trackDays", "fastestLaps"}) {
                auto *segment = shown.find<QPushButton>(QStringLiteral("sessions-library-view-") + QString::fromLatin1(view));
                ASSERT_NE(segment, nullptr) << language << width << view;
                EXPECT_FALSE(segment->icon().isNull()) << language << width << view;
                EXPECT_GE(segment->width(), segment->sizeHint().width())
                    << language << " " << width << " " << view << " " << segment->text().toStdString();
            }
        }
    }
}

} // namespace
} // namespace quintrel
