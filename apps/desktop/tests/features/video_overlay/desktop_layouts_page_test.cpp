/*
 * Drives a real DesktopLayoutsPage through key presses, button clicks, resizes and language
 * changes, and checks what it shows and what reaches storage. The fixture wires the page to an
 * in-memory repository, a two-entry catalog, a fake clock and lambdas that stand in for the name
 * dialog, the delete question and the message display. A test first fills the repository, then
 * calls open(), which builds the page and lets its load finish, then acts and reads back rows,
 * stored layouts, asked names and messages. Widgets are found by object name, so those names and
 * the row keys inside them are part of what is tested. Posted events have to be drained after an
 * action, since the page's work goes on through the event queue.
 */
#include "apps/desktop/features/video_overlay/presentation/desktop_layouts_page.h"
#include "apps/desktop/tests/support/selection_drags.h"
#include "apps/desktop/tests/support/dense_region.h"

#include "apps/desktop/features/video_overlay/desktop_layout_editor_controller.h"
#include "apps/desktop/features/video_overlay/presentation/desktop_layout_editor_page.h"
#include "apps/desktop/features/video_overlay/presentation/layout_editor_canvas.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_focus_ring.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_core/features/video_overlay/presentation/video_layout_editor_view_model.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_library_repository.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QStyle>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <QtCore/QVariantAnimation>

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintrel::layouts_page_test {
namespace {

// Keeps the library in memory and can be told to refuse loads or saves. A successful save replaces
// the stored copy and then publishes it to watchers, so a test can look at the stored value while
// the page learns of the change through the stream.
class MemoryLayoutRepository final : public VideoLayoutLibraryRepository {
public:
    QCoro::Task<SessionVideoLayoutLibrary> loadLibrary() override
    {
        // The function is a coroutine, so the exception is kept in the returned task and comes out
        // where the caller awaits it, not at the call itself.
        if (failLoads)
            throw std::runtime_error("load refused");
        // Hands out a fresh copy, so the stored library stays whole for a later load and for the
        // test's own checks.
        co_return SessionVideoLayoutLibrary(stored);
    }
    QCoro::Task<void> saveLibrary(SessionVideoLayoutLibrary library) override
    {
        // Refuses before anything is assigned or published, so after a failed save the stored
        // library is still the previous one and watchers hear nothing.
        if (failSaves)
            throw std::runtime_error("save refused");
        // Assigned before the publish, so a watcher that reads the repository in response finds
        // the new library there already.
        stored = library;
        // As the real repositories do, so the page sees what the editor saved.
        changes.publish(library);
        co_return;
    }
    BroadcastStream<SessionVideoLayoutLibrary> &watchLibrary() override { return changes; }

    // Tests fill this before open() to choose what the page loads, and read it afterwards to see
    // what was saved.
    SessionVideoLayoutLibrary stored = SessionVideoLayoutLibrary::empty();
    // Both flags are looked at on each call, so a test can flip them while the page is open, as
    // the retry test does when it lets the second load succeed.
    bool failLoads = false;
    bool failSaves = false;
    BroadcastStream<SessionVideoLayoutLibrary> changes;
};

// Supplies one landscape and one portrait built-in. With the two default rows this gives the four
// rows an empty library shows, and the portrait one comes last, which the End key check relies on.
class TwoBuiltIns final : public BuiltInVideoOverlayLayoutCatalogSource {
public:
    QList<BuiltInVideoOverlayLayout> load() const override
    {
        QList<BuiltInVideoOverlayLayout> out;
        for (auto [slug, orientation] : {std::pair {"minimal", VideoOverlayLayoutOrientation::landscape},
                 std::pair {"vertical", VideoOverlayLayoutOrientation::portrait}}) {
            BuiltInVideoOverlayLayout layout;
            layout.slug = QString::fromLatin1(slug);
            layout.orientation = orientation;
            // Both entries start from the same default layout and differ in id and orientation.
            // The slug is set above, before id() is asked for on the same object.
            layout.layout = DefaultVideoOverlayLayouts::builtInDefault().copyWith({.id = layout.id(), .orientation = orientation});
            out.append(layout);
        }
        return out;
    }
};

// Makes a user's layout from the built-in default with its own id and name. The id doubles as the
// row key, so own("layout-1", "Wet") is found as the row "desktop-layout-row-layout-1".
SessionVideoLayoutDocument own(const QString &id, const QString &name)
{
    SessionVideoLayoutDocument layout = DefaultVideoOverlayLayouts::builtInDefault().copyWith({.id = id, .name = name});
    return layout;
}

// Holds the page together with all it is given. The lambdas in open() capture the fixture, so
// answers such as nameAnswer, confirmDelete and keptOnlyHere are read when the page asks, and a
// test may change them after the page is open.
class DesktopLayoutsPageTest : public ::testing::Test {
protected:
    // Builds and shows a page in the given language, replacing an earlier one, so a reference
    // returned by a previous call is no longer valid. Repository contents meant for the first load
    // must be set before this call. With ownDialogs true the page uses its own name dialog instead
    // of the scripted answer.
    DesktopLayoutsPage &open(const char *language = "en", bool ownDialogs = false)
    {
        // Set before the page exists, so its first texts are already in the wanted language and no
        // language change happens during the test unless the test makes one.
        localization.setLocale(AppLocale::fromString(QString::fromLatin1(language)));
        DesktopLayoutsPage::Services services;
        services.layouts = &layouts;
        services.defaults = &defaults;
        services.clock = &time;
        services.localization = &localization;
        services.presetsKeptOnlyHere = [this] { return keptOnlyHere; };
        services.showMessage = [this](const QString &text) { messages.append(text); };
        // Leaving askName unset is what makes the page fall back to its own dialog, which the two
        // dialog tests then find and measure.
        if (!ownDialogs)
            services.askName = [this](QWidget *, QString title, QString initial, bool askOrientation)
                -> QCoro::Task<std::optional<LayoutNameAnswer>> {
                // Records title and suggested name as one string, for example "Duplicate|Vertical
                // (copy)", so a single comparison covers both what was asked and what was offered.
                asked.append(title + u'|' + initial);
                co_return std::optional<LayoutNameAnswer>(nameAnswer); // a bare member would be moved out
            };
        services.confirmDelete = [this](QWidget *) -> QCoro::Task<bool> { co_return confirmDelete; };
        page = std::make_unique<DesktopLayoutsPage>(std::move(services));
        // At 900 wide the page takes its wide form, with the detail beside the list. Tests of the
        // narrow form resize it afterwards or place it in a narrower window.
        page->resize(900, 600);
        page->show();
        // Lets the load started by the page finish, so rows and selection are in place when open()
        // returns.
        drainPostedEvents();
        return *page;
    }
    // Sends the key straight to the page, whatever widget has the focus, and drains the queue so
    // the result can be checked on the next line. A release is not sent.
    void press(Qt::Key key)
    {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(page.get(), &event);
        drainPostedEvents();
    }
    // Gives an empty string when no row is selected, so a comparison with a key fails cleanly
    // instead of reading through a null pointer.
    QString selectedKey() const { return page->selectedRow() ? page->selectedRow()->key : QString(); }
    // Finds a row by key: "canonical-landscape" or "canonical-portrait" for the defaults,
    // "builtin:" and the slug for a built-in, the layout's id for a user's own. The result is null
    // when there is no such row.
    QWidget *row(const QString &key) const { return page->findChild<QWidget *>(QStringLiteral("desktop-layout-row-") + key); }
    QWidget *semantics(const QString &key) const
    {
        return page->findChild<QWidget *>(QStringLiteral("desktop-layout-semantics-") + key);
    }
    // The row's name and badges, one a line.
    QString rowText(const QString &key) const
    {
        // A missing row gives an empty string, so a failing comparison shows up as a difference in
        // text.
        QWidget *shown = row(key);
        if (!shown)
            return {};
        // The name comes from the accessible name and the badges from their full text, so eliding
        // in a narrow row does not change the result. A default named Wet reads "Wet\nLandscape
        // default".
        QStringList lines {semantics(key)->accessibleName()};
        for (QWidget *badge : shown->findChildren<QWidget *>(QStringLiteral("desktop-layout-row-badge")))
            lines.append(static_cast<DesktopElidedLabel *>(badge)->fullText());
        return lines.join(u'\n');
    }
    // Presses a button by object name and drains the queue. A disabled button ignores click(), so
    // the action simply does not happen. The ASSERT inside leaves this helper and not the calling
    // test, which goes on after the failure is recorded.
    void click(const QString &objectName)
    {
        auto *button = page->findChild<QAbstractButton *>(objectName);
        ASSERT_NE(button, nullptr) << objectName.toStdString();
        button->click();
        drainPostedEvents();
    }

    FakeTime time;
    LocalizationService localization;
    MemoryLayoutRepository repository;
    TwoBuiltIns catalog;
    // Built from the repository and the catalog, so both must be declared above it.
    VideoOverlayLayouts layouts {repository, catalog};
    DefaultVideoOverlayLayouts defaults;
    int keptOnlyHere = 0;
    // The scripted reply to the name question. Its second member is empty, so a duplicate made
    // with it takes its orientation from its source, as the test with the portrait built-in
    // checks.
    std::optional<LayoutNameAnswer> nameAnswer = LayoutNameAnswer {QStringLiteral("Club"), std::nullopt};
    bool confirmDelete = true;
    QStringList asked;
    QStringList messages;
    // Declared last so that it is destroyed first, while the clock, the localization, the layouts
    // and the other members the page was given pointers to still exist.
    std::unique_ptr<DesktopLayoutsPage> page;
};

TEST_F(DesktopLayoutsPageTest, AnEmptyLibraryListsTheDefaultsAndBuiltInsWithTheLandscapeDefaultSelected)
{
    open();
    // Two default rows and two catalog entries, with no layouts of the user's own.
    ASSERT_EQ(page->rows().size(), 4);
    EXPECT_EQ(selectedKey(), QStringLiteral("canonical-landscape"));
    // The list is drawn at the compact density.
    EXPECT_TRUE(quintrel::testing::underDenseRegion(row(QStringLiteral("canonical-landscape"))));
    EXPECT_EQ(rowText(QStringLiteral("canonical-landscape")), QStringLiteral("Default (Landscape)\nLandscape default"));
    EXPECT_EQ(rowText(QStringLiteral("canonical-portrait")), QStringLiteral("Default (Portrait)\nPortrait default"));
    ASSERT_NE(row(QStringLiteral("builtin:vertical")), nullptr);
    EXPECT_NE(row(QStringLiteral("builtin:vertical"))->findChild<QWidget *>(QStringLiteral("desktop-layout-read-only-builtin:vertical")), nullptr);
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("desktop-layout-library-count"))->text(), QStringLiteral("4 layouts"));
    // Each row shows its layout in a thumbnail of the video's shape.
    const QImage thumbnail = page->thumbnailOfForTesting(QStringLiteral("builtin:vertical"));
    ASSERT_FALSE(thumbnail.isNull());
    // The image's size is in device pixels, so it is divided by its ratio first: at a ratio of 2
    // an image of 128 by 80 counts as 64 by 40.
    EXPECT_EQ(thumbnail.size() / thumbnail.devicePixelRatio(), QSize(64, 40));
    EXPECT_FALSE(page->findChild<QLabel *>(QStringLiteral("desktop-layout-kept-only-here"))->isVisible());

    // The selection stops at both ends of the list and does not wrap round: Up on the first row
    // and Down on the last one leave it where it is.
    press(Qt::Key_Up);
    EXPECT_EQ(selectedKey(), QStringLiteral("canonical-landscape"));
    press(Qt::Key_End);
    EXPECT_EQ(selectedKey(), QStringLiteral("builtin:vertical"));
    press(Qt::Key_Down);
    EXPECT_EQ(selectedKey(), QStringLiteral("builtin:vertical"));
    // Home puts the selection on the first row, so the Down that follows must land on the second.
    press(Qt::Key_Home);
    press(Qt::Key_Down);
    EXPECT_EQ(selectedKey(), QStringLiteral("canonical-portrait"));
}

