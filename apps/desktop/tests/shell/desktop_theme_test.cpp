#include "apps/desktop/app/desktop_quit_dialog.h"
#include "apps/desktop/features/sessions/presentation/desktop_session_delete_dialog.h"
#include "apps/desktop/features/sessions/presentation/desktop_session_notes_dialog.h"
#include "apps/desktop/theme/desktop_scroll_behavior.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_action_toolbar.h"
#include "apps/desktop/widgets/desktop_icon.h"

#include "quintrel_core/platform/fake_time.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QMouseEvent>
#include <QtGui/QRawFont>
#include <QtGui/QTextLayout>
#include <QtGui/QWheelEvent>
#include <QtCore/QDir>
#include <QtCore/QLibraryInfo>
#include <QtCore/QTranslator>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace quintrel {
namespace {

// Applies the theme for one test and puts the previous look back.
struct ThemeTestScope {
    ThemeTestScope()
        : palette(qApp->palette())
        , sheet(qApp->styleSheet())
        , pushFont(QApplication::font("QPushButton"))
        , toolFont(QApplication::font("QToolButton"))
        , tipFont(QToolTip::font())
    {
        applyDesktopTheme(*qApp);
    }
    ~ThemeTestScope()
    {
        qApp->setStyleSheet(sheet);
        qApp->setPalette(palette);
        QApplication::setFont(pushFont, "QPushButton");
        QApplication::setFont(toolFont, "QToolButton");
        QToolTip::setFont(tipFont);
    }
    QPalette palette;
    QString sheet;
    QFont pushFont;
    QFont toolFont;
    QFont tipFont;
};

TEST(DesktopTheme, RolesTypeScaleAndTimings)
{
    ThemeTestScope theme;
    const QPalette p = qApp->palette();
    EXPECT_EQ(p.color(QPalette::Window).rgba(), DesktopColors::surface);
    EXPECT_EQ(p.color(QPalette::WindowText).rgba(), DesktopColors::onSurface);
    EXPECT_EQ(p.color(QPalette::ToolTipBase).rgba(), DesktopColors::surfaceContainer);
    EXPECT_EQ(DesktopColors::tint(DesktopColors::primary, 0.2).alpha(), 51);
    EXPECT_EQ(DesktopTheme::textStyle(DesktopTextRole::bodyMedium), (DesktopTextStyle{14.5, std::nullopt, 1.45, 0}));
    EXPECT_EQ(DesktopTheme::textStyle(DesktopTextRole::labelSmall), (DesktopTextStyle{11, 400, std::nullopt, 0.9}));
    EXPECT_EQ(DesktopTheme::textStyle(DesktopTextRole::displayLarge).weight, 500);
    EXPECT_EQ(qApp->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 400);
    EXPECT_EQ(qApp->style()->pixelMetric(QStyle::PM_ScrollBarExtent), 9);
    EXPECT_TRUE(QFontInfo(DesktopTheme::monospaceFont(14)).family().contains(QStringLiteral("JetBrains Mono")));
}

// Texts of the components take the theme's styles: a button's label is label large (13.5 with
// spaced letters) unless it chose its own font, a tooltip is body small, and a dialog's title is
// the 16-pixel title.
TEST(DesktopTheme, ComponentTextsTakeTheThemesStyles)
{
    ThemeTestScope theme;
    const QFont label = DesktopTheme::font(DesktopTextRole::labelLarge);
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *push = new QPushButton(QStringLiteral("Export video"), &window);
    setDesktopButtonVariant(push, "filled");
    auto *tool = new QToolButton(&window);
    tool->setText(QStringLiteral("Import session"));
    auto *own = new QPushButton(QStringLiteral("Own"), &window);
    own->setFont(DesktopTheme::font(DesktopTextRole::bodyMedium));
    for (QWidget *w : {static_cast<QWidget *>(push), static_cast<QWidget *>(tool), static_cast<QWidget *>(own)})
        column->addWidget(w);
    window.show();
    for (QWidget *button : {static_cast<QWidget *>(push), static_cast<QWidget *>(tool)}) {
        EXPECT_DOUBLE_EQ(button->font().pointSizeF(), label.pointSizeF());
        EXPECT_NEAR(button->font().letterSpacing(), 0.45, 1.0 / 64);
    }
    EXPECT_DOUBLE_EQ(own->font().pointSizeF(), DesktopTheme::font(DesktopTextRole::bodyMedium).pointSizeF());
    EXPECT_DOUBLE_EQ(QToolTip::font().pointSizeF(), DesktopTheme::font(DesktopTextRole::bodySmall).pointSizeF());

    // In right-to-left languages the letters of a label are not spaced: it would break Arabic joins.
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    EXPECT_DOUBLE_EQ(push->font().letterSpacing(), 0);
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    EXPECT_NEAR(push->font().letterSpacing(), 0.45, 1.0 / 64);

    const auto l10n = lookupAppLocalizations(AppLocale {"en", {}, {}});
    SessionRecordingSummary session;
    session.id = QStringLiteral("s1");
    DesktopSessionDeleteDialog remove(*l10n, session, std::nullopt, DesktopSessionFootage {});
    DesktopSessionNotesDialog notes(*l10n, std::nullopt);
    DesktopQuitDialog quit(*l10n, DesktopExitReason::quit, DesktopQuitWork {.exports = 1});
    const QFont title = DesktopTheme::font(DesktopTextRole::titleLarge);
    for (const auto &[dialog, key] : {std::pair<QWidget *, const char *> {&remove, "desktop-session-delete-title"},
             {&notes, "desktop-session-notes-title"}, {&quit, "desktop-quit-title"}}) {
        auto *shown = dialog->findChild<QLabel *>(QString::fromLatin1(key));
        ASSERT_NE(shown, nullptr) << key;
        EXPECT_DOUBLE_EQ(shown->font().pointSizeF(), title.pointSizeF()) << key;
        EXPECT_EQ(shown->font().weight(), title.weight()) << key;
    }
}

// A chosen chip shows the check mark in place of its own icon; chosen no more, it shows its own
// icon again.
TEST(DesktopTheme, AChosenChipShowsACheckMark)
{
    ThemeTestScope theme;
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    const QIcon calendar = desktopIcon(QStringLiteral("calendar_today"), DesktopColors::of(DesktopColors::onSurface), 16);
    auto *withIcon = new QPushButton(calendar, QStringLiteral("Track days"), &window);
    auto *plain = new QPushButton(QStringLiteral("Copy"), &window);
    for (QPushButton *chip : {withIcon, plain}) {
        chip->setCheckable(true);
        setDesktopButtonVariant(chip, "chip");
        column->addWidget(chip);
    }
    window.show();
    const qint64 own = withIcon->icon().cacheKey();
    EXPECT_TRUE(plain->icon().isNull());
    for (QPushButton *chip : {withIcon, plain}) {
        chip->setChecked(true);
        EXPECT_FALSE(chip->icon().isNull());
        EXPECT_NE(chip->icon().cacheKey(), own);
        // The theme's check mark, drawn in primary.
        const QIcon check = desktopIcon(QStringLiteral("check"), DesktopColors::of(DesktopColors::primary), 16);
        EXPECT_EQ(chip->icon().pixmap(16, 16).toImage(), check.pixmap(16, 16).toImage());
    }
    withIcon->setChecked(false);
    plain->setChecked(false);
    EXPECT_EQ(withIcon->icon().cacheKey(), own);
    EXPECT_TRUE(plain->icon().isNull());
}

// A page's action strip is slimmer than the theme's 30-pixel buttons: its buttons are 26 high,
// filled, plain or destructive, also where the page is dense, and keep their label-medium text
// once placed in the strip (made without a parent, as the pages make them).
TEST(DesktopTheme, AnActionStripsButtonsAreSlimmerThanTheThemesButtons)
{
    ThemeTestScope theme;
    for (const bool dense : {false, true}) {
        QWidget page;
        page.setProperty("desktopDense", dense);
        auto *column = new QVBoxLayout(&page);
        auto *save = new DesktopActionToolbarButton(QStringLiteral("Save"), QStringLiteral("save"), [] {}, QStringLiteral("save"), true);
        auto *rename = new DesktopActionToolbarButton(QStringLiteral("Rename"), QStringLiteral("edit"), [] {}, QStringLiteral("rename"));
        auto *remove = new DesktopActionToolbarButton(QStringLiteral("Delete"), QStringLiteral("delete"), [] {}, QStringLiteral("delete"), false, true);
        column->addWidget(new DesktopActionToolbar({save, rename, remove}, QStringLiteral("strip-row"), &page));
        page.resize(800, 120);
        page.show();
        for (QToolButton *button : {save, rename, remove}) {
            EXPECT_EQ(button->height(), 26) << button->text().toStdString() << (dense ? " dense" : "");
            EXPECT_EQ(button->font().pointSizeF(), DesktopTheme::font(DesktopTextRole::labelMedium).pointSizeF())
                << button->text().toStdString();
        }
    }
}

// Every themed button is 30 high, push or tool, text or icon, and a text button 22 where the page
// is dense: Qt gives a styled tool button 3 more than the sheet asks for. An icon button is square.
TEST(DesktopTheme, ToolButtonsAreAsHighAsPushButtons)
{
    ThemeTestScope theme;
    for (const bool dense : {false, true}) {
        QWidget page;
        page.setProperty("desktopDense", dense);
        auto *column = new QVBoxLayout(&page);
        auto *push = new QPushButton(QStringLiteral("Open"), &page);
        auto *filled = new QPushButton(QStringLiteral("Export video"), &page);
        setDesktopButtonVariant(filled, "filled");
        auto *text = new QToolButton(&page);
        text->setText(QStringLiteral("Sessions"));
        auto *withIcon = new QToolButton(&page);
        withIcon->setText(QStringLiteral("Import"));
        withIcon->setIcon(desktopIcon(QStringLiteral("download"), DesktopColors::of(DesktopColors::onSurface), 16));
        withIcon->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        auto *icon = new QToolButton(&page);
        setDesktopButtonVariant(icon, "icon");
        icon->setIcon(desktopIcon(QStringLiteral("refresh"), DesktopColors::of(DesktopColors::onSurface), 20));
        icon->setIconSize(QSize(20, 20));
        auto *made = makeDesktopIconButton(QStringLiteral("menu"), QStringLiteral("menu"), QStringLiteral("Menu"), &page);
        const std::vector<QWidget *> buttons {push, filled, text, withIcon, icon, made};
        for (QWidget *button : buttons)
            column->addWidget(button, 0, Qt::AlignLeft);
        page.show();
        const int high = dense ? 22 : DesktopMetrics::buttonMinHeight;
        for (QWidget *button : buttons) {
            if (dense && (button == icon || button == made))
                continue;
            EXPECT_EQ(button->height(), high) << button->metaObject()->className() << " "
                                              << qobject_cast<QAbstractButton *>(button)->text().toStdString() << (dense ? " dense" : "");
        }
        for (QWidget *square : {static_cast<QWidget *>(icon), static_cast<QWidget *>(made)}) {
            EXPECT_EQ(square->width(), square->height()) << (dense ? "dense" : "");
            if (!dense) {
                EXPECT_EQ(square->width(), DesktopMetrics::iconButtonSize);
            }
        }
    }
}

// A focused button looks as it does unfocused: the program's ring round it shows the focus, and
// no frame of the style's own draws a second ring inside it.
TEST(DesktopTheme, AFocusedButtonDrawsNoRingOfItsOwn)
{
    ThemeTestScope theme;
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *tonal = new QPushButton(QStringLiteral("Don't share"), &window);
    setDesktopButtonVariant(tonal, "tonal");
    auto *plain = new QPushButton(QStringLiteral("Change"), &window);
    auto *tool = new QToolButton(&window);
    tool->setText(QStringLiteral("Import"));
    auto *check = new QCheckBox(QStringLiteral("Include"), &window);
    const std::vector<QWidget *> controls {tonal, plain, tool, check};
    for (QWidget *control : controls) {
        control->setFocusPolicy(Qt::StrongFocus);
        column->addWidget(control);
    }
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    // As after a Tab: the style draws its frame only once the keyboard moved the focus.
    window.setAttribute(Qt::WA_KeyboardFocusChange);
    for (QWidget *control : controls) {
        window.setFocus();
        const QImage unfocused = control->grab().toImage();
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control->hasFocus()) << control->metaObject()->className();
        EXPECT_EQ(control->grab().toImage(), unfocused) << control->metaObject()->className();
    }
}

