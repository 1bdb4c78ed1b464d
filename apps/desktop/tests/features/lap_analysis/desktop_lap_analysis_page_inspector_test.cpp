#include "apps/desktop/tests/support/themed_ink.h"
#include "apps/desktop/tests/features/lap_analysis/desktop_lap_analysis_page_fixture.h"
#include "apps/desktop/tests/support/icon_font.h"

#include "apps/desktop/features/lap_analysis/presentation/lap_channel_picker.h"

#include <QtCore/QTimer>
#include <QtGui/QEnterEvent>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolTip>

using namespace quintrel;
using namespace quintrel::testing;

// The compare prompt narrower than its text breaks it between words: no letter is cut at either edge.
TEST(LapCompareBoxView, APromptNarrowerThanItsTextBreaksItBetweenWords)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"es"));
    LapCompareBox box({}, localization.l10n());
    QFont font = DesktopTheme::font(DesktopTextRole::bodySmall);
    font.setPixelSize(12);
    const int whole = QFontMetrics(font).horizontalAdvance(localization.l10n().desktopLapAnalysisCompareLap());
    box.resize(std::max(box.minimumSizeHint().width(), whole * 2 / 3), box.minimumHeight());
    ASSERT_LT(box.width(), whole + 16) << "the text fits on one line here";
    const QImage image = box.grab().toImage();
    // Below the icon, inside the rounded border: the strips along both sides stay empty.
    const QColor background = image.pixelColor(box.width() / 2, 4);
    int inked = 0;
    for (int y = box.height() / 2 + 2; y < box.height() - 12; ++y)
        for (int x : {2, 3, 4, 5, box.width() - 6, box.width() - 5, box.width() - 4, box.width() - 3})
            inked += image.pixelColor(x, y) != background;
    EXPECT_EQ(inked, 0);
}

// An out or in lap names its kind where the gap stands; in a narrow panel the name ends in an
// ellipsis rather than pushing the row, and the panel with it, past its edge.
TEST(LapListRowView, ALongLapKindNameShrinksWithinANarrowRow)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"es"));
    auto summary = std::make_shared<const SessionRecordingSummary>(loopSummary(QStringLiteral("here"), LoopSession{{{70, 70, 70, 70}}}));
    SessionLapSummary inLap = summary->laps.back();
    inLap.type = SessionLapType::inLap;
    LapListRowInputs inputs{ComparisonLap(summary, inLap, ComparisonLapOrigin::thisSession)};
    inputs.canBeBase = true;
    QWidget panel;
    auto *column = new QVBoxLayout(&panel);
    auto *row = new LapListRow(std::move(inputs), localization.l10n(), &panel);
    column->addWidget(row);
    auto *gap = row->findChild<DesktopElidedLabel *>();
    ASSERT_NE(gap, nullptr);
    EXPECT_EQ(gap->fullText(), QStringLiteral("Vuelta de entrada"));
    EXPECT_EQ(gap->toolTip(), QStringLiteral("Vuelta de entrada"));
    // Room for half the name beside the row's fixed parts.
    const int narrow = panel.minimumSizeHint().width() + gap->sizeHint().width() / 2;
    panel.resize(narrow, 60);
    panel.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.width(), narrow);
    EXPECT_LT(gap->width(), gap->sizeHint().width()) << "the name is shortened";
    EXPECT_GT(gap->width(), 0);
    EXPECT_LE(row->geometry().right(), panel.width());
    EXPECT_LE(gap->mapTo(&panel, QPoint(gap->width(), 0)).x(), panel.width());
}