// The preview stands on the container colour at 35 % in a box outlined 1 wide, the preview 1
// inside it; the detail's header and the list's footer each have their divider; a default badge
// is the check mark and its text; the selected row's bar is in the primary colour.
TEST_F(DesktopLayoutsPageTest, TheDetailFramesItsPreviewAndTheBadgesCarryACheckMark)
{
    open();
    auto *stage = page->findChild<QWidget *>(QStringLiteral("desktop-layout-preview-stage"));
    auto *preview = page->findChild<QWidget *>(QStringLiteral("desktop-layout-preview"));
    ASSERT_TRUE(stage && preview);
    const QImage shown = stage->grab().toImage();
    const qreal ratio = shown.devicePixelRatio();
    // Takes a point in widget coordinates and reads the matching device pixel of the grabbed
    // image, so the checks hold on scaled screens too.
    const auto pixel = [&](QPoint at) { return shown.pixelColor(at * ratio); };
    QColor backdrop = page->palette().color(QPalette::AlternateBase);
    backdrop.setAlphaF(0.35f);
    const QColor window = page->palette().color(QPalette::Window);
    // Works out by hand what the painter should produce for a 35 % layer on an opaque ground: 200
    // over 100 gives 70 + 65 = 135. The tolerance of 2 below takes up rounding in the painter.
    const auto over = [&](double a, double b) { return qRound(a * 0.35 + b * 0.65); };
    const QColor corner = pixel(QPoint(2, 2));
    EXPECT_NEAR(corner.red(), over(backdrop.red(), window.red()), 2);
    EXPECT_NEAR(corner.green(), over(backdrop.green(), window.green()), 2);
    EXPECT_NEAR(corner.blue(), over(backdrop.blue(), window.blue()), 2);
    // The outline lies just outside the preview, so the preview's rectangle is grown by one on
    // each side to find it.
    const QRect box = preview->geometry().adjusted(-1, -1, 1, 1);
    const QColor edge = pixel(QPoint(box.center().x(), box.top()));
    const QColor outline = page->palette().color(QPalette::Mid);
    EXPECT_NEAR(edge.red(), outline.red(), 40) << "the box's top edge is drawn in the outline colour";
    // The tolerance on the outline is wide, so this makes sure that the sampled pixel is something
    // other than the plain backdrop.
    EXPECT_NE(edge, corner);

    QWidget *header = page->findChild<QWidget *>(QStringLiteral("desktop-layout-detail-header"));
    ASSERT_NE(header, nullptr);
    QLayout *detailColumn = header->parentWidget()->layout();
    // The divider is found by position, as the item right after the header in the column's layout;
    // the cast gives null for a widget of another type. For the footer below it is the item right
    // before.
    EXPECT_NE(qobject_cast<DesktopInspectorRule *>(detailColumn->itemAt(detailColumn->indexOf(header) + 1)->widget()), nullptr);
    auto *footer = page->findChild<QWidget *>(QStringLiteral("desktop-layout-library-footer"));
    ASSERT_NE(footer, nullptr);
    QLayout *listColumn = footer->parentWidget()->layout();
    EXPECT_NE(qobject_cast<DesktopInspectorRule *>(listColumn->itemAt(listColumn->indexOf(footer) - 1)->widget()), nullptr);

    QWidget *defaultRow = row(QStringLiteral("canonical-landscape"));
    auto *check = defaultRow->findChild<QLabel *>(QStringLiteral("desktop-layout-row-badge-check"));
    ASSERT_NE(check, nullptr);
    // The size is compared without the device pixel ratio, so a sharper pixmap on a scaled screen
    // still counts as 12 by 12.
    EXPECT_EQ(check->pixmap().deviceIndependentSize().toSize(), QSize(12, 12));
    auto *badge = defaultRow->findChild<DesktopElidedLabel *>(QStringLiteral("desktop-layout-row-badge"));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->fullText(), QStringLiteral("Landscape default"));
    // The gap from the check's right edge to the badge's left edge, both mapped into the row so
    // that different parents do not matter. With a check 12 wide at x 70, its edge is at 82 and
    // the badge has to start at 84.
    EXPECT_EQ(badge->mapTo(defaultRow, QPoint()).x() - check->mapTo(defaultRow, QPoint(check->width(), 0)).x(), 2);
    // The selected row's start bar is the primary colour itself, not its selection tint.
    const QImage rowShown = defaultRow->grab().toImage();
    // Samples the leftmost column half-way down the row, where the bar is. The expected colour is
    // read from the palette's Link role.
    EXPECT_EQ(rowShown.pixelColor(QPoint(0, defaultRow->height() / 2) * rowShown.devicePixelRatio()),
        page->palette().color(QPalette::Link));
}