// A button that chose a font of its own keeps it, whether it was made in its window or without a
// parent and placed there later, before or after the window shows.
TEST(DesktopTheme, AButtonKeepsItsOwnFontWhereverItWasMade)
{
    ThemeTestScope theme;
    const QFont own = DesktopTheme::font(DesktopTextRole::labelMedium);
    for (const bool shownFirst : {false, true}) {
        QWidget window;
        window.setProperty("desktopDense", true);
        window.setStyleSheet(QStringLiteral("QWidget#frame { background: red; }"));
        auto *column = new QVBoxLayout(&window);
        if (shownFirst)
            window.show();
        auto *push = new QPushButton(QStringLiteral("Open"));
        auto *tool = new QToolButton;
        tool->setText(QStringLiteral("Import"));
        auto *variant = new QPushButton(QStringLiteral("Export"));
        // Polished before its font is set, as a variant polishes it.
        setDesktopButtonVariant(variant, "filled");
        for (QAbstractButton *button : {static_cast<QAbstractButton *>(push), static_cast<QAbstractButton *>(tool), static_cast<QAbstractButton *>(variant)})
            button->setFont(own);
        for (QAbstractButton *button : {static_cast<QAbstractButton *>(push), static_cast<QAbstractButton *>(tool), static_cast<QAbstractButton *>(variant)})
            column->addWidget(button);
        window.show();
        for (QAbstractButton *button : {static_cast<QAbstractButton *>(push), static_cast<QAbstractButton *>(tool), static_cast<QAbstractButton *>(variant)})
            EXPECT_DOUBLE_EQ(button->font().pointSizeF(), own.pointSizeF()) << button->text().toStdString() << (shownFirst ? " shown first" : "");
    }
}