// An added lap says where it comes from on a second line, indented under the lap's time.
// With the drawn set full, an undrawn row stands dimmed to 0.45 and its swatch says the limit;
// the limit line shows under the rows, and a failed add its line, each in small plain text.
TEST(LapListColumnView, AFullDrawnSetDimsTheUndrawnRowsAndSaysTheLimit)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const AppLocalizations &l10n = localization.l10n();
    auto summary = std::make_shared<const SessionRecordingSummary>(loopSummary(QStringLiteral("here"), LoopSession{{{70, 70, 70, 70}, {72, 70, 70, 70}}}));
    LapListRowInputs drawn{ComparisonLap(summary, summary->laps[0], ComparisonLapOrigin::thisSession)};
    drawn.drawnColor = QColor(Qt::cyan);
    LapListRowInputs blocked{ComparisonLap(summary, summary->laps[1], ComparisonLapOrigin::thisSession)};
    blocked.blocked = true;
    LapListColumn column({}, l10n);
    column.setState({{drawn, blocked}, true, false, true});
    column.show();
    QCoreApplication::processEvents();
    const auto dimOf = [&](const ComparisonLap &lap) {
        auto *row = column.findChild<LapListRow *>(QStringLiteral("lap-list-") + lap.key());
        auto *effect = row ? qobject_cast<QGraphicsOpacityEffect *>(row->graphicsEffect()) : nullptr;
        return effect && effect->isEnabled() ? effect->opacity() : 1.0;
    };
    EXPECT_DOUBLE_EQ(dimOf(drawn.lap), 1.0);
    EXPECT_DOUBLE_EQ(dimOf(blocked.lap), 0.45);
    auto *swatch = column.findChild<QWidget *>(QStringLiteral("lap-analysis-show-") + blocked.lap.key());
    ASSERT_NE(swatch, nullptr);
    EXPECT_EQ(swatch->toolTip(), l10n.desktopLapAnalysisDrawnLapLimit(6));
    for (const char *key : {"lap-analysis-drawn-limit", "lap-analysis-add-lap-failed"}) {
        auto *line = column.findChild<QLabel *>(QString::fromLatin1(key));
        ASSERT_NE(line, nullptr) << key;
        EXPECT_TRUE(line->isVisible()) << key;
        EXPECT_DOUBLE_EQ(line->font().pointSizeF() * 96.0 / 72.0, 11) << key;
        EXPECT_EQ(line->font().letterSpacing(), 0) << key;
    }
    EXPECT_EQ(column.findChild<QLabel *>(QStringLiteral("lap-analysis-drawn-limit"))->text(), l10n.desktopLapAnalysisDrawnLapLimit(6));
    column.setState({{drawn}, false, false, false});
    EXPECT_FALSE(column.findChild<QLabel *>(QStringLiteral("lap-analysis-drawn-limit"))->isVisible());
    EXPECT_FALSE(column.findChild<QLabel *>(QStringLiteral("lap-analysis-add-lap-failed"))->isVisible());
}

TEST(LapListRowView, AnAddedLapsSourceStandsOnASmallSecondLine)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    auto summary = std::make_shared<const SessionRecordingSummary>(loopSummary(QStringLiteral("there"), LoopSession{{{70, 70, 70, 70}}}));
    LapListRowInputs inputs{ComparisonLap(summary, summary->laps.front(), ComparisonLapOrigin::ownSession)};
    inputs.sourceLabel = QStringLiteral("Mar 5, 2025");
    LapListRow row(std::move(inputs), localization.l10n());
    QLabel *source = nullptr;
    for (auto *label : row.findChildren<QLabel *>())
        if (label->objectName().startsWith(QStringLiteral("lap-analysis-source-")))
            source = label;
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->text(), QStringLiteral("Mar 5, 2025"));
    EXPECT_DOUBLE_EQ(source->font().pointSizeF() * 96.0 / 72.0, 10.5);
    EXPECT_EQ(source->font().letterSpacing(), 0); // plain text, not a label's spaced letters
    EXPECT_EQ(source->contentsMargins().left(), 34);
    EXPECT_EQ(source->toolTip(), localization.l10n().desktopLapAnalysisAddedLapNoVideo());
}