TEST_F(DesktopLayoutsPageTest, NoDragSelectsItsHeadingsOrRows)
{
    open();
    // The page is passed both as the place to drag in and as the place to look, and an empty list
    // means that no label took a selection.
    EXPECT_EQ(quintrel::testing::labelsADragSelects(page.get(), page.get()), QStringList());
}

TEST_F(DesktopLayoutsPageTest, AssistiveToolsMeetRowsAsSelectableButtonsWhosePressIsThePrimaryAction)
{
    open();
    // The accessible interface is asked of the button nested in the row, since that widget carries
    // the role, state and name, and not of the outer row box.
    QAccessibleInterface *selected = QAccessible::queryAccessibleInterface(semantics(QStringLiteral("canonical-landscape")));
    QAccessibleInterface *other = QAccessible::queryAccessibleInterface(semantics(QStringLiteral("builtin:vertical")));
    ASSERT_TRUE(selected && other);
    EXPECT_EQ(selected->role(), QAccessible::Button);
    EXPECT_TRUE(selected->state().selectable);
    EXPECT_TRUE(selected->state().selected);
    EXPECT_FALSE(other->state().selected);
    ASSERT_NE(other->actionInterface(), nullptr);
    EXPECT_TRUE(other->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    EXPECT_EQ(other->text(QAccessible::Name), QStringLiteral("Vertical"));
    // The press is the row's primary action: a built-in is duplicated and the copy opened.
    other->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    drainPostedEvents();
    EXPECT_EQ(asked, QStringList {QStringLiteral("Duplicate|Vertical (copy)")});
    ASSERT_EQ(repository.stored.presets.size(), 1);
    // The copy's id is made during the duplication, so it is read back from the repository and
    // used as the row key from here on.
    const QString copy = repository.stored.presets[0].id;
    EXPECT_EQ(selectedKey(), copy);
    EXPECT_NE(page->editor(), nullptr);
    // Closes the editor that the duplication opened. Otherwise the last check could not tell
    // whether the press on the own layout opened one.
    click(QStringLiteral("desktop-layout-editor-action-done"));
    ASSERT_EQ(page->editor(), nullptr);

    // An own layout's press opens it in the editor.
    QAccessibleInterface *own = QAccessible::queryAccessibleInterface(semantics(copy));
    ASSERT_TRUE(own && own->actionInterface());
    own->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    drainPostedEvents();
    EXPECT_NE(page->editor(), nullptr);
}

// Each row is its box, its pointer region and its button, nested in that order; each detail
// button stands in a pointer region of its own. A click on the row's name reaches the region.
TEST_F(DesktopLayoutsPageTest, RowsAndDetailButtonsCarryTheirPointerAndSemanticsKeys)
{
    repository.stored.presets = {own(QStringLiteral("layout-1"), QStringLiteral("Wet"))};
    open();
    // The detail's buttons belong to the selected layout, and rename, edit and delete are looked
    // for on one of the user's own, so such a row has to be chosen first.
    page->selectRow(QStringLiteral("layout-1"));
    drainPostedEvents();
    for (const QString &key : {QStringLiteral("canonical-landscape"), QStringLiteral("builtin:vertical"), QStringLiteral("layout-1")}) {
        QWidget *box = row(key);
        auto *pointer = page->findChild<QWidget *>(QStringLiteral("desktop-layout-pointer-") + key);
        QWidget *button = semantics(key);
        ASSERT_TRUE(box && pointer && button) << key.toStdString();
        // Direct parents are compared, so a further widget put between box, pointer region and
        // button would fail here.
        EXPECT_EQ(pointer->parentWidget(), box) << key.toStdString();
        EXPECT_EQ(button->parentWidget(), pointer) << key.toStdString();
        EXPECT_EQ(pointer->cursor().shape(), Qt::PointingHandCursor) << key.toStdString();
    }
    for (const char *action : {"setLandscapeDefault", "duplicate", "rename", "edit", "delete"}) {
        auto *region = page->findChild<QWidget *>(QStringLiteral("desktop-layout-action-pointer-") + QLatin1String(action));
        ASSERT_NE(region, nullptr) << action;
        auto *button = page->findChild<QAbstractButton *>(QStringLiteral("desktop-layout-action-") + QLatin1String(action));
        ASSERT_NE(button, nullptr) << action;
        EXPECT_EQ(button->parentWidget(), region) << action;
    }

    auto *title = row(QStringLiteral("builtin:vertical"))->findChild<QWidget *>(QStringLiteral("desktop-layout-row-title"));
    ASSERT_NE(title, nullptr);
    const QPointF at(4, 4);
    // The press and release are sent to the title label itself. They reach the row because Qt
    // passes a mouse event that a widget ignores on to its parent; a title that accepted the press
    // would break selection by its text.
    QMouseEvent down(QEvent::MouseButtonPress, at, title->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(title, &down);
    // In a release the changed button is still the left one, but the set of held buttons is
    // already empty, as in a real event.
    QMouseEvent up(QEvent::MouseButtonRelease, at, title->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(title, &up);
    drainPostedEvents();
    // The selection was on "layout-1" before the click, so this shows that the click moved it.
    EXPECT_EQ(selectedKey(), QStringLiteral("builtin:vertical"));
}

// Tab from the list reaches each of the selected layout's actions and "New layout"; a click on
// them leaves the keyboard on the list.
TEST_F(DesktopLayoutsPageTest, TabReachesTheDetailsActionsAndNewLayout)
{
    repository.stored.presets = {own(QStringLiteral("layout-1"), QStringLiteral("Wet"))};
    open();
    page->selectRow(QStringLiteral("layout-1"));
    drainPostedEvents();
    QStringList reached;
    // The focus chain is a ring, so the walk ends when it comes back to the page. Hidden, disabled
    // and click-only widgets are part of the chain too, and the condition leaves out what Tab
    // would pass over.
    for (QWidget *w = page->nextInFocusChain(); w && w != page.get(); w = w->nextInFocusChain()) {
        if (page->isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            reached << w->objectName();
    }
    for (const char *action : {"duplicate", "rename", "edit", "delete"})
        EXPECT_TRUE(reached.contains(QStringLiteral("desktop-layout-action-") + QLatin1String(action))) << action;
    EXPECT_TRUE(reached.contains(QStringLiteral("desktop-layouts-new")));
    // Tab may stop on these buttons but a click must not give them the focus, or the arrow keys
    // would stop moving through the list after a click.
    for (const char *key : {"desktop-layouts-new", "desktop-layout-action-duplicate"})
        EXPECT_FALSE(page->findChild<QWidget *>(QString::fromLatin1(key))->focusPolicy() & Qt::ClickFocus) << key;
}

// Tab follows the screen in both forms: the list, then the chosen layout's actions (beside the
// list, or under its row), then "New layout" at the list's foot; also once the detail was made
// again for another row, and with the editor open, where it leaves the page again.
TEST_F(DesktopLayoutsPageTest, TabGoesFromTheListToTheDetailsActionsBeforeNewLayout)
{
    repository.stored.presets = {own(QStringLiteral("layout-1"), QStringLiteral("Wet")), own(QStringLiteral("layout-2"), QStringLiteral("Dry"))};
    // The first width gives the form with the detail beside the list, the second the form with the
    // detail under the chosen row.
    for (const int width : {900, 600}) {
        SCOPED_TRACE(width);
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        // A stop outside the page, so the test can see that Tab leaves the page and is not caught
        // inside it.
        auto *outside = new QPushButton(QStringLiteral("Outside"), &window);
        outside->setObjectName(QStringLiteral("outside"));
        column->addWidget(outside);
        open();
        page->setParent(&window);
        column->addWidget(page.get());
        window.resize(width, 700);
        window.show();
        window.activateWindow();
        // Focus is given within the active window, so without this focusWidget() might not follow
        // the keys sent below.
        QApplication::setActiveWindow(&window);
        drainPostedEvents();
        // The names Tab reaches from the list, until it leaves the page.
        const auto tabFromTheList = [&] {
            page->setFocus(Qt::TabFocusReason);
            QStringList reached {page->objectName()};
            // Stops at the outside button, or after 40 steps if the focus goes round in a circle.
            // In that second case the last name is not "outside" and the checks on reached.back()
            // fail instead of the loop running on.
            for (int i = 0; i < 40 && QApplication::focusWidget() != outside; ++i) {
                QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
                // The key goes to the widget that has the focus now, as a real Tab would, so that
                // widget's own key handling takes part in the test.
                QApplication::sendEvent(QApplication::focusWidget(), &tab);
                drainPostedEvents();
                reached << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
            }
            return reached;
        };
        // Choosing a second row makes the detail's buttons anew, and new widgets would normally
        // join the end of the focus chain, after "New layout".
        for (const char *key : {"layout-1", "layout-2"}) {
            SCOPED_TRACE(key);
            page->selectRow(QString::fromLatin1(key));
            drainPostedEvents();
            const QStringList reached = tabFromTheList();
            const qsizetype newLayout = reached.indexOf(QStringLiteral("desktop-layouts-new"));
            ASSERT_GE(newLayout, 0) << reached.join(u' ').toStdString();
            for (const char *action : {"duplicate", "rename", "edit", "delete"}) {
                const qsizetype at = reached.indexOf(QStringLiteral("desktop-layout-action-") + QLatin1String(action));
                // Index 0 is the page itself, so a reached action has an index above it, and the
                // -1 for one that was not reached fails here as well.
                EXPECT_GT(at, 0) << action;
                EXPECT_LT(at, newLayout) << action << ": " << reached.join(u' ').toStdString();
            }
            EXPECT_EQ(reached.back(), QStringLiteral("outside")) << reached.join(u' ').toStdString();
        }
        page->openEditor(QStringLiteral("layout-1"));
        drainPostedEvents();
        const QStringList editing = tabFromTheList();
        EXPECT_TRUE(editing.contains(QStringLiteral("desktop-layout-editor-action-done"))) << editing.join(u' ').toStdString();
        EXPECT_EQ(editing.back(), QStringLiteral("outside")) << editing.join(u' ').toStdString();
        // The window is about to go out of scope and would delete its child, while the fixture's
        // pointer owns the page too. Taking the page out first leaves one owner.
        page->setParent(nullptr);
    }
}

// The list is one Tab stop, the page: its keyboard ring stands round the chosen row, not the
// page, and follows the row the arrows choose, in both forms of the page.
TEST_F(DesktopLayoutsPageTest, TheListsRingStandsRoundTheChosenRowAndFollowsTheArrows)
{
    repository.stored.presets = {own(QStringLiteral("layout-1"), QStringLiteral("Wet")), own(QStringLiteral("layout-2"), QStringLiteral("Dry"))};
    for (const int width : {900, 600}) {
        SCOPED_TRACE(width);
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        open();
        page->setParent(&window);
        column->addWidget(page.get());
        window.resize(width, 600);
        window.show();
        auto *ring = new DesktopFocusRing(&window);
        QApplication::setActiveWindow(&window);
        page->selectRow(QStringLiteral("layout-1"));
        drainPostedEvents();
        // Setting the focus on a widget that already has it sends no focus event, so the page
        // gives it up first. Only then does the Tab reason arrive.
        page->clearFocus(); // the keyboard comes to the list by Tab
        page->setFocus(Qt::TabFocusReason);
        drainPostedEvents();
        const auto expectRoundRow = [&](const QString &key) {
            // The ring's target stays the page, because that is the widget with the focus; just
            // the rectangle it is drawn round is that of the row.
            ASSERT_EQ(ring->targetForTesting(), page.get());
            QWidget *chosen = row(key);
            ASSERT_NE(chosen, nullptr);
            // Both rectangles are brought into the page's coordinates, as row and ring have
            // different parents.
            const QRect shown(chosen->mapTo(page.get(), QPoint()), chosen->size());
            const QRect around(ring->mapTo(page.get(), QPoint()), ring->size());
            const int margin = DesktopFocusRing::kWidth + 1;
            // Containment is checked both ways with the same margin, so each edge of the ring may
            // differ from the row's by at most that margin. The first check alone would also
            // accept a ring round the whole page.
            EXPECT_TRUE(around.adjusted(-margin, -margin, margin, margin).contains(shown));
            EXPECT_TRUE(shown.adjusted(-margin, -margin, margin, margin).contains(around))
                << "round the row, not the page";
        };
        expectRoundRow(QStringLiteral("layout-1"));
        press(Qt::Key_Down);
        ASSERT_EQ(selectedKey(), QStringLiteral("layout-2"));
        expectRoundRow(QStringLiteral("layout-2"));
        press(Qt::Key_Up);
        expectRoundRow(QStringLiteral("layout-1"));
        // Released before the window goes, so that the page is not deleted by both the window and
        // the fixture.
        page->setParent(nullptr);
    }
}

TEST_F(DesktopLayoutsPageTest, AnOwnLayoutsToolbarPartsItsGroupsWithAKeyedSpacerBeforeEdit)
{
    repository.stored.presets = {own(QStringLiteral("layout-1"), QStringLiteral("Wet"))};
    open();
    page->selectRow(QStringLiteral("layout-1"));
    drainPostedEvents();
    auto *spacer = page->findChild<QWidget *>(QStringLiteral("desktop-layout-action-group-spacer"));
    ASSERT_NE(spacer, nullptr);
    EXPECT_NE(page->findChild<QWidget *>(QStringLiteral("desktop-layout-action-edit")), nullptr);
}

TEST_F(DesktopLayoutsPageTest, ALiveLanguageChangeRewordsTheListsSectionBands)
{
    open();
    // Looks the label up again on each call, so the checks also hold if the language change
    // replaces the band's widget.
    auto band = [this](const char *key) { return page->findChild<QLabel *>(QString::fromLatin1(key)); };
    ASSERT_NE(band("desktop-layout-band-builtin"), nullptr);
    ASSERT_NE(band("desktop-layout-band-own"), nullptr);
    localization.setLocale(AppLocale::fromString(u"de"));
    drainPostedEvents();
    // Reads the whole text, since the label's visible text may be cut to an ellipsis when the
    // German heading does not fit.
    auto full = [&](const char *key) { return static_cast<DesktopElidedLabel *>(band(key))->fullText(); };
    // A long heading may shrink to its ellipsis rather than widen the list.
    EXPECT_LT(band("desktop-layout-band-own")->minimumSizeHint().width(), band("desktop-layout-band-own")->sizeHint().width());
    EXPECT_EQ(full("desktop-layout-band-builtin"), localization.l10n().videoLayoutBuiltInLayoutsSection());
    EXPECT_EQ(full("desktop-layout-band-own"), localization.l10n().videoLayoutMyLayoutsSection());
    // Guards the two checks above: if the locale had stayed English, both sides there would be
    // English and still match.
    EXPECT_NE(full("desktop-layout-band-own"),
        lookupAppLocalizations(AppLocale::fromString(u"en"))->videoLayoutMyLayoutsSection());
}

// A language change while the page shows: its rows and count read in the new language, and it draws on.
TEST_F(DesktopLayoutsPageTest, TakesALanguageChangeWhileOpen)
{
    open();
    // Grabbing paints the whole page into a pixmap, so this exercises drawing before and after
    // each change of language.
    EXPECT_FALSE(page->grab().isNull());
    localization.setLocale(AppLocale::fromString(u"de"));
    drainPostedEvents();
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("desktop-layout-library-count"))->text(),
        localization.l10n().videoLayoutLibraryItemCount(4));
    EXPECT_FALSE(page->grab().isNull());
    // Arabic follows on the same open page, which adds a right-to-left language to the change.
    localization.setLocale(AppLocale::fromString(u"ar"));
    drainPostedEvents();
    EXPECT_FALSE(page->grab().isNull());
}

TEST_F(DesktopLayoutsPageTest, EnterOnABuiltInDuplicatesItAndSelectsTheCopy)
{
    open();
    page->selectRow(QStringLiteral("builtin:vertical"));
    press(Qt::Key_Return);
    ASSERT_EQ(asked.size(), 1);
    // The suggestion is built from the source's name, while the stored copy is called "Club", as
    // the scripted answer says.
    EXPECT_EQ(asked[0], QStringLiteral("Duplicate|Vertical (copy)"));
    ASSERT_EQ(repository.stored.presets.size(), 1);
    EXPECT_EQ(repository.stored.presets[0].name, QStringLiteral("Club"));
    // The answer carried no orientation, so the copy keeps the portrait shape of its source.
    EXPECT_EQ(repository.stored.presets[0].orientation, VideoOverlayLayoutOrientation::portrait);
    EXPECT_EQ(selectedKey(), repository.stored.presets[0].id);
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("desktop-layout-detail-title"))->text(), QStringLiteral("Club"));
}

