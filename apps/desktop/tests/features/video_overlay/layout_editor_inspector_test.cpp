/*
 * Checks the number field, the inspector panel and the channel name dialog of the layout editor by
 * working their widgets as a user would and reading the model afterwards. The panel tests share a
 * fixture with a model of four elements and edit callbacks that count the steps which changed the
 * document. Their usual path is to select an element in the model, call settle() to bring the
 * panel up to date, find a control by its object name, work it, settle again and compare model and
 * panel. A control that does not apply to the selection is expected to be absent, so a null lookup
 * can be the result wanted.
 */
#include "apps/desktop/features/video_overlay/presentation/layout_editor_inspector.h"
#include "apps/desktop/widgets/desktop_elided_label.h"

#include "apps/desktop/tests/features/video_overlay/idle_layout_repository.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_core/features/video_overlay/presentation/video_layout_editor_view_model.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_ui/features/video_overlay/presentation/overlay_channel_name_dialog.h"

#include <QtGui/QFocusEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QSlider>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include <QtGui/QAccessible>
#include <QtGui/QPalette>

#include <gtest/gtest.h>

#include <functional>

namespace quintrel::layout_inspector_test {
namespace {

// Types into a field and lets focus leave it, as a user tabbing away does.
void typeAndLeave(LayoutEditorPercentField &field, const QString &text)
{
    // The focus events are sent by hand, so the field needs neither a window nor the real focus.
    // It takes its text on the focus-out, which is handled before sendEvent returns, so callers
    // can check the outcome right away.
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(&field, &in);
    field.setText(text);
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(&field, &out);
}

// Each case starts from 40. Text that is no number brings 40 back, numbers are held to 0 to 100
// and rounded to two decimals, so 12.345 gives 12.35. A typed " 40 " is trimmed and equals the
// current value, so nothing is reported and no needless edit would follow.
TEST(LayoutEditorPercentField, CommitsClampedNumbersOfTheLocaleOnlyWhenTheyDiffer)
{
    const struct {
        const char *locale;
        const char *typed;
        std::optional<double> reported; // none: no change reported
        const char *shown;
    } cases[] = {
        {"en", "abc", std::nullopt, "40"},
        {"en", "-5", 0.0, "0"},
        {"en", "250", 100.0, "100"},
        {"en", "12.345", 12.35, "12.35"},
        {"en", " 40 ", std::nullopt, "40"},
        {"de", "12,5", 12.5, "12,5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        std::optional<double> reported;
        LayoutEditorPercentField field(QStringLiteral("Horizontal position"), 40, [&](double v) { reported = v; });
        // The field is already filled when its locale changes, so it has to rewrite its text as
        // well as read by the new rules.
        field.setLocale(QLocale(QString::fromLatin1(c.locale)));
        typeAndLeave(field, QString::fromLatin1(c.typed));
        EXPECT_EQ(reported, c.reported);
        EXPECT_EQ(field.text(), QString::fromUtf8(c.shown));
    }
    // In and out again without typing reformats and reports nothing.
    bool reported = false;
    // Guards against an edit caused by mere tabbing through: the text "12,5" has to be read back
    // as the very value it was made from.
    LayoutEditorPercentField field(QStringLiteral("Width"), 12.5, [&](double) { reported = true; });
    field.setLocale(QLocale(QStringLiteral("de")));
    EXPECT_EQ(field.text(), QStringLiteral("12,5"));
    typeAndLeave(field, field.text());
    EXPECT_FALSE(reported);
}

// Every language takes a number in its own form (its digits and decimal sign) and in the plain
// form; text that is neither puts the value back and is reported.
TEST(LayoutEditorPercentField, TakesTheLanguagesOwnFormAndThePlainFormInEveryLanguage)
{
    // The plain form must win over the language's grouping rules: in German the point groups
    // digits, yet "21.5" has to give 21.5 and not 215. Grouped numbers such as "1,000.5" are
    // turned down in every language, English included.
    const struct {
        const char *typed; // empty: the language's own form of the value
        double value;
        std::optional<double> reported; // none: rejected
    } cases[] = {
        {"", 21.5, 21.5},
        {"", 7.25, 7.25},
        {"21.5", 0, 21.5},
        {"20", 0, 20.0},
        {"0.75", 0, 0.75},
        {"21.5.3", 0, std::nullopt},
        {"2x1", 0, std::nullopt},
        {"1,000.5", 0, std::nullopt},
    };
    for (const AppLocale &language : supportedAppLocales()) {
        const QLocale locale(language.toString());
        for (const auto &c : cases) {
            // Formatting with the field's own function tests the way there and back: 7.25 becomes
            // "7,25" in German and has to be read as 7.25 again.
            const QString typed = *c.typed ? QString::fromLatin1(c.typed) : LayoutEditorPercentField::format(c.value, locale);
            SCOPED_TRACE(language.toString().toStdString() + " " + typed.toStdString());
            std::optional<double> reported;
            LayoutEditorPercentField field(QStringLiteral("Width"), 40, [&](double v) { reported = v; });
            field.setLocale(locale);
            int rejected = 0, taken = 0;
            QObject::connect(&field, &LayoutEditorPercentField::numberRejected, [&] { ++rejected; });
            QObject::connect(&field, &LayoutEditorPercentField::numberTaken, [&] { ++taken; });
            typeAndLeave(field, typed);
            EXPECT_EQ(reported, c.reported);
            // Exactly one of the two signals is due for each text. The accepted numbers all differ
            // from the starting 40, so here a taken number is also a reported one.
            EXPECT_EQ(rejected, c.reported ? 0 : 1);
            EXPECT_EQ(taken, c.reported ? 1 : 0);
            // A taken number is shown in the language's form even if it was typed in the plain
            // one: "21.5" reads "21,5" afterwards in German. A rejected text gives way to the old
            // 40.
            EXPECT_EQ(field.text(), LayoutEditorPercentField::format(c.reported.value_or(40), locale));
        }
    }
}

// A field made inside a panel that has a language of its own shows and reads numbers in that
// language from the start, not in the program's default.
TEST(LayoutEditorPercentField, AFieldMadeInAPanelTakesThePanelsLanguage)
{
    QWidget panel;
    panel.setLocale(QLocale(QStringLiteral("de")));
    std::optional<double> reported;
    // No setLocale call follows: a child widget inherits its parent's locale, and the
    // constructor's first text must already use it. The panel owns the field and deletes it.
    auto *field = new LayoutEditorPercentField(QStringLiteral("Width"), 12.5, [&](double v) { reported = v; }, &panel);
    EXPECT_EQ(field->text(), QStringLiteral("12,5"));
    typeAndLeave(*field, QStringLiteral("7,25"));
    EXPECT_EQ(reported, 7.25);
}

// Index 0 is a hidden gauge with bounds, 1 the track and date element and 2 the intro title, both
// placed by formula. The layout has no watermark, so the model adds one as index 3. The inspector
// is declared after everything it works on and so is destroyed before it.
class LayoutEditorInspectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        localization.setLocale(AppLocale::fromString(u"en"));
        SessionVideoLayoutDocument layout(QStringLiteral("layout-1"));
        SessionVideoLayoutWidget hidden(OverlayWidgetType::speedGauge, OverlayBoundsPlacement {0.1, 0.1, 0.3, 0.3});
        hidden.visible = false;
        SessionVideoLayoutWidget intro(OverlayWidgetType::introTitle, OverlayFormulaPlacement {});
        intro.introTitleConfig.durationSeconds = 10;
        intro.introTitleConfig.timeMode = OverlayTrackTimeMode::liveClock;
        layout.widgets = {hidden, SessionVideoLayoutWidget(OverlayWidgetType::trackDate, OverlayFormulaPlacement {}), intro};
        model = VideoLayoutEditorViewModel::preset(layout, repository, time);
        LayoutEditorInspector::Edits edits;
        // Counts a step when the document differs afterwards, so a control that calls mutate
        // without effect leaves the count alone. Edits that come through begin, update and end are
        // applied but not counted.
        edits.mutate = [this](const std::function<void()> &change) {
            const auto before = model->document();
            change();
            if (model->document() != before)
                ++steps;
        };
        edits.begin = [] {};
        edits.update = [](const std::function<void()> &change) { change(); };
        edits.end = [] {};
        inspector = std::make_unique<LayoutEditorInspector>(model, localization, edits);
        inspector->resize(288, 900);
        inspector->show();
    }
    // Searches the whole tree below the panel and gives null when no child has both that name and
    // that type.
    template <typename T = QWidget>
    T *find(const QString &name) const
    {
        return inspector->findChild<T *>(name);
    }
    // Call this after each change of selection or model and before looking up controls. Posted
    // events go first, so that refresh() works on the state they leave behind.
    void settle()
    {
        drainPostedEvents();
        inspector->refresh();
    }