// A recorded channel's long name ends in an ellipsis inside a narrow inspector; its unit stays
// whole beside it, and the row keeps its full name for assistive technology.
TEST(LapChannelPickerView, ALongChannelNameShrinksWithinANarrowPanel)
{
    QWidget panel;
    auto *column = new QVBoxLayout(&panel);
    column->setContentsMargins(0, 0, 0, 0);
    auto &picker = *new LapChannelPicker({}, &panel);
    column->addWidget(&picker);
    LapChannelDescriptor channel;
    channel.id = QStringLiteral("oil_temperature_after_cooler");
    channel.label = QStringLiteral("Oil temperature after the cooler, sensor two");
    channel.unit = QStringLiteral("°C");
    picker.setContents({}, {channel}, {channel.id});
    auto *row = picker.findChild<QAbstractButton *>(QStringLiteral("lap-analysis-channel-oil_temperature_after_cooler"));
    ASSERT_NE(row, nullptr);
    auto *name = row->findChild<DesktopElidedLabel *>();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->fullText(), channel.label);
    panel.show();
    QCoreApplication::processEvents();
    const int narrow = panel.minimumSizeHint().width() + name->sizeHint().width() / 2;
    panel.resize(narrow, panel.sizeHint().height());
    QCoreApplication::processEvents();
    ASSERT_EQ(panel.width(), narrow);
    EXPECT_LT(name->width(), name->sizeHint().width()) << "the name is shortened";
    EXPECT_GT(name->width(), 0);
    EXPECT_LE(row->mapTo(&panel, QPoint(row->width(), 0)).x(), panel.width());
    EXPECT_EQ(row->accessibleName(), channel.label);
    QLabel *unit = nullptr;
    for (auto *label : row->findChildren<QLabel *>())
        if (label != name)
            unit = label;
    ASSERT_NE(unit, nullptr);
    EXPECT_GE(unit->width(), unit->sizeHint().width());
}

// Under the program's theme a channel's unit reads in the muted colour beside its name: a label
// inside the row's button draws in the button's colour unless it names its own.
TEST(LapChannelPickerView, AChannelsUnitReadsMutedUnderTheTheme)
{
    const quintrel::testing::AppThemeScope theme;
    {
        LapChannelPicker picker({});
        LapChannelDescriptor channel;
        channel.id = QStringLiteral("speed");
        channel.label = QStringLiteral("Speed");
        channel.unit = QStringLiteral("km/h");
        picker.setContents({}, {channel}, {channel.id});
        picker.show();
        QCoreApplication::processEvents();
        auto *row = picker.findChild<QAbstractButton *>(QStringLiteral("lap-analysis-channel-speed"));
        ASSERT_NE(row, nullptr);
        QLabel *unit = nullptr;
        for (auto *label : row->findChildren<QLabel *>())
            if (!qobject_cast<DesktopElidedLabel *>(label))
                unit = label;
        ASSERT_NE(unit, nullptr);
        const QColor ink = quintrel::testing::drawnInk(*unit);
        EXPECT_TRUE(quintrel::testing::inkIs(ink, DesktopColors::onSurfaceVariant)) << ink.name().toStdString();
    }
}

TEST_F(PageTest, TheLapListShowsBasesGapsAndTogglesLaps)
{
    auto &p = open();
    const auto laps = p.viewModel().comparisonLaps();
    // The session's three laps and its optimal lap, listed hidden.
    ASSERT_EQ(laps.size(), 4u);
    EXPECT_EQ(laps[3].origin(), ComparisonLapOrigin::optimalLap);
    EXPECT_FALSE(p.viewModel().isShown(laps[3]));
    EXPECT_NE(find(QStringLiteral("lap-list-") + laps[3].key()), nullptr);
    auto *fastest = find(QStringLiteral("lap-list-") + laps[2].key());
    ASSERT_NE(fastest, nullptr);
    EXPECT_NE(find(QStringLiteral("lap-analysis-base-") + laps[2].key()), nullptr);
    auto *gap = find<QLabel>(QStringLiteral("lap-analysis-gap-") + laps[2].key());
    ASSERT_NE(gap, nullptr);
    EXPECT_TRUE(gap->text().startsWith(u'-'));
    EXPECT_EQ(find<QLabel>(QStringLiteral("lap-analysis-gap-") + laps[0].key())->text(), QString());

    click(fastest);
    EXPECT_TRUE(p.viewModel().isShown(laps[2]));
    settle();
    EXPECT_EQ(find(QStringLiteral("lap-analysis-compare-lap")), nullptr);
    const auto drawn = p.drawnLapsInDisplayOrder();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].second.key(), laps[0].key());
    EXPECT_EQ(drawn[1].first, colorOf(LapIdentityColor::green));
    // With two laps drawn the legend shows both values at the cursor.
    p.seekToChartFraction(0.5);
    auto *legend = find<LapChartLegend>(QStringLiteral("lap-analysis-legend-speed"));
    ASSERT_NE(legend, nullptr);
    EXPECT_EQ(legend->lines().join(u'\n').count(QStringLiteral("km/h")), 2);

    auto *setBase = find<QAbstractButton>(QStringLiteral("lap-analysis-set-base-") + laps[1].key());
    ASSERT_NE(setBase, nullptr);
    // Its hint waits 500 ms from the pointer's arrival, not the style's shorter tip delay.
    EXPECT_EQ(setBase->toolTip(), localization.l10n().desktopLapAnalysisSetReference());
    auto *tipDelay = setBase->findChild<QTimer *>(QStringLiteral("lap-analysis-base-tip-delay"));
    ASSERT_NE(tipDelay, nullptr);
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(setBase, &enter);
    EXPECT_TRUE(tipDelay->isActive());
    EXPECT_EQ(tipDelay->interval(), 500);
    QHelpEvent early(QEvent::ToolTip, QPoint(2, 2), setBase->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(setBase, &early);
    EXPECT_FALSE(QToolTip::isVisible());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(setBase, &leave);
    EXPECT_FALSE(tipDelay->isActive());
    click(setBase);
    EXPECT_EQ(p.viewModel().baseLap()->key(), laps[1].key());
    EXPECT_TRUE(p.viewModel().baseLapIsExplicit());
}