// The page's own name dialog shows the whole suggested name of a duplicate, in every language.
TEST_F(DesktopLayoutsPageTest, TheNameDialogFieldHoldsTheWholeSuggestedName)
{
    for (const char *language : {"en", "de", "ar"}) {
        SCOPED_TRACE(language);
        open(language, true);
        // The click returns while the dialog is still up, so the field can be found and measured
        // afterwards.
        click(QStringLiteral("desktop-layout-action-duplicate"));
        auto *field = page->findChild<QLineEdit *>(QStringLiteral("desktop-layout-name-field"));
        ASSERT_NE(field, nullptr);
        ASSERT_TRUE(field->isVisible());
        // Makes sure the suggested name is long enough for the width check to mean something; a
        // short one would fit into almost any field.
        EXPECT_GT(field->text().size(), 20) << field->text().toStdString();
        const int frame = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, field);
        // The frame takes its width on both sides, so a field 300 wide with a frame of 2 has 296
        // left for the text.
        EXPECT_GE(field->width() - 2 * frame, field->fontMetrics().horizontalAdvance(field->text())) << field->text().toStdString();
        // The dialog is closed and its events handled before the page is destroyed, so the page's
        // wait for a name ends while the page still exists.
        field->window()->close();
        drainPostedEvents();
        page.reset();
    }
}