    FakeTime time;
    LocalizationService localization;
    testing::IdleLayoutRepository repository;
    std::shared_ptr<VideoLayoutEditorViewModel> model;
    std::unique_ptr<LayoutEditorInspector> inspector;
    int steps = 0;
};

TEST_F(LayoutEditorInspectorTest, NothingSelectedShowsTheLayersTheHintAndTheAddMenus)
{
    ASSERT_NE(find(QStringLiteral("desktop-layout-editor-layer-3")), nullptr) << "the watermark was added";
    EXPECT_EQ(find(QStringLiteral("desktop-layout-editor-geometry-x")), nullptr);
    QWidget *layer = find(QStringLiteral("desktop-layout-editor-layer-0"));
    QWidget *hint = find(QStringLiteral("desktop-layout-editor-nothing-selected"));
    QWidget *menu = find(QStringLiteral("desktop-layout-editor-add-widget-menu"));
    ASSERT_TRUE(layer && hint && menu);
    // The widgets may sit in different parents, so their own y values cannot be compared; mapping
    // them to the panel gives one common scale.
    const auto y = [this](QWidget *w) { return w->mapTo(inspector.get(), QPoint()).y(); };
    EXPECT_LT(y(layer), y(hint));
    EXPECT_LT(y(hint), y(menu));
    // Only one track and date element: the menu offers it no more.
    auto *trackDate = inspector->findChild<QAction *>(QStringLiteral("desktop-layout-editor-add-trackDate"));
    ASSERT_NE(trackDate, nullptr);
    EXPECT_FALSE(trackDate->isEnabled());
    EXPECT_EQ(trackDate->toolTip(), QStringLiteral("Already added"));
    // The ampersand is shown as itself, not taken as a mnemonic ("Track _date").
    EXPECT_EQ(trackDate->iconText(), QStringLiteral("Track & date"));

    // A layer's name may be cut only with an ellipsis; its row names it whole.
    auto *name = find<DesktopElidedLabel>(QStringLiteral("desktop-layout-editor-layer-name-1"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->fullText(), QStringLiteral("Track & date"));
    EXPECT_EQ(find(QStringLiteral("desktop-layout-editor-layer-1"))->toolTip(), QStringLiteral("Track & date"));
    // Maps the label's right end to the panel: a long name has to be shortened, not pushed out of
    // view.
    EXPECT_LE(name->mapTo(inspector.get(), QPoint(name->width(), 0)).x(), inspector->width());
}

// A language switch while the editor is open re-reads every text of the panel, not only after the next edit.
TEST_F(LayoutEditorInspectorTest, ALanguageSwitchShowsThePanelInTheNewLanguageAtOnce)
{
    model->selectWidgetAt(0);
    settle();
    const auto texts = [this] {
        QStringList all;
        for (const QLabel *label : inspector->findChildren<QLabel *>())
            all << label->text();
        for (const QAbstractButton *button : inspector->findChildren<QAbstractButton *>())
            all << button->text();
        return all;
    };
    const AppLocalizations &en = localization.l10n();
    // Copied before the switch, because l10n() answers in the new language afterwards. The
    // assertion below proves the text was there, without which its later absence would mean
    // nothing.
    const QString sendBackward = en.videoLayoutSendBackward();
    ASSERT_TRUE(texts().contains(sendBackward));
    localization.setLocale(AppLocale::fromString(u"de"));
    // Drains the events without calling settle(), whose refresh() would hide a panel that does not
    // react to the language change by itself.
    drainPostedEvents();
    const QStringList shown = texts();
    EXPECT_FALSE(shown.contains(sendBackward));
    EXPECT_TRUE(shown.contains(localization.l10n().videoLayoutSendBackward()));
}

// Under the program's look the stacking buttons show their whole texts at the panel's width, in every language.
TEST_F(LayoutEditorInspectorTest, TheStackingButtonsShowTheirWholeTexts)
{
    // The theme is applied to the whole application, which the other tests of the process share,
    // so the sheet and palette are kept here and put back at the end.
    const QString sheet = qApp->styleSheet();
    const QPalette palette = qApp->palette();
    applyDesktopTheme(*qApp);
    for (const char16_t *language : {u"en", u"de", u"ar"}) {
        SCOPED_TRACE(QString::fromUtf16(language).toStdString());
        localization.setLocale(AppLocale::fromString(language));
        model->selectWidgetAt(0);
        settle();
        // settle() ends with refresh(), so events are drained once more to let pending layout work
        // finish before widths are measured.
        drainPostedEvents();
        for (const char *name : {"desktop-layout-editor-send-backward", "desktop-layout-editor-bring-forward"}) {
            auto *button = find<QPushButton>(QString::fromLatin1(name));
            ASSERT_NE(button, nullptr) << name;
            // A button narrower than its size hint would cut its text; one that is wide enough but
            // runs past the panel's edge fails the next check instead.
            EXPECT_GE(button->width(), button->sizeHint().width()) << name;
            EXPECT_LE(button->mapTo(inspector.get(), QPoint(button->width(), 0)).x(), inspector->width()) << name;
        }
    }
    qApp->setStyleSheet(sheet);
    qApp->setPalette(palette);
}

// Both boxes are ticked while what they name is hidden; the visibility box keeps one text, the
// label box names what a click does.
TEST_F(LayoutEditorInspectorTest, TheHideBoxesAreTickedWhileWhatTheyNameIsHidden)
{
    model->addMetric(OverlayMetric::speed, QSizeF(1920, 1080)); // a readout: it has a label to hide
    // Adding a metric also selects it, which is how its index is learned.
    const int readout = *model->selectedIndex();
    struct Case {
        const char *key;
        const char *whileShown;
        const char *whileHidden;
        int index;
        // Points at the flag to follow, so one loop serves both boxes. The flag says "shown" while
        // the box says "hidden", hence the negations below.
        bool SessionVideoLayoutWidget::*hiddenWhenFalse;
    };
    const Case cases[] = {
        {"desktop-layout-editor-visible", "Hide widget", "Hide widget", 0, &SessionVideoLayoutWidget::visible},
        {"desktop-layout-editor-label", "Hide label", "Show label", readout, &SessionVideoLayoutWidget::showLabel},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        model->selectWidgetAt(c.index);
        settle();
        bool shown = model->document()->widgets[c.index].*c.hiddenWhenFalse;
        auto *box = find<QCheckBox>(QString::fromLatin1(c.key));
        // Three clicks cover both directions and one repeat. The gauge starts with visible false,
        // so its box begins ticked and the first click shows the element and clears the tick.
        for (int step = 0; step < 3; ++step) {
            SCOPED_TRACE(step);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), QString::fromLatin1(shown ? c.whileShown : c.whileHidden));
            EXPECT_EQ(box->isChecked(), !shown);
            box->click();
            settle();
            shown = !shown;
            EXPECT_EQ(model->document()->widgets[c.index].*c.hiddenWhenFalse, shown);
            // The box that was clicked is the one shown after the change.
            EXPECT_EQ(find<QCheckBox>(QString::fromLatin1(c.key)), box);
        }
    }
}