// Tab and Shift+Tab pass over a scrolled area that holds controls, from the control before it to
// its first control and back; an area of text alone keeps its stop so the keys can scroll it.
TEST(DesktopTheme, TabPassesOverAScrolledAreaToItsControls)
{
    ThemeTestScope theme;
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    const auto button = [&window](const QString &name, QWidget *parent, QBoxLayout *into) {
        auto *b = new QPushButton(name, parent ? parent : &window);
        b->setObjectName(name);
        b->setFocusPolicy(Qt::StrongFocus);
        into->addWidget(b);
        return b;
    };
    button(QStringLiteral("before"), nullptr, column);
    auto *area = new QScrollArea(&window);
    area->setObjectName(QStringLiteral("area"));
    auto *inner = new QWidget;
    auto *innerColumn = new QVBoxLayout(inner);
    button(QStringLiteral("first"), inner, innerColumn);
    button(QStringLiteral("second"), inner, innerColumn);
    area->setWidget(inner);
    column->addWidget(area);
    auto *text = new QScrollArea(&window);
    text->setObjectName(QStringLiteral("text"));
    text->setWidget(new QLabel(QStringLiteral("Only words")));
    column->addWidget(text);
    button(QStringLiteral("after"), nullptr, column);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    window.findChild<QWidget *>(QStringLiteral("before"))->setFocus(Qt::OtherFocusReason);
    const auto walk = [](Qt::KeyboardModifiers modifiers, int steps) {
        QStringList reached;
        for (int i = 0; i < steps; ++i) {
            QKeyEvent key(QEvent::KeyPress, modifiers ? Qt::Key_Backtab : Qt::Key_Tab, modifiers);
            QApplication::sendEvent(QApplication::focusWidget(), &key);
            reached << QApplication::focusWidget()->objectName();
        }
        return reached;
    };
    EXPECT_EQ(walk(Qt::NoModifier, 4), (QStringList {"first", "second", "text", "after"}));
    EXPECT_EQ(walk(Qt::ShiftModifier, 4), (QStringList {"text", "second", "first", "before"}));
}