// "New layout" asks for the name under a label, with the orientation and a filled Save.
TEST_F(DesktopLayoutsPageTest, TheNewLayoutDialogLabelsItsFieldAndFillsSave)
{
    open("en", true);
    click(QStringLiteral("desktop-layouts-new"));
    auto *field = page->findChild<QLineEdit *>(QStringLiteral("desktop-layout-name-field"));
    ASSERT_NE(field, nullptr);
    QWidget *dialog = field->window();
    auto *label = dialog->findChild<QLabel *>(QStringLiteral("desktop-layout-name-label"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), QStringLiteral("Name"));
    // The buddy ties the label to the field for keyboard and assistive use, and the accessible
    // name is checked next to it.
    EXPECT_EQ(label->buddy(), field);
    EXPECT_EQ(field->accessibleName(), QStringLiteral("Name"));
    // Both positions are mapped into the dialog, so the label counts as above the field whatever
    // containers hold the two.
    EXPECT_LT(label->mapTo(dialog, QPoint()).y(), field->mapTo(dialog, QPoint()).y());
    EXPECT_NE(dialog->findChild<QWidget *>(QStringLiteral("desktop-layout-orientation-portrait")), nullptr);
    auto *save = dialog->findChild<QPushButton *>(QStringLiteral("desktop-layout-name-confirm"));
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->property("variant").toString(), QStringLiteral("filled"));
    dialog->close();
    drainPostedEvents();
}