TEST_F(LayoutEditorInspectorTest, ASlidersSpokenValueIsThePercentShownBesideIt)
{
    model->selectWidgetAt(0);
    // The setter takes a whole background, so the current one is copied and changed to leave its
    // other settings as they were.
    OverlayWidgetBackground background = model->document()->widgets[0].background;
    background.visible = true;
    background.opacity = 0.74;
    model->setSelectedBackground(background);
    settle();
    auto *slider = find<QSlider>(QStringLiteral("desktop-layout-editor-background-opacity"));
    ASSERT_NE(slider, nullptr);
    // Qt keeps and owns this interface, so it is not deleted here, and the same one can be asked
    // again after the slider has moved.
    QAccessibleInterface *spoken = QAccessible::queryAccessibleInterface(slider);
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->role(), QAccessible::Slider);
    EXPECT_EQ(spoken->text(QAccessible::Name), localization.l10n().videoLayoutBackgroundOpacity());
    EXPECT_EQ(spoken->text(QAccessible::Value), QStringLiteral("74%"));
    // No settle() follows, so the spoken value and the label must keep up with the slider during a
    // drag, before any refresh of the panel.
    slider->setValue(slider->maximum() / 2); // as a drag moves it
    EXPECT_EQ(spoken->text(QAccessible::Value), QStringLiteral("50%"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("desktop-layout-editor-background-opacity-value"))->text(), QStringLiteral("50%"));
    // A tool that sets the value moves the slider as a drag would.
    ASSERT_NE(spoken->valueInterface(), nullptr);
    spoken->valueInterface()->setCurrentValue(slider->maximum());
    EXPECT_EQ(spoken->text(QAccessible::Value), QStringLiteral("100%"));
}