QColor themeTestThumbColour(QScrollBar *bar)
{
    const QImage image = bar->grab().toImage();
    return image.pixelColor(image.width() / 2, 12);
}

TEST(DesktopScrollBehavior, VerticalShowsTheThumbAtRestAndLightensItWhileDragged)
{
    ThemeTestScope theme;
    QScrollArea area;
    auto *content = new QLabel(QStringLiteral("tall"));
    content->setMinimumSize(100, 2000);
    area.setWidget(content);
    area.resize(300, 300);
    DesktopScrollBehavior::apply(area, Qt::Vertical);
    area.show();
    drainPostedEvents();
    QScrollBar *bar = area.verticalScrollBar();
    EXPECT_TRUE(bar->isVisible()); // before any scrolling
    EXPECT_EQ(bar->width(), 9);
    // The viewport ends 13 before the right edge: 9 of bar and 4 of margin.
    EXPECT_EQ(area.width() - (area.viewport()->geometry().right() + 1), 13);
    EXPECT_EQ(themeTestThumbColour(bar).rgba(), DesktopColors::outlineVariant);

    const QPoint onThumb(4, 12);
    QMouseEvent press(QEvent::MouseButtonPress, onThumb, bar->mapToGlobal(onThumb), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &press);
    EXPECT_EQ(themeTestThumbColour(bar).rgba(), DesktopColors::onSurfaceVariant);
    QMouseEvent release(QEvent::MouseButtonRelease, onThumb, bar->mapToGlobal(onThumb), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &release);

    // Once everything is in view the bar keeps its room but draws no thumb, and draws it again
    // when the content grows.
    content->setMinimumSize(100, 100);
    content->resize(100, 100);
    drainPostedEvents();
    ASSERT_EQ(bar->maximum(), 0);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(area.width() - (area.viewport()->geometry().right() + 1), 13);
    EXPECT_EQ(themeTestThumbColour(bar).rgba(), QColor(Qt::transparent).rgba());
    content->setMinimumSize(100, 2000);
    content->resize(100, 2000);
    drainPostedEvents();
    EXPECT_EQ(themeTestThumbColour(bar).rgba(), DesktopColors::outlineVariant);

    QScrollArea strip;
    auto *wide = new QLabel(QStringLiteral("wide"));
    wide->setMinimumSize(2000, 40);
    strip.setWidget(wide);
    strip.resize(300, 60);
    DesktopScrollBehavior::apply(strip, Qt::Horizontal);
    strip.show();
    EXPECT_FALSE(strip.horizontalScrollBar()->isVisible());
    EXPECT_EQ(strip.viewport()->width(), strip.width() - 2 * strip.frameWidth());
    // Without a bar, the wheel scrolls it sideways.
    const QPointF inStrip(20, 20);
    QWheelEvent turn(inStrip, strip.viewport()->mapToGlobal(inStrip), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(strip.viewport(), &turn);
    EXPECT_GT(strip.horizontalScrollBar()->value(), 0);
}

// Every scroll area of the content takes the behaviour by the bars its page left on, and its
// end padding follows the text direction; an area outside the content is left as it was.
TEST(DesktopScrollBehavior, TheContentsAreasTakeItByTheirBarsWhenTheyFirstShow)
{
    ThemeTestScope theme;
    QWidget window;
    auto *content = new QWidget(&window);
    new DesktopScrollBehaviorScope(*content);
    auto *outside = new QScrollArea(&window);
    auto *column = new QVBoxLayout(content);
    struct Case {
        const char *name;
        std::optional<Qt::ScrollBarPolicy> vertical, horizontal;
        Qt::ScrollBarPolicy wantVertical, wantHorizontal;
        int wantEndPadding;
    };
    const Case cases[] = {
        {"plain", std::nullopt, std::nullopt, Qt::ScrollBarAlwaysOn, Qt::ScrollBarAlwaysOff, 13},
        {"vertical", std::nullopt, Qt::ScrollBarAlwaysOff, Qt::ScrollBarAlwaysOn, Qt::ScrollBarAlwaysOff, 13},
        {"strip", Qt::ScrollBarAlwaysOff, Qt::ScrollBarAsNeeded, Qt::ScrollBarAlwaysOff, Qt::ScrollBarAlwaysOff, 0},
        {"own", Qt::ScrollBarAlwaysOff, Qt::ScrollBarAlwaysOff, Qt::ScrollBarAlwaysOff, Qt::ScrollBarAlwaysOff, 0},
    };
    std::vector<QScrollArea *> areas;
    for (const Case &c : cases) {
        auto *area = new QScrollArea;
        auto *tall = new QLabel(QString::fromLatin1(c.name));
        tall->setMinimumSize(100, 2000);
        area->setWidget(tall);
        area->setFrameShape(QFrame::NoFrame);
        if (c.vertical)
            area->setVerticalScrollBarPolicy(*c.vertical);
        if (c.horizontal)
            area->setHorizontalScrollBarPolicy(*c.horizontal);
        area->setFixedSize(300, 120);
        column->addWidget(area);
        areas.push_back(area);
    }
    outside->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    window.resize(400, 800);
    content->resize(400, 600);
    window.show();
    drainPostedEvents();
    const auto endGap = [](QScrollArea *area, bool rtl) {
        const QRect viewport = area->viewport()->geometry();
        return rtl ? viewport.left() : area->width() - (viewport.right() + 1);
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(areas[i]->verticalScrollBarPolicy(), c.wantVertical) << c.name;
        EXPECT_EQ(areas[i]->horizontalScrollBarPolicy(), c.wantHorizontal) << c.name;
        EXPECT_EQ(endGap(areas[i], false), c.wantEndPadding) << c.name;
    }
    EXPECT_EQ(outside->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);

    content->setLayoutDirection(Qt::RightToLeft);
    drainPostedEvents();
    EXPECT_EQ(endGap(areas[0], true), 13);
    EXPECT_EQ(endGap(areas[0], false), 0);
}

// Whether the groove shows the fill an eighth of the way in from the left and from the right end.
std::pair<bool, bool> themeTestSliderFilledEnds(QSlider &slider)
{
    const QImage image = slider.grab().toImage();
    const auto filledAt = [&](int x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixel(x, y) == DesktopColors::primary)
                return true;
        }
        return false;
    };
    return {filledAt(image.width() / 8), filledAt(image.width() * 7 / 8)};
}