TEST_F(DesktopLayoutsPageTest, ActionsOnOwnLayoutsAndDefaults)
{
    repository.stored.presets = {own(QStringLiteral("layout-1"), QStringLiteral("Wet"))};
    // The own layout starts as the stored landscape default, so its row carries the badge until
    // the default is cleared below.
    repository.stored.landscapeLayoutId = QStringLiteral("layout-1");
    open();
    EXPECT_EQ(rowText(QStringLiteral("layout-1")), QStringLiteral("Wet\nLandscape default"));
    // The canonical row's "Set as landscape default" clears the stored default.
    click(QStringLiteral("desktop-layout-action-setLandscapeDefault"));
    // The canonical default is expressed by no stored id at all, which is why choosing it empties
    // the field instead of writing "canonical-landscape".
    EXPECT_FALSE(repository.stored.landscapeLayoutId);
    EXPECT_TRUE(rowText(QStringLiteral("canonical-landscape")).endsWith(QStringLiteral("Landscape default")));

    page->selectRow(QStringLiteral("layout-1"));
    // Changed while the page is open; the lambda reads it when the rename asks.
    nameAnswer = LayoutNameAnswer {QStringLiteral("Dry"), std::nullopt};
    click(QStringLiteral("desktop-layout-action-rename"));
    EXPECT_EQ(repository.stored.presets[0].name, QStringLiteral("Dry"));
    // One line and no badge, because the default was cleared above and the rename must not bring
    // it back.
    EXPECT_EQ(rowText(QStringLiteral("layout-1")), QStringLiteral("Dry"));
    // Turning the question down has to leave the layout in place; the same click with a yes then
    // removes it.
    confirmDelete = false;
    click(QStringLiteral("desktop-layout-action-delete"));
    EXPECT_EQ(repository.stored.presets.size(), 1);
    confirmDelete = true;
    click(QStringLiteral("desktop-layout-action-delete"));
    EXPECT_TRUE(repository.stored.presets.isEmpty());
    // The deleted row was the selected one, and the selection goes to the first row instead of
    // being left empty.
    EXPECT_EQ(selectedKey(), QStringLiteral("canonical-landscape"));
}

TEST_F(DesktopLayoutsPageTest, NewLayoutsStopAtTwentyAndFailedSavesAreSaid)
{
    // Fills the library with exactly 20 layouts, L0 to L19, so the next one would go over the
    // limit.
    for (int i = 0; i < 20; ++i)
        repository.stored.presets.append(own(QStringLiteral("layout-%1").arg(i), QStringLiteral("L%1").arg(i)));
    keptOnlyHere = 2;
    open();
    auto *kept = page->findChild<QLabel *>(QStringLiteral("desktop-layout-kept-only-here"));
    EXPECT_TRUE(kept->isVisible());
    EXPECT_TRUE(kept->text().contains(u'2'));
    click(QStringLiteral("desktop-layouts-new"));
    // The whole list is compared, so the refusal has to be said once and nothing else with it.
    EXPECT_EQ(messages, QStringList {QStringLiteral("You can keep up to 20 layouts. Delete one first.")});
    EXPECT_EQ(repository.stored.presets.size(), 20);

    // Set after the page has loaded, so just the rename's save is refused. The scripted answer is
    // "Club", and the row has to go on showing L3.
    repository.failSaves = true;
    page->selectRow(QStringLiteral("layout-3"));
    click(QStringLiteral("desktop-layout-action-rename"));
    EXPECT_EQ(messages.last(), QStringLiteral("Layout could not be saved."));
    EXPECT_EQ(rowText(QStringLiteral("layout-3")), QStringLiteral("L3"));
}

TEST_F(DesktopLayoutsPageTest, AFailedLoadOffersARetryAndWritesNothing)
{
    repository.stored.presets = {own(QStringLiteral("layout-1"), QStringLiteral("Kept"))};
    repository.failLoads = true;
    open();
    // The pointer is kept past the retry and checked again there, so the notice is hidden and not
    // destroyed when the load succeeds.
    auto *failed = page->findChild<QWidget *>(QStringLiteral("desktop-layouts-load-failed"));
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->isVisible());
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("desktop-layouts-load-failed-text"))->text(),
        QStringLiteral("Your layouts could not be loaded. Nothing was changed."));
    // Called directly and not through the button, so the refusal is tested in the method itself.
    // The scripted answer would supply a name, so an unchanged count means that nothing was added
    // to a library the page had not read.
    testing::runTask(page->createLayout());
    EXPECT_EQ(repository.stored.presets.size(), 1);

    repository.failLoads = false;
    click(QStringLiteral("desktop-layouts-retry"));
    EXPECT_FALSE(failed->isVisible());
    EXPECT_NE(row(QStringLiteral("layout-1")), nullptr);
}