// The opacity beside the slider reads in the same digits and decimal sign as the geometry fields
// above it: Arabic-Indic in Arabic, a decimal comma in German.
TEST_F(LayoutEditorInspectorTest, TheOpacityReadsInTheFiguresOfTheGeometryFields)
{
    // The gauge's x of 0.1 is shown as 10 percent. The German case uses 0.745 so that a decimal
    // sign appears at all; in Arabic the percent sign changes along with the digits.
    const struct {
        const char *locale;
        double opacity;
        const char *shown;
        const char *geometry;
    } cases[] = {
        {"en", 0.74, "74%", "10"},
        {"de", 0.745, "74,5%", "10"},
        {"ar", 0.74, "٧٤٪؜", "١٠"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale);
        // The locale is set on the panel while the text language stays English, so the figures are
        // shown to follow the widget's locale.
        inspector->setLocale(QLocale(QString::fromLatin1(c.locale)));
        model->selectWidgetAt(0);
        OverlayWidgetBackground background = model->document()->widgets[0].background;
        background.visible = true;
        background.opacity = c.opacity;
        model->setSelectedBackground(background);
        settle();
        EXPECT_EQ(find<QLineEdit>(QStringLiteral("desktop-layout-editor-geometry-x"))->text(), QString::fromUtf8(c.geometry));
        EXPECT_EQ(find<QLabel>(QStringLiteral("desktop-layout-editor-background-opacity-value"))->text(), QString::fromUtf8(c.shown));
    }
}