TEST(DesktopTheme, ASliderFillsFromItsMinimumInEitherDirectionAndAfterASwitch)
{
    ThemeTestScope theme;
    QWidget holder;
    holder.resize(240, 40);
    auto *slider = new QSlider(Qt::Horizontal, &holder);
    slider->setGeometry(0, 0, 240, 40);
    slider->setRange(0, 100);
    slider->setValue(50);
    holder.show();
    drainPostedEvents();
    EXPECT_EQ(themeTestSliderFilledEnds(*slider), std::make_pair(true, false));

    holder.setLayoutDirection(Qt::RightToLeft);
    drainPostedEvents();
    EXPECT_EQ(themeTestSliderFilledEnds(*slider), std::make_pair(false, true));

    QSlider built(Qt::Horizontal);
    built.setLayoutDirection(Qt::RightToLeft);
    built.resize(240, 40);
    built.setValue(50);
    built.show();
    drainPostedEvents();
    EXPECT_EQ(themeTestSliderFilledEnds(built), std::make_pair(false, true));

    holder.setLayoutDirection(Qt::LeftToRight);
    drainPostedEvents();
    EXPECT_EQ(themeTestSliderFilledEnds(*slider), std::make_pair(true, false));
}

TEST(DesktopTheme, QtsOwnFileDialogKeepsItsButtonsWholeWhileTheProgramsButtonsTakeTheTheme)
{
    ThemeTestScope theme;
    struct Case {
        const char *language;
        Qt::LayoutDirection direction;
    };
    for (const Case &c : {Case {"de", Qt::LeftToRight}, Case {"ar", Qt::RightToLeft}}) {
        SCOPED_TRACE(c.language);
        QTranslator qt;
        if (qt.load(QStringLiteral("qtbase_") + QLatin1String(c.language), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            qApp->installTranslator(&qt);
        QFileDialog dialog(nullptr, QStringLiteral("Open"), QDir::tempPath());
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setLayoutDirection(c.direction);
        dialog.resize(700, 450);
        dialog.show();
        drainPostedEvents();
        for (const char *name : {"backButton", "toParentButton", "newFolderButton", "listModeButton", "detailModeButton"}) {
            auto *button = dialog.findChild<QToolButton *>(QLatin1String(name));
            ASSERT_NE(button, nullptr) << name;
            // The stock metrics leave room for the whole icon; the theme's padding would not.
            EXPECT_LE(button->sizeHint().width(), button->width()) << name;
            EXPECT_GE(button->width(), button->iconSize().width()) << name;
        }
        auto *box = dialog.findChild<QDialogButtonBox *>();
        ASSERT_NE(box, nullptr);
        for (QAbstractButton *button : box->buttons()) {
            const int text = button->fontMetrics().horizontalAdvance(button->text().remove(QLatin1Char('&')));
            EXPECT_GT(button->width(), text) << button->text().toStdString();
        }
        qApp->removeTranslator(&qt);
    }

    QWidget holder;
    auto *own = new QPushButton(QStringLiteral("Open"), &holder);
    holder.show();
    drainPostedEvents();
    EXPECT_GE(own->sizeHint().height(), 30);
}

TEST(DesktopTheme, TheProgramsMessageBoxesTakeItsButtonsWholeInEveryDirection)
{
    ThemeTestScope theme;
    for (const char *language : {"de", "ar"}) {
        SCOPED_TRACE(language);
        QTranslator qt;
        if (qt.load(QStringLiteral("qtbase_") + QLatin1String(language), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            qApp->installTranslator(&qt);
        QMessageBox box(QMessageBox::Question, QStringLiteral("Quintrel"), QStringLiteral("Delete the session?"),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setLayoutDirection(QLatin1String(language) == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
        box.show();
        drainPostedEvents();
        const QList<QAbstractButton *> buttons = box.buttons();
        ASSERT_EQ(buttons.size(), 3);
        for (QAbstractButton *button : buttons) {
            EXPECT_TRUE(button->property("desktopThemed").toBool()) << button->text().toStdString();
            const int text = button->fontMetrics().horizontalAdvance(button->text().remove(QLatin1Char('&')));
            // The theme's 12 px on each side stay clear of the text.
            EXPECT_GE(button->width(), text + 24) << button->text().toStdString();
        }
        qApp->removeTranslator(&qt);
    }
}

TEST(DesktopTheme, ArabicLettersStayJoinedInMonospacedAndSpacedLabels)
{
    ThemeTestScope theme;
    QTextLayout layout(QStringLiteral(u"12:05 \u0645\u0633\u062A\u0648\u0631\u062F"), DesktopTheme::monospaceFont(14));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    bool sawArabic = false;
    for (const QGlyphRun &run : layout.glyphRuns()) {
        const QString family = run.rawFont().familyName();
        const bool fixed = QFontDatabase::isFixedPitch(family, run.rawFont().styleName());
        if (family.contains(QStringLiteral("JetBrains Mono")))
            continue;
        sawArabic = true;
        EXPECT_FALSE(fixed) << family.toStdString();
    }
    EXPECT_TRUE(sawArabic);

    // Spaced labels keep their spacing, but not right to left, where it would part joined letters.
    EXPECT_GT(DesktopTheme::font(DesktopTextRole::labelSmall).letterSpacing(), 0);
    qApp->setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(DesktopTheme::font(DesktopTextRole::labelSmall).letterSpacing(), 0);
    qApp->setLayoutDirection(Qt::LeftToRight);
}

bool themeTestNear(QColor seen, QRgb wanted, int tolerance)
{
    const QColor want = DesktopColors::of(wanted);
    return std::abs(seen.red() - want.red()) <= tolerance && std::abs(seen.green() - want.green()) <= tolerance
        && std::abs(seen.blue() - want.blue()) <= tolerance;
}

// A radio row shows its mark on the dark surface whether chosen or not: a ring in the secondary
// text colour, or a primary ring around a primary dot; the space between stays the surface's.
TEST(DesktopTheme, ARadioMarkReadsChosenOrNotInEitherDirection)
{
    ThemeTestScope theme;
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        for (const bool chosen : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "rtl " << (direction == Qt::RightToLeft) << " chosen " << chosen);
            QRadioButton radio(QStringLiteral("Lap 12 · 1:02.34"));
            radio.setLayoutDirection(direction);
            radio.setChecked(chosen);
            radio.resize(radio.sizeHint());
            radio.show();
            drainPostedEvents();
            QStyleOptionButton option;
            option.initFrom(&radio);
            const QRect mark = radio.style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, &radio);
            ASSERT_EQ(mark.size(), QSize(16, 16));
            EXPECT_EQ(mark.center().x() < radio.width() / 2, direction == Qt::LeftToRight);
            const QImage image = radio.grab().toImage();
            const int y = mark.top() + 7;
            const QColor edge = image.pixelColor(mark.left(), y);
            const QColor between = image.pixelColor(mark.left() + 4, y);
            const QColor centre = image.pixelColor(mark.left() + 7, y);
            EXPECT_TRUE(themeTestNear(edge, chosen ? DesktopColors::primary : DesktopColors::onSurfaceVariant, 24))
                << edge.name().toStdString();
            EXPECT_TRUE(themeTestNear(between, DesktopColors::surface, 8)) << between.name().toStdString();
            EXPECT_TRUE(themeTestNear(centre, chosen ? DesktopColors::primary : DesktopColors::surface, 8))
                << centre.name().toStdString();
        }
    }
}

// A check box is a 16 px box at the start of its row: bordered while not ticked, and filled with
// primary under a mark in the text-on-primary colour when ticked, or a dash when partly ticked.
TEST(DesktopTheme, ATickedCheckBoxShowsItsMarkInEitherDirection)
{
    ThemeTestScope theme;
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        for (const Qt::CheckState state : {Qt::Unchecked, Qt::Checked, Qt::PartiallyChecked}) {
            SCOPED_TRACE(::testing::Message() << "rtl " << (direction == Qt::RightToLeft) << " state " << state);
            QCheckBox box(QStringLiteral("GX010001.MP4"));
            box.setTristate(state == Qt::PartiallyChecked);
            box.setLayoutDirection(direction);
            box.setCheckState(state);
            box.resize(box.sizeHint());
            box.show();
            drainPostedEvents();
            QStyleOptionButton option;
            option.initFrom(&box);
            const QRect mark = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
            ASSERT_EQ(mark.size(), QSize(16, 16));
            EXPECT_EQ(mark.center().x() < box.width() / 2, direction == Qt::LeftToRight);
            const QImage image = box.grab().toImage();
            const QPoint at = mark.topLeft();
            const QColor inside = image.pixelColor(at + QPoint(3, 3));
            const QColor edge = image.pixelColor(at + QPoint(0, 8));
            // On the mark's lowest corner, and on the middle of the dash.
            const QColor onMark = image.pixelColor(at + QPoint(7, 11));
            const QColor onDash = image.pixelColor(at + QPoint(8, 8));
            if (state == Qt::Unchecked) {
                EXPECT_TRUE(themeTestNear(edge, DesktopColors::outlineVariant, 12)) << edge.name().toStdString();
                EXPECT_TRUE(themeTestNear(inside, DesktopColors::surface, 8)) << inside.name().toStdString();
                EXPECT_TRUE(themeTestNear(onMark, DesktopColors::surface, 8)) << onMark.name().toStdString();
                continue;
            }
            EXPECT_TRUE(themeTestNear(inside, DesktopColors::primary, 8)) << inside.name().toStdString();
            const QColor drawn = state == Qt::Checked ? onMark : onDash;
            EXPECT_TRUE(themeTestNear(drawn, DesktopColors::onPrimary, 40)) << drawn.name().toStdString();
        }
    }
}

// The content of a scroll area in a dialog sits on the dialog's colour, not on a box of the
// page's; content given a colour of its own keeps it.
TEST(DesktopTheme, AScrolledListInADialogSitsOnTheDialogsColour)
{
    ThemeTestScope theme;
    for (const bool ownColour : {false, true}) {
        SCOPED_TRACE(ownColour ? "own colour" : "no colour of its own");
        QDialog dialog;
        auto *column = new QVBoxLayout(&dialog);
        auto *area = new QScrollArea(&dialog);
        area->setWidgetResizable(true);
        auto *content = new QWidget;
        if (ownColour) {
            QPalette palette = content->palette();
            palette.setColor(QPalette::Window, DesktopColors::of(DesktopColors::tertiary));
            content->setPalette(palette);
        }
        auto *rows = new QVBoxLayout(content);
        rows->addWidget(new QCheckBox(QStringLiteral("GX010001.MP4"), content));
        rows->addStretch(1);
        area->setWidget(content);
        column->addWidget(area);
        dialog.resize(400, 300);
        dialog.show();
        drainPostedEvents();
        const QImage shot = dialog.grab().toImage();
        const QPoint empty = area->mapTo(&dialog, QPoint(area->width() / 2, area->height() - 20));
        EXPECT_EQ(shot.pixelColor(empty).rgb(),
            DesktopColors::of(ownColour ? DesktopColors::tertiary : DesktopColors::surfaceContainer).rgb());
    }
}

// A dialog's answers stand at its end with the way out first and the main action last, in the
// reading direction.
TEST(DesktopTheme, ADialogsWayOutStandsBeforeItsMainActionAtTheEnd)
{
    ThemeTestScope theme;
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::RightToLeft ? "rtl" : "ltr");
        QDialog dialog;
        dialog.setLayoutDirection(direction);
        auto *column = new QVBoxLayout(&dialog);
        auto *buttons = new QDialogButtonBox(&dialog);
        QPushButton *remove = buttons->addButton(QStringLiteral("Remove"), QDialogButtonBox::AcceptRole);
        QPushButton *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
        column->addWidget(buttons);
        dialog.resize(400, 120);
        dialog.show();
        drainPostedEvents();
        const bool ltr = direction == Qt::LeftToRight;
        EXPECT_EQ(cancel->x() < remove->x(), ltr);
        // The main action ends the line, on the end side.
        const int end = ltr ? remove->geometry().right() : buttons->width() - remove->x();
        EXPECT_GT(end, buttons->width() - 30);
    }
}