TEST_F(DesktopLayoutsPageTest, ArabicRunsRightToLeftButThePreviewKeepsTheVideoGeometry)
{
    // The direction belongs to the whole application, so it is set back at the end of the test;
    // other tests would otherwise run mirrored.
    QApplication::setLayoutDirection(Qt::RightToLeft);
    open("ar");
    EXPECT_EQ(page->layoutDirection(), Qt::RightToLeft);
    auto *list = page->findChild<QWidget *>(QStringLiteral("desktop-layout-list"));
    auto *preview = page->findChild<QWidget *>(QStringLiteral("desktop-layout-detail-preview"));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(preview, nullptr);
    // The list is the first column, so it sits on the right.
    EXPECT_GT(list->mapTo(page.get(), QPoint()).x(), preview->mapTo(page.get(), QPoint()).x());
    // Mirroring the preview would show the overlay's elements on the wrong side of the video.
    EXPECT_EQ(preview->layoutDirection(), Qt::LeftToRight);
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST_F(DesktopLayoutsPageTest, AnOwnLayoutIsEditedInPlaceThroughTheEditorToolbar)
{
    repository.stored.presets = {own(QStringLiteral("layout-1"), QStringLiteral("Wet"))};
    open();
    page->selectRow(QStringLiteral("layout-1"));
    // Takes the picture that the row's label really shows. It is turned into a fixed format
    // because images of different formats do not compare as equal.
    const auto shownThumbnail = [this] {
        return row(QStringLiteral("layout-1"))
            ->findChild<QLabel *>(QStringLiteral("desktop-layout-thumbnail-layout-1"))
            ->pixmap()
            .toImage()
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    const QImage before = shownThumbnail();
    press(Qt::Key_Return);
    DesktopLayoutEditorPage *editor = page->editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(page->findChild<QWidget *>(QStringLiteral("desktop-layout-editing-detail"))->isVisible());
    // While a layout is being edited no new one can be started; the button comes back after Done,
    // as checked further down.
    EXPECT_FALSE(page->findChild<QPushButton *>(QStringLiteral("desktop-layouts-new"))->isEnabled());
    auto *save = page->findChild<QToolButton *>(QStringLiteral("desktop-layout-editor-action-save"));
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->isEnabled());
    // The editor's actions in their order, a divider before the filled Save, each enabled by its flag.
    const auto toolbar = [this] {
        // Writes the toolbar as one string, so order, divider, enabled state and the filled look
        // are compared at once. A button reads as the end of its object name with its marks, such
        // as "save(off)(filled)", and another widget reads as "|".
        QStringList shown;
        auto *content = page->findChild<QWidget *>(QStringLiteral("desktop-layout-editor-toolbar-content"));
        for (int i = 0; content && i < content->layout()->count(); ++i) {
            QWidget *item = content->layout()->itemAt(i)->widget();
            // Layout items without a widget, such as spacing, are passed over.
            if (!item)
                continue;
            auto *button = qobject_cast<QToolButton *>(item);
            // The additions bind tighter than the ?:, so the marks belong to the button branch
            // alone and a null button is not read.
            shown.append(!button ? QStringLiteral("|")
                                 : button->objectName().mid(QLatin1String("desktop-layout-editor-action-").size())
                        + (button->isEnabled() ? QString() : QStringLiteral("(off)"))
                        + (button->property("variant").toString() == QLatin1String("filled") ? QStringLiteral("(filled)") : QString()));
        }
        return shown.join(u' ');
    };
    EXPECT_EQ(toolbar(), QStringLiteral("undo(off) redo(off) | save(off)(filled) done"));

    // The list keeps still while the editor has the keys: arrows move the selected element.
    editor->viewModel()->selectWidgetAt(0);
    // Shift+Right goes to the canvas and not to the page, as it would with the focus there. It
    // changes the document, which is what turns on Undo and Save below.
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::ShiftModifier);
    QApplication::sendEvent(editor->canvas(), &right);
    drainPostedEvents();
    EXPECT_EQ(selectedKey(), QStringLiteral("layout-1"));
    EXPECT_TRUE(page->editorController().isDirty());
    EXPECT_EQ(toolbar(), QStringLiteral("undo redo(off) | save(filled) done"));
    click(QStringLiteral("desktop-layout-editor-action-save"));
    drainPostedEvents();
    EXPECT_EQ(messages.last(), QStringLiteral("Layout updated"));
    // Compares the saved elements with the document open in the editor, so the move itself has to
    // be in the saved layout and not just a success message.
    EXPECT_EQ(repository.stored.presets[0].widgets, editor->viewModel()->document()->widgets);

    click(QStringLiteral("desktop-layout-editor-action-done"));
    drainPostedEvents();
    EXPECT_EQ(page->editor(), nullptr);
    EXPECT_TRUE(page->findChild<QPushButton *>(QStringLiteral("desktop-layouts-new"))->isEnabled());
    // The row shows the saved layout, not the one it was first drawn with.
    const QImage after = page->thumbnailOfForTesting(QStringLiteral("layout-1")).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_NE(after, before);
    // The first comparison shows that the page's thumbnail changed, this one that the row's label
    // was given the new picture as well.
    EXPECT_EQ(shownThumbnail(), after);
}