// A number that is neither in the language's form nor in the plain one is put back with a word
// under the fields, in the panel's language; the next number taken clears it.
TEST_F(LayoutEditorInspectorTest, ATextThatIsNoNumberIsPutBackWithAMessageInEveryLanguage)
{
    for (const AppLocale &language : supportedAppLocales()) {
        SCOPED_TRACE(language.toString().toStdString());
        const QLocale locale(language.toString());
        // The message comes from the localization service and the number format from the panel's
        // locale, so both have to be switched.
        localization.setLocale(language);
        inspector->setLocale(locale);
        model->selectWidgetAt(0);
        settle();
        auto *x = find<LayoutEditorPercentField>(QStringLiteral("desktop-layout-editor-geometry-x"));
        auto *message = find<QLabel>(QStringLiteral("desktop-layout-editor-geometry-not-a-number"));
        ASSERT_TRUE(x && message);
        // isVisibleTo asks whether the message would show if the panel did, so the result does not
        // depend on the window being on screen.
        EXPECT_FALSE(message->isVisibleTo(inspector.get()));
        const QString before = x->text();
        typeAndLeave(*x, QStringLiteral("21.5.3"));
        EXPECT_EQ(x->text(), before);
        EXPECT_TRUE(message->isVisibleTo(inspector.get()));
        EXPECT_EQ(message->text(), localization.l10n().videoLayoutGeometryNotANumber());
        typeAndLeave(*x, QStringLiteral("21.5"));
        EXPECT_FALSE(message->isVisibleTo(inspector.get()));
        // The field works in percent and the model in fractions, so 21.5 is stored as 0.215.
        EXPECT_NEAR(boundsOf(model->document()->widgets[0].placement)->x, 0.215, 1e-9);
        // Back to the start for the next language.
        settle();
        // Looked up again, since settle() may have changed the panel. Without going back to 10,
        // the field would already hold 21.5 in the next language, and the check for 0.215 would
        // pass there even if the number had not been taken.
        x = find<LayoutEditorPercentField>(QStringLiteral("desktop-layout-editor-geometry-x"));
        typeAndLeave(*x, LayoutEditorPercentField::format(10, locale));
    }
}