// A divider, across or along, is a line in the outline colour, not in the text colour; a line
// given its own colour keeps it.
TEST(DesktopTheme, ADividerIsDrawnInTheOutlineColour)
{
    ThemeTestScope theme;
    for (const QFrame::Shape shape : {QFrame::HLine, QFrame::VLine}) {
        for (const bool own : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (shape == QFrame::HLine ? "across" : "along") << (own ? " own colour" : ""));
            QFrame line;
            line.setFrameShape(shape);
            if (own) {
                QPalette palette = line.palette();
                palette.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::primary));
                line.setPalette(palette);
            }
            line.resize(40, 40);
            line.show();
            drainPostedEvents();
            const QImage image = line.grab().toImage();
            const QColor drawn = image.pixelColor(image.width() / 2, image.height() / 2);
            EXPECT_EQ(drawn.rgb(), DesktopColors::of(own ? DesktopColors::primary : DesktopColors::outlineVariant).rgb())
                << drawn.name().toStdString();
        }
    }
}

// Whether a button's pixel is drawn over its fill, which is what it shows just inside its
// border on that line.
bool themeTestInked(const QImage &image, int x, int y)
{
    return image.pixel(x, y) != image.pixel(3, y);
}

// A menu button's arrow stands after its text in the reading direction, on the text's line,
// whether the button is as wide as its text or wider.
TEST(DesktopTheme, AMenuButtonsArrowFollowsItsTextOnTheTextsLine)
{
    ThemeTestScope theme;
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        for (const int extra : {0, 80}) {
            SCOPED_TRACE(::testing::Message() << "rtl " << (direction == Qt::RightToLeft) << " extra " << extra);
            QWidget host;
            host.setLayoutDirection(direction);
            auto *menu = new QToolButton(&host);
            menu->setText(QStringLiteral("Hintergrund"));
            menu->setToolButtonStyle(Qt::ToolButtonTextOnly);
            menu->setPopupMode(QToolButton::InstantPopup);
            menu->setMenu(new QMenu(menu));
            setDesktopButtonVariant(menu, "outlined");
            host.show();
            drainPostedEvents();
            const QSize size(menu->sizeHint().width() + extra, std::max(menu->sizeHint().height(), 34));
            menu->resize(size);
            const QImage drawn = menu->grab().toImage();
            QRect all;
            for (int y = 4; y < drawn.height() - 4; ++y)
                for (int x = 4; x < drawn.width() - 4; ++x)
                    if (themeTestInked(drawn, x, y))
                        all |= QRect(x, y, 1, 1);
            // The arrow is the run of inked columns on the trailing side, apart from the text's.
            ASSERT_FALSE(all.isEmpty());
            const bool ltr = direction == Qt::LeftToRight;
            const auto inked = [&](int x) {
                if (x < all.left() || x > all.right())
                    return false;
                for (int y = all.top(); y <= all.bottom(); ++y)
                    if (themeTestInked(drawn, x, y))
                        return true;
                return false;
            };
            const int step = ltr ? -1 : 1;
            int x = ltr ? all.right() : all.left();
            while (inked(x))
                x += step;
            const int arrowEdge = x - step;
            int gapEnd = x;
            while (!inked(gapEnd) && gapEnd >= all.left() && gapEnd <= all.right())
                gapEnd += step;
            ASSERT_TRUE(inked(gapEnd)) << "no text apart from the arrow";
            const QRect arrowSpan = ltr ? QRect(QPoint(arrowEdge, all.top()), QPoint(all.right(), all.bottom()))
                                        : QRect(QPoint(all.left(), all.top()), QPoint(arrowEdge, all.bottom()));
            const QRect textSpan = ltr ? QRect(QPoint(all.left(), all.top()), QPoint(gapEnd, all.bottom()))
                                       : QRect(QPoint(gapEnd, all.top()), QPoint(all.right(), all.bottom()));
            const auto inkIn = [&](const QRect &span) {
                QRect ink;
                for (int y = span.top(); y <= span.bottom(); ++y)
                    for (int x = span.left(); x <= span.right(); ++x)
                        if (themeTestInked(drawn, x, y))
                            ink |= QRect(x, y, 1, 1);
                return ink;
            };
            const QRect arrowInk = inkIn(arrowSpan), text = inkIn(textSpan);
            EXPECT_LE(arrowInk.width(), 12);
            EXPECT_GT(text.width(), 40);
            EXPECT_LE(std::abs(arrowInk.center().y() - text.center().y()), 2) << arrowInk.center().y() << " " << text.center().y();
            // Apart from the text, and right after it when the button is as wide as its text.
            const int gap = ltr ? arrowInk.left() - text.right() : text.left() - arrowInk.right();
            EXPECT_GE(gap, 4);
            if (extra == 0) {
                EXPECT_LE(gap, 12);
            }
        }
    }
}