// A right click on a row opens its colour menu: the six colours in order, a divider and the
// automatic colour, each keyed by the lap; the chosen one carries the check mark at its end
// (Qt draws none on an item with an icon), and choosing an item sets the lap's colour.
TEST_F(PageTest, TheColourMenuMarksTheChosenColourAndChoosingOneSetsIt)
{
    ASSERT_TRUE(iconFontInstalled());
    auto &p = open();
    const ComparisonLap lap = p.viewModel().comparisonLaps().front();
    p.viewModel().chooseLapColor(lap, LapIdentityColor::pink);
    settle();
    const auto openMenu = [&]() -> QMenu * {
        auto *row = find(QStringLiteral("lap-list-") + lap.key());
        if (!row)
            return nullptr;
        click(row, Qt::RightButton);
        settle();
        return row->findChild<QMenu *>(QStringLiteral("lap-analysis-colour-menu"));
    };
    QMenu *menu = openMenu();
    ASSERT_NE(menu, nullptr);
    QStringList keys;
    for (QAction *action : menu->actions())
        keys << (action->isSeparator() ? QStringLiteral("|") : action->objectName().mid(QStringLiteral("lap-analysis-colour-").size() + lap.key().size() + 1));
    EXPECT_EQ(keys, (QStringList{"teal", "green", "amber", "purple", "pink", "blue", "|", "automatic"}));
    // The mark: primary ink at the trailing end of the chosen item only.
    const QImage shot = menu->grab().toImage();
    const auto markedAt = [&](const QString &key) {
        QAction *action = menu->findChild<QAction *>(QStringLiteral("lap-analysis-colour-") + lap.key() + u'-' + key);
        if (!action)
            return false;
        const QRect item = menu->actionGeometry(action);
        const QColor primary = QColor::fromRgba(DesktopColors::primary);
        for (int y = item.top(); y <= item.bottom(); ++y)
            for (int x = item.right() - 28; x <= item.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (std::abs(c.red() - primary.red()) + std::abs(c.green() - primary.green()) + std::abs(c.blue() - primary.blue()) < 40)
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(markedAt(QStringLiteral("pink")));
    EXPECT_FALSE(markedAt(QStringLiteral("teal")));
    EXPECT_FALSE(markedAt(QStringLiteral("automatic")));
    menu->findChild<QAction *>(QStringLiteral("lap-analysis-colour-") + lap.key() + QStringLiteral("-blue"))->trigger();
    settle();
    EXPECT_EQ(p.viewModel().chosenColorOf(lap), LapIdentityColor::blue);
    menu->close();
    menu = openMenu();
    ASSERT_NE(menu, nullptr);
    menu->findChild<QAction *>(QStringLiteral("lap-analysis-colour-") + lap.key() + QStringLiteral("-automatic"))->trigger();
    settle();
    EXPECT_EQ(p.viewModel().chosenColorOf(lap), std::nullopt);
    menu->close();
}

TEST_F(PageTest, ComparePromptOpensTheLapsSectionAndFlashesIt)
{
    preferences.setStringList(QStringLiteral("desktop.lapAnalysis.collapsedSections"), {QStringLiteral("laps")});
    auto &p = open();
    click(find(QStringLiteral("lap-analysis-compare-lap")));
    EXPECT_FALSE(p.viewState().collapsedSections.contains(QStringLiteral("laps")));
    EXPECT_EQ(preferences.getStringList(QStringLiteral("desktop.lapAnalysis.collapsedSections")), QStringList());
    EXPECT_EQ(p.lapListFlashCount(), 0);
    scope.time.flush();
    EXPECT_EQ(p.lapListFlashCount(), 1);
}

// The flash takes its short form where the desktop asks for less motion.
TEST_F(PageTest, TheLapListFlashesOncePulseShortUnderTheDesktopsReducedMotion)
{
    for (const char *setting : {"0", "1"}) {
        SCOPED_TRACE(setting);
        DesktopReducedMotion motion({QString::fromLatin1(setting), std::nullopt, {}});
        reducedMotion = &motion;
        open();
        click(find(QStringLiteral("lap-analysis-compare-lap")));
        scope.time.flush();
        auto *flash = find<LapListFlash>(QStringLiteral("lap-analysis-laps-flash"));
        ASSERT_NE(flash, nullptr);
        EXPECT_TRUE(flash->isRunning());
        EXPECT_EQ(flash->durationMs(), motion.reduced() ? 600 : 1100);
        page.reset();
    }
    reducedMotion = nullptr;
}

// Under reduced motion the flash is one pulse in 600 ms and the list jumps to the section at
// once; otherwise two pulses in 1,100 ms after an eased scroll.
TEST(LapListFlashMotion, ReducedMotionTakesTheShortFormsOfTheFlashAndTheScroll)
{
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced);
        QScrollArea area;
        auto *content = new QWidget();
        auto *column = new QVBoxLayout(content);
        auto *above = new QWidget(content);
        above->setFixedHeight(800);
        column->addWidget(above);
        auto *section = new QWidget(content);
        section->setFixedHeight(100);
        column->addWidget(section);
        area.setWidget(content);
        area.setWidgetResizable(true);
        area.resize(300, 200);
        area.show();
        QCoreApplication::processEvents();
        auto *flash = new LapListFlash(section);
        flash->fire(reduced);
        EXPECT_EQ(flash->durationMs(), reduced ? 600 : 1100);
        EXPECT_EQ(area.verticalScrollBar()->value() > 0, reduced) << "the scroll jumps only with reduced motion";
        EXPECT_NEAR(LapListFlash::strength(0.5, reduced), reduced ? 1.0 : 0.0, 1e-9);
        EXPECT_NEAR(LapListFlash::strength(0.25, reduced), reduced ? 0.7071 : 1.0, 1e-4);
    }
}