// The eye belongs to the row of element 0 while element 1 is selected, so the edit must go by the
// row and not by the selection. It counts as a single step.
TEST_F(LayoutEditorInspectorTest, TheEyeShowsAHiddenElementWithoutMovingTheSelection)
{
    model->selectWidgetAt(1);
    settle();
    find<QToolButton>(QStringLiteral("desktop-layout-editor-layer-visibility-0"))->click();
    settle();
    EXPECT_TRUE(model->document()->widgets[0].visible);
    EXPECT_EQ(model->selectedIndex(), 1);
    EXPECT_EQ(steps, 1);
}

// The element is placed by formula and has no bounds until the edit gives it some. The field holds
// 150 to 100, and an x of 1.0 would put the element outside the frame, so it is moved back until x
// plus width is 1.0.
TEST_F(LayoutEditorInspectorTest, AnXBeyondTheEdgeMovesAFormulaElementIntoBoundsAtTheRightEdge)
{
    model->selectWidgetAt(1);
    settle();
    auto *x = find<LayoutEditorPercentField>(QStringLiteral("desktop-layout-editor-geometry-x"));
    ASSERT_NE(x, nullptr);
    typeAndLeave(*x, QStringLiteral("150"));
    const OverlayBoundsPlacement *bounds = boundsOf(model->document()->widgets[1].placement);
    ASSERT_NE(bounds, nullptr);
    EXPECT_NEAR(bounds->x + bounds->width, 1.0, 1e-9);
    EXPECT_EQ(steps, 1);
}

// Controls depend on each other: the day of the week can be chosen while the date is shown and
// disappears with it, and style 1 disables the alignment choice while the stored alignment stays
// left.
TEST_F(LayoutEditorInspectorTest, TrackAndIntroSettingsFollowTheirElements)
{
    model->selectWidgetAt(1);
    settle();
    ASSERT_NE(find(QStringLiteral("desktop-layout-editor-track-date-day-of-week")), nullptr);
    find<QCheckBox>(QStringLiteral("desktop-layout-editor-track-date-date"))->click();
    settle();
    EXPECT_EQ(find(QStringLiteral("desktop-layout-editor-track-date-day-of-week")), nullptr);
    find<QToolButton>(QStringLiteral("desktop-layout-editor-track-date-style-1"))->click();
    settle();
    EXPECT_FALSE(find(QStringLiteral("desktop-layout-editor-track-date-alignment-0"))->isEnabled());
    EXPECT_EQ(model->document()->widgets[1].trackDateConfig.alignment, OverlayTextAlignment::left);

    // Stored with 10 s and the live clock: 10 s is the last choice, and "Start time" is chosen.
    model->selectWidgetAt(2);
    settle();
    auto *last = find<QToolButton>(QStringLiteral("desktop-layout-editor-intro-title-duration-3"));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->text(), QStringLiteral("10 s"));
    EXPECT_TRUE(last->isChecked());
    EXPECT_TRUE(find<QToolButton>(QStringLiteral("desktop-layout-editor-intro-title-time-1"))->isChecked());
}