// A drop-down box too narrow for its item shows the item's start and an ellipsis, in either
// direction, instead of letters cut off at its arrow; a box as wide as it asks for shows its
// items whole.
TEST(DesktopTheme, AComboTooNarrowForItsItemEndsItInAnEllipsis)
{
    ThemeTestScope theme;
    // Drawn with a face every set-up installs, whatever the machine's own text face, in a
    // program that runs left to right: the box's own direction decides.
    QFont face = qApp->font();
    face.setFamilies({QStringLiteral("DejaVu Sans")});
    face.setPixelSize(14);
    ASSERT_EQ(qApp->layoutDirection(), Qt::LeftToRight);
    const auto shot = [&face](const QString &item, Qt::LayoutDirection direction, int width) {
        QComboBox combo;
        combo.setFont(face);
        combo.setLayoutDirection(direction);
        combo.addItem(item);
        combo.setFixedWidth(width);
        combo.show();
        drainPostedEvents();
        return combo.grab().toImage();
    };
    const auto elidedShown = [&](const QString &item, Qt::LayoutDirection direction, int width) {
        // Some start of the item with an ellipsis that is itself in view: a start long enough to
        // run under the arrow is cut off as the whole item is.
        const QImage shown = shot(item, direction, width);
        for (int length = int(item.size()) - 1; length > 0; --length) {
            const QImage elided = shot(item.left(length) + QChar(0x2026), direction, width);
            if (elided == shown && elided != shot(item.left(length), direction, width))
                return length;
        }
        return -1;
    };
    struct Case {
        const char16_t *item;
        Qt::LayoutDirection direction;
    };
    const Case tooLong[] = {{u"Standard (Querformat) (Kopie)", Qt::LeftToRight},
        {u"الافتراضي (أفقي) (نسخة) (نسخة)", Qt::RightToLeft}};
    for (const Case &c : tooLong) {
        const QString item = QString::fromUtf16(c.item);
        SCOPED_TRACE(item.toStdString());
        EXPECT_GT(elidedShown(item, c.direction, 180), 3);
    }
    // A Latin item in a right-to-left box ends in its ellipsis at its own end, on the right.
    {
        const QString item = QStringLiteral("Standard (Querformat) (Kopie)");
        const QImage shown = shot(item, Qt::RightToLeft, 180);
        bool atItsEnd = false;
        for (int length = int(item.size()) - 1; length > 0 && !atItsEnd; --length) {
            const QString cut = item.left(length) + QChar(0x2026);
            atItsEnd = shown == shot(QChar(0x2066) + cut + QChar(0x2069), Qt::RightToLeft, 180)
                && shown != shot(cut, Qt::RightToLeft, 180);
        }
        EXPECT_TRUE(atItsEnd);
    }
    const Case fitting[] = {{u"Lap 1", Qt::LeftToRight}, {u"اللفة 1", Qt::RightToLeft}};
    for (const Case &c : fitting) {
        const QString item = QString::fromUtf16(c.item);
        SCOPED_TRACE(item.toStdString());
        QComboBox sized;
        sized.setFont(face);
        sized.addItem(item);
        EXPECT_EQ(elidedShown(item, c.direction, sized.sizeHint().width()), -1);
    }
}

} // namespace
} // namespace quintrel