// While a lap is being added the add button is disabled and a turning ring stands for its icon.
TEST_F(PageTest, TheAddLapButtonTurnsARingWhileALapIsBeingAdded)
{
    ASSERT_TRUE(quintrel::testing::iconFontInstalled());
    withAddLap = true;
    auto &p = open();
    const auto ring = [this] {
        auto *add = find<QToolButton>(QStringLiteral("lap-analysis-add-lap"));
        return add ? add->findChild<DesktopButtonSpinner *>() : nullptr;
    };
    ASSERT_NE(ring(), nullptr);
    EXPECT_FALSE(ring()->spinning());
    const QImage rest = find<QToolButton>(QStringLiteral("lap-analysis-add-lap"))->icon().pixmap(16, 16).toImage();

    const auto there = std::make_shared<const SessionRecordingSummary>(loopSummary(QStringLiteral("there"), here));
    streams.gps.insert(QStringLiteral("there"), here.gps->rows());
    const auto gate = streams.hold(QStringLiteral("there"));
    auto adding = SharedFuture<>::fromTask(p.viewModel().addComparisonLap(
        ComparisonLap(there, there->laps[1], ComparisonLapOrigin::ownSession), streams));
    settle();
    auto *add = find<QToolButton>(QStringLiteral("lap-analysis-add-lap"));
    ASSERT_NE(add, nullptr);
    EXPECT_FALSE(add->isEnabled());
    ASSERT_NE(ring(), nullptr);
    EXPECT_TRUE(ring()->spinning());
    EXPECT_EQ(add->iconSize(), QSize(16, 16));
    EXPECT_NE(add->icon().pixmap(16, 16, QIcon::Disabled).toImage(), rest) << "the ring, not the add icon";

    gate->setValue();
    runTask(adding.toTask());
    settle();
    add = find<QToolButton>(QStringLiteral("lap-analysis-add-lap"));
    ASSERT_NE(add, nullptr);
    EXPECT_TRUE(add->isEnabled());
    EXPECT_FALSE(ring()->spinning());
}