// Rev lights, heart rate and camera fit mark their chosen segment with a check; the track-date and
// intro-title choices do not. A choice moves the mark on the same segments.
TEST_F(LayoutEditorInspectorTest, TheChosenSegmentOfRevLightsHeartRateAndCameraFitCarriesACheck)
{
    struct Case {
        const char *row;
        // Each case brings up its own element, by adding it or by selecting one from the fixture;
        // adding has to leave the new element selected for its row to appear.
        std::function<void()> select;
        bool marked;
    };
    const Case cases[] = {
        {"desktop-layout-editor-revlights-shape", [this] { model->addOrRestoreWidget(OverlayWidgetType::revLights); }, true},
        {"desktop-layout-editor-heartrate-mode", [this] { model->addOrRestoreWidget(OverlayWidgetType::heartRateGraph); }, true},
        {"desktop-layout-editor-camera-fit", [this] { model->addCamera(); }, true},
        {"desktop-layout-editor-track-date-style", [this] { model->selectWidgetAt(1); }, false},
        {"desktop-layout-editor-intro-title-time", [this] { model->selectWidgetAt(2); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        c.select();
        settle();
        const QString row = QString::fromLatin1(c.row);
        auto *first = find<QToolButton>(row + QStringLiteral("-0"));
        auto *second = find<QToolButton>(row + QStringLiteral("-1"));
        ASSERT_TRUE(first && second);
        // Which segment starts out chosen differs by element, so it is read from the buttons and
        // the test then moves the choice to the other one.
        QToolButton *chosen = first->isChecked() ? first : second;
        QToolButton *other = chosen == first ? second : first;
        EXPECT_EQ(!chosen->icon().isNull(), c.marked);
        EXPECT_TRUE(other->icon().isNull());
        other->click();
        settle();
        // The same button objects must survive the edit, and the pointers above are used again on
        // that condition.
        EXPECT_EQ(find<QToolButton>(row + QStringLiteral("-0")), first) << "the segments are kept";
        EXPECT_TRUE(other->isChecked());
        EXPECT_FALSE(chosen->isChecked());
        EXPECT_EQ(!other->icon().isNull(), c.marked);
        EXPECT_TRUE(chosen->icon().isNull());
        // A click on the chosen segment keeps it chosen.
        other->click();
        settle();
        EXPECT_TRUE(other->isChecked());
    }
}

// A switch or radio row takes a click anywhere on it, also beyond the end of its text.
TEST_F(LayoutEditorInspectorTest, ARowTakesAClickAtItsFarEnd)
{
    // Real press and release events are needed, since click() ignores the position. A plain
    // QCheckBox reacts on its box and text alone, so a press 4 pixels before the row's right end
    // shows whether the whole row takes it.
    const auto clickFarEnd = [](QAbstractButton *row) {
        const QPointF at(row->width() - 4, row->height() / 2.0);
        QMouseEvent down(QEvent::MouseButtonPress, at, row->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(row, &down);
        QMouseEvent up(QEvent::MouseButtonRelease, at, row->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(row, &up);
    };
    model->selectWidgetAt(1);
    settle();
    auto *date = find<QCheckBox>(QStringLiteral("desktop-layout-editor-track-date-date"));
    ASSERT_NE(date, nullptr);
    ASSERT_GT(date->width() - 4, date->fontMetrics().horizontalAdvance(date->text()) + 40) << "the end lies beyond the text";
    const bool shown = model->document()->widgets[1].trackDateConfig.showDate;
    clickFarEnd(date);
    settle();
    EXPECT_EQ(model->document()->widgets[1].trackDateConfig.showDate, !shown);

    model->addCamera();
    settle();
    auto *phone = find<QAbstractButton>(QStringLiteral("desktop-layout-editor-camera-source-phoneRear"));
    ASSERT_NE(phone, nullptr);
    clickFarEnd(phone);
    settle();
    // The model stores a source id, so the kind is derived from it before it is compared with the
    // name in the row's key.
    EXPECT_EQ(CameraOverlayConfig::tileKindOf(model->selectedWidget()->cameraConfig.sourceId), QStringLiteral("phoneRear"));
}

// A focused switch keeps the keyboard under the arrow keys, left to right and right to left,
// and changes nothing; Space flips it, the focus staying on it.
TEST_F(LayoutEditorInspectorTest, AFocusedSwitchKeepsTheFocusUnderTheArrowKeys)
{
    model->selectWidgetAt(0);
    settle();
    // Qt gives the keyboard focus to a widget in the active window, so without this focusWidget()
    // would not return the box.
    QApplication::setActiveWindow(inspector.get());
    // Sends both halves of a key stroke, because a button goes down on the press of Space and
    // clicks on its release.
    const auto key = [](QWidget *to, Qt::Key k, const QString &text = {}) {
        QKeyEvent down(QEvent::KeyPress, k, Qt::NoModifier, text);
        QApplication::sendEvent(to, &down);
        QKeyEvent up(QEvent::KeyRelease, k, Qt::NoModifier, text);
        QApplication::sendEvent(to, &up);
    };
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::LeftToRight ? "left to right" : "right to left");
        inspector->setLayoutDirection(direction);
        settle();
        auto *box = find<QCheckBox>(QStringLiteral("desktop-layout-editor-visible"));
        ASSERT_NE(box, nullptr);
        box->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), box);
        const bool visible = model->document()->widgets[0].visible;
        const int stepsBefore = steps;
        for (const Qt::Key arrow : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down}) {
            // The key goes to whatever holds the focus, as a real one would. By default a Qt
            // button passes the focus on to a neighbour on an arrow key, which this rules out in
            // both layout directions.
            key(QApplication::focusWidget(), arrow);
            settle();
            EXPECT_EQ(QApplication::focusWidget(), box) << arrow;
        }
        EXPECT_EQ(model->document()->widgets[0].visible, visible);
        // The step count is compared as well as the flag, so an arrow key that flipped something
        // and flipped it back would also be noticed.
        EXPECT_EQ(steps, stepsBefore);
        key(box, Qt::Key_Space, QStringLiteral(" "));
        settle();
        EXPECT_EQ(model->document()->widgets[0].visible, !visible);
        EXPECT_EQ(QApplication::focusWidget(), box);
    }
}

// The dialog is never shown; the button alone drives it. Three spaces trim to nothing and keep the
// button disabled, so no blank name can be added, while "  oil_pressure " enables it and is
// answered without the spaces around it.
TEST(OverlayChannelNameDialog, AddsTheTrimmedNameAndNeverABlankOne)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    OverlayChannelNameDialog dialog(localization.l10n());
    auto *field = dialog.findChild<QLineEdit *>(QStringLiteral("overlay-channel-name-field"));
    auto *add = dialog.findChild<QPushButton *>(QStringLiteral("overlay-channel-name-add"));
    ASSERT_TRUE(field && add);
    EXPECT_EQ(add->property("variant").toString(), QStringLiteral("filled")); // the main action
    field->setText(QStringLiteral("   "));
    EXPECT_FALSE(add->isEnabled());
    field->setText(QStringLiteral("  oil_pressure "));
    EXPECT_TRUE(add->isEnabled());
    add->click();
    EXPECT_EQ(dialog.answer(), QStringLiteral("oil_pressure"));
}

} // namespace
} // namespace quintrel::layout_inspector_test