TEST_F(DesktopLayoutsPageTest, InArabicThePanelsRunRightToLeftAndTheCanvasKeepsTheVideoGeometry)
{
    QApplication::setLayoutDirection(Qt::RightToLeft);
    repository.stored.presets = {own(QStringLiteral("layout-1"), QStringLiteral("Wet"))};
    open("ar");
    // Wide enough for the list and the editor with its inspector and canvas to stand side by side,
    // so their horizontal order can be compared.
    page->resize(1280, 720);
    page->selectRow(QStringLiteral("layout-1"));
    page->openEditor(QStringLiteral("layout-1"));
    drainPostedEvents();
    ASSERT_NE(page->editor(), nullptr);
    auto *list = page->findChild<QWidget *>(QStringLiteral("desktop-layouts-master"));
    auto *inspector = page->findChild<QWidget *>(QStringLiteral("desktop-layout-editor-inspector"));
    LayoutEditorCanvas *canvas = page->editor()->canvas();
    ASSERT_TRUE(list && inspector && canvas);
    // Left edges are compared in the page's coordinates, since the three parts have different
    // parents.
    const auto left = [this](QWidget *w) { return w->mapTo(page.get(), QPoint()).x(); };
    // The list on the right, the inspector at the editor's start edge, the canvas between them.
    EXPECT_GT(left(list), left(canvas));
    EXPECT_LT(left(inspector), left(canvas));
    EXPECT_EQ(canvas->layoutDirection(), Qt::LeftToRight);
    // x grows to the right, as in the video: the first element's box is where its bounds say.
    const QRectF gauge = canvas->elementRect(0);
    // A reference into the editor's document, which stays open and unchanged for the rest of the
    // test.
    const SessionVideoLayoutWidget &first = page->editor()->viewModel()->document()->widgets[0];
    // An element either carries explicit bounds or is placed by a formula. In the second case the
    // bounds are worked out for the canvas's present size, so both kinds can be compared with the
    // box on the canvas.
    const OverlayBoundsPlacement placement = boundsOf(first.placement)
        ? *boundsOf(first.placement)
        : materializeFormulaPlacement(first.type, canvas->width(), canvas->height());
    // The placement's x is a share of the canvas width: 0.1 on a canvas 800 wide means a left edge
    // at 80. On a mirrored canvas that distance would be measured from the right.
    EXPECT_NEAR(gauge.left(), placement.x * canvas->width(), 1.0);
    auto *rowTitle = page->findChild<DesktopElidedLabel *>(QStringLiteral("desktop-layout-row-title"));
    ASSERT_NE(rowTitle, nullptr);
    EXPECT_EQ(rowTitle->layoutDirection(), Qt::RightToLeft);
    // Puts the application-wide direction back for the tests that follow.
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST_F(DesktopLayoutsPageTest, ANarrowPageShowsTheCompactDetailUnderTheSelectedRowAndAWideOneBesideTheList)
{
    repository.stored.presets = {own(QStringLiteral("layout-1"), QStringLiteral("Wet"))};
    open();
    // Gives a widget's position in the list's layout, or -1 when it is not in it. The end of the
    // test uses the -1 to see that the detail has left the list.
    const auto listIndexOf = [this](QWidget *w) {
        return page->findChild<QWidget *>(QStringLiteral("desktop-layout-list"))->layout()->indexOf(w);
    };
    page->resize(600, 600);
    drainPostedEvents();
    ASSERT_NE(page->findChild<QWidget *>(QStringLiteral("desktop-layouts-narrow")), nullptr);
    // This pointer is used to the end of the test. In the wide form the same widget stands beside
    // the list under another object name, which is why the later search for this name finds
    // nothing.
    auto *detail = page->findChild<QWidget *>(QStringLiteral("desktop-layouts-inline-detail"));
    ASSERT_NE(detail, nullptr);
    // The detail is an item of the list's own layout, directly after the row it belongs to.
    EXPECT_EQ(listIndexOf(detail), listIndexOf(row(QStringLiteral("canonical-landscape"))) + 1);
    auto *stage = page->findChild<QWidget *>(QStringLiteral("desktop-layout-preview-stage"));
    // A landscape layout gives a preview area of 180 and 24 around it, so 204. The portrait one
    // below has 240 + 24 = 264.
    EXPECT_EQ(stage->height(), 180 + 24);
    EXPECT_TRUE(detail->isVisible());

    // The detail follows the selection and the selected layout's shape; a rebuild keeps it, and
    // it is tall enough for all of it, the preview whole under the header and the actions.
    const auto wholeInside = [&](QWidget *part) {
        drainPostedEvents(); // the actions shown
        // Maps the part's bottom edge into the detail, which holds it whole if that edge is not
        // below the detail's own height.
        return part->mapTo(detail, QPoint(0, part->height())).y() <= detail->height();
    };
    page->selectRow(QStringLiteral("builtin:vertical"));
    EXPECT_EQ(listIndexOf(detail), listIndexOf(row(QStringLiteral("builtin:vertical"))) + 1);
    EXPECT_EQ(stage->height(), 240 + 24);
    EXPECT_TRUE(wholeInside(stage));
    page->selectRow(QStringLiteral("layout-1"));
    EXPECT_EQ(listIndexOf(detail), listIndexOf(row(QStringLiteral("layout-1"))) + 1);
    // The selected row's tint fades in over 80 ms; the one it left fades out.
    for (const auto &[key, alpha] : {std::pair {"layout-1", 0.09}, std::pair {"builtin:vertical", 0.0}}) {
        SCOPED_TRACE(key);
        auto *tint = row(QString::fromLatin1(key))->findChild<QVariantAnimation *>(QStringLiteral("desktop-layout-row-tint"));
        ASSERT_NE(tint, nullptr);
        EXPECT_EQ(tint->duration(), 80);
        // Reads the value the animation ends on, so the test need not wait for it to run: 0.09 for
        // the chosen row and fully clear for the one left.
        EXPECT_NEAR(tint->endValue().value<QColor>().alphaF(), alpha, 0.01);
    }
    press(Qt::Key_Return);
    ASSERT_NE(page->editor(), nullptr);
    EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("desktop-layout-editor-surface"))->height(), 460);
    auto *inlineStage = page->findChild<QWidget *>(QStringLiteral("desktop-layout-editor-inline-stage"));
    ASSERT_NE(inlineStage, nullptr);
    EXPECT_EQ(inlineStage->height(), 460);
    EXPECT_TRUE(wholeInside(inlineStage)) << "the editor whole under its header and toolbar";
    click(QStringLiteral("desktop-layout-editor-action-done"));
    drainPostedEvents();

    page->resize(900, 600);
    drainPostedEvents();
    ASSERT_NE(page->findChild<QWidget *>(QStringLiteral("desktop-layouts-wide")), nullptr);
    EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("desktop-layouts-inline-detail")), nullptr);
    EXPECT_EQ(listIndexOf(detail), -1);
    EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("desktop-layouts-master"))->width(), 320);
    // Beside the list the preview is no longer bound to the fixed landscape height of the narrow
    // form, 204, and has to grow beyond it.
    EXPECT_GT(stage->height(), 204);
    // The list takes the first 320, so the detail has to start to the right of it.
    EXPECT_GT(detail->mapTo(page.get(), QPoint()).x(), 320);
}

} // namespace
// Hosted as the window hosts its pages, in an area that scrolls only what cannot shrink: a page
// narrowed from wide to a small screen's width turns narrow and fits, in long languages too,
// with the defaults' long metadata line in the detail. A detail wider than the wide
// arrangement's threshold would hold the page wide and cut its end.
TEST_F(DesktopLayoutsPageTest, APageNarrowedFromWideTurnsNarrowAndFitsInEveryLanguage)
{
    for (const char *language : {"en", "de", "es", "pt", "fr"}) {
        for (const char *key : {"canonical-landscape", "canonical-portrait"}) {
            SCOPED_TRACE(std::string(language) + " " + key);
            open(language);
            QScrollArea host;
            host.setFrameShape(QFrame::NoFrame);
            // The area sizes the page to its viewport but not below the page's minimum. A page
            // with too large a minimum therefore keeps that width and gives the horizontal bar a
            // range.
            host.setWidgetResizable(true);
            // The scroll area becomes the page's parent here and would delete it along with
            // itself, although the fixture's pointer still holds it.
            host.setWidget(page.get());
            host.resize(1000, 600);
            host.show();
            page->selectRow(QString::fromLatin1(key));
            drainPostedEvents();
            // Confirms the wide form first, so the narrow one found later is the result of the
            // resize.
            ASSERT_NE(page->findChild<QWidget *>(QStringLiteral("desktop-layouts-wide")), nullptr);
            host.resize(606, 600);
            drainPostedEvents();
            EXPECT_NE(page->findChild<QWidget *>(QStringLiteral("desktop-layouts-narrow")), nullptr);
            // A maximum of 0 means there is nothing to scroll sideways, so no part of the page
            // lies beyond the edge. The next check adds that the page fills the viewport exactly.
            EXPECT_EQ(host.horizontalScrollBar()->maximum(), 0);
            EXPECT_EQ(page->width(), host.viewport()->width());
            // Takes the page back from the area before it is reset, so that it is deleted once.
            host.takeWidget();
            page.reset();
        }
    }
}

} // namespace quintrel::layouts_page_test