TEST_F(PageTest, TheSettingsSectionSwitchesOverlaysAndOffersTheLayoutsOfTheOwnSessionOnly)
{
    withVideo = true;
    auto &p = open();
    ASSERT_NE(p.videoViewModel(), nullptr);
    ASSERT_NE(find(QStringLiteral("lap-analysis-section-settings")), nullptr);
    auto *picker = find<QComboBox>(QStringLiteral("lap-analysis-layout-picker"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->currentText(), QStringLiteral("My track layout"));
    EXPECT_EQ(picker->itemText(0), localization.l10n().videoLayoutDefaultPreset());
    // The own layout reads the engine speed, which this session did not record.
    for (int i = 0; i < 50 && p.videoViewModel()->unrecordedOverlayChannelIds().isEmpty(); ++i)
        settle();
    auto *notice = find<UnrecordedOverlayChannelsNotice>(QStringLiteral("lap-analysis-unrecorded-channels"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->channelIds(), QStringList{QStringLiteral("rpm")});
    EXPECT_TRUE(notice->isVisibleTo(page.get()));
    // The theme's warning glyph in its tertiary accent; the text muted, in the small body style.
    ASSERT_NE(notice->line(), nullptr);
    EXPECT_EQ(notice->line()->property("tone").toString(), QStringLiteral("muted"));
    EXPECT_EQ(notice->line()->font(), DesktopTheme::font(DesktopTextRole::bodySmall));
    QImage glyph;
    for (QLabel *label : notice->findChildren<QLabel *>()) {
        if (!label->pixmap().isNull())
            glyph = label->pixmap().toImage();
    }
    ASSERT_FALSE(glyph.isNull());
    QSet<QRgb> inked;
    for (int y = 0; y < glyph.height(); ++y)
        for (int x = 0; x < glyph.width(); ++x)
            if (qAlpha(glyph.pixel(x, y)) == 255)
                inked.insert(glyph.pixel(x, y) | 0xFF000000u);
    EXPECT_EQ(inked, QSet<QRgb> {DesktopColors::tertiary});

    // Another language while the page shows: the picker's names and the notice re-word in place.
    localization.setLocale(AppLocale::fromString(u"de"));
    settle();
    const AppLocalizations &german = localization.l10n();
    picker = find<QComboBox>(QStringLiteral("lap-analysis-layout-picker"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->itemText(0), german.videoLayoutDefaultPreset());
    EXPECT_EQ(picker->findText(QStringLiteral("Default")), -1);
    notice = find<UnrecordedOverlayChannelsNotice>(QStringLiteral("lap-analysis-unrecorded-channels"));
    ASSERT_NE(notice, nullptr);
    ASSERT_NE(notice->line(), nullptr);
    EXPECT_EQ(notice->line()->text(), UnrecordedOverlayChannelsNotice::messageFor({QStringLiteral("rpm")}, german));
    localization.setLocale(AppLocale::fromString(u"en"));
    settle();

    auto *overlays = find<QCheckBox>(QStringLiteral("lap-analysis-show-overlays"));
    ASSERT_NE(overlays, nullptr);
    EXPECT_TRUE(overlays->isChecked());
    overlays->click();
    settle();
    EXPECT_FALSE(p.viewState().showOverlays);
    EXPECT_EQ(preferences.getBool(QStringLiteral("desktop.lapAnalysis.videoOverlays")), false);
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("Lap analysis video overlays toggled."), "visible", false));
    overlays = find<QCheckBox>(QStringLiteral("lap-analysis-show-overlays"));
    ASSERT_NE(overlays, nullptr);
    EXPECT_FALSE(overlays->isChecked());
    // Without overlays no readout is blank, so nothing is missing.
    notice = find<UnrecordedOverlayChannelsNotice>(QStringLiteral("lap-analysis-unrecorded-channels"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->channelIds().isEmpty());
    EXPECT_FALSE(notice->isVisibleTo(page.get()));

    // A friend's session has no video setup here.
    page.reset();
    owner = QStringLiteral("friend-uid");
    auto &friends = open();
    EXPECT_EQ(friends.videoViewModel(), nullptr);
    EXPECT_EQ(find(QStringLiteral("lap-analysis-section-settings")), nullptr);
}

TEST(LapListFlashScroll, BringsTheSectionIntoViewWithTheLeastMoveTopFirst)
{
    const struct {
        int value, viewport, top, bottom, target;
    } cases[] = {
        {0, 400, 100, 300, 0},     // already in view
        {500, 400, 100, 300, 100}, // above: its top comes to the top
        {0, 400, 500, 700, 300},   // below: its bottom comes to the bottom
        {0, 400, 500, 1000, 500},  // taller than the view: its top first
    };
    for (const auto &c : cases)
        EXPECT_EQ(LapListFlash::scrollTargetFor(c.value, c.viewport, c.top, c.bottom), c.target) << c.top << ".." << c.bottom;
}

// A lap's check box, its base radio and a channel's row each take the focus by Tab and act on
// Space, and the focus stays on the control pressed while the page takes the change in place:
// the inspector keeps its widgets, so a keyboard user goes on from where they were.
TEST_F(PageTest, TheInspectorsCheckBoxesAndRadiosTakeTabAndSpaceAndKeepTheFocus)
{
    auto &p = open();
    QApplication::setActiveWindow(&p);
    p.toggleSection(QStringLiteral("channels"));
    settle();
    const auto laps = p.viewModel().comparisonLaps();
    ASSERT_GE(laps.size(), 3u);
    QWidget *inspector = find(QStringLiteral("lap-analysis-inspector"));
    ASSERT_NE(inspector, nullptr);
    const auto press = [&](const QString &name) -> QAbstractButton * {
        auto *control = find<QAbstractButton>(name);
        if (!control)
            return nullptr;
        EXPECT_TRUE(control->focusPolicy() & Qt::TabFocus) << name.toStdString();
        control->setFocus(Qt::TabFocusReason);
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(control, &down);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(control, &up);
        settle();
        EXPECT_EQ(QApplication::focusWidget(), control) << name.toStdString();
        return control;
    };

    ASSERT_FALSE(p.viewModel().isShown(laps[1]));
    auto *shown = press(QStringLiteral("lap-analysis-show-") + laps[1].key());
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(p.viewModel().isShown(laps[1]));
    EXPECT_TRUE(shown->isChecked());

    // The radio becomes the base lap's badge and keeps the focus.
    auto *base = press(QStringLiteral("lap-analysis-set-base-") + laps[1].key());
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(p.viewModel().baseLap()->key(), laps[1].key());
    EXPECT_TRUE(base->isChecked());
    EXPECT_EQ(base->objectName(), QStringLiteral("lap-analysis-base-") + laps[1].key());

    auto *channel = press(QStringLiteral("lap-analysis-channel-heartRate"));
    ASSERT_NE(channel, nullptr);
    EXPECT_TRUE(p.viewState().visibleChannelIds.contains(QStringLiteral("heartRate")));
    EXPECT_TRUE(channel->isChecked());
    EXPECT_TRUE(p.chartRowKeysForTesting().contains(QStringLiteral("lap-analysis-chart-heartRate")));
    EXPECT_EQ(find(QStringLiteral("lap-analysis-inspector")), inspector);
}
