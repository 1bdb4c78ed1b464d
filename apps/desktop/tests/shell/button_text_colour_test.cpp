/*
 * Builds real screens' widgets and small hand-made buttons under the program's theme, finds one
 * label in each and compares the colour it is drawn in with the colour expected. Each case carries
 * a factory for the widget, a way to name the label and the expected ink. The theme and the
 * localization are set up before the first widget and outlive them all, while each widget lives
 * for one pass of the loop.
 */
#include "apps/desktop/tests/support/themed_ink.h"
#include "apps/desktop/features/lap_analysis/presentation/lap_channel_picker.h"
#include "apps/desktop/features/media_import/presentation/desktop_add_media_dialog.h"
#include "apps/desktop/features/session_video/presentation/session_video_sync_status_chip.h"
#include "apps/desktop/features/sessions/presentation/session_day_timeline.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_elided_label.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QTimeZone>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

namespace quintrel {
namespace {


// The label of that object name, else the one whose text holds `text`.
QLabel *labelWithText(QWidget *in, const QString &text)
{
    // The object name is tried first, so a case can point at a label whose text depends on its
    // data, such as the timeline's position.
    if (auto *named = in->findChild<QLabel *>(text))
        return named;
    for (auto *label : in->findChildren<QLabel *>()) {
        // An elided label may show a shortened text, so its full text is searched; otherwise a
        // narrow widget could hide the match.
        const auto *elided = qobject_cast<DesktopElidedLabel *>(label);
        if ((elided ? elided->fullText() : label->text()).contains(text))
            return label;
    }
    return nullptr;
}

// A button with a text given the tertiary colour, straight on the button or on a widget inside it.
std::unique_ptr<QWidget> buttonTextFixture(std::unique_ptr<QAbstractButton> button, bool nested, bool disabled, std::optional<QColor> whenDisabled)
{
    // No layout is at work here, so the sizes are set by hand. The holder gets the button's full
    // 200 by 40, since a child is clipped to its parent and the 150 by 30 label must fit inside.
    button->resize(200, 40);
    QWidget *holder = button.get();
    // The label then is the button's grandchild, which tests that its colour holds at that depth
    // too.
    if (nested) {
        holder = new QWidget(button.get());
        holder->resize(200, 40);
    }
    auto *label = new QLabel(QStringLiteral("Probe text"), holder);
    label->setObjectName(QStringLiteral("probe"));
    label->resize(150, 30);
    // Disabling the button below disables the label with it, and then whenDisabled matters: with a
    // colour given the label is expected in that one, with none it is expected to keep the
    // tertiary colour.
    setDesktopTextColour(label, DesktopColors::of(DesktopColors::tertiary), whenDisabled);
    button->setEnabled(!disabled);
    return button;
}

// A screen's widget holding a button with texts in it, and the text to look at.
struct ButtonTextCase {
    const char *name;
    // A function and not a finished widget, so that each widget is made inside the loop, under the
    // theme, and is gone before the next one.
    std::function<std::unique_ptr<QWidget>(LocalizationService &)> make;
    // Gives either an object name or a part of the shown text; labelWithText accepts both.
    std::function<QString(LocalizationService &)> text;
    QRgb ink;
};

// Under the program's theme a text inside a button, or inside a row built on one, is drawn in
// the colour its screen gave it, not in the button's text colour.
TEST(ButtonTexts, ATextInsideAButtonIsDrawnInItsOwnColourUnderTheTheme)
{
    // Must be in place before any widget is built and stay until the last one has been drawn.
    const quintrel::testing::AppThemeScope theme;
    LocalizationService localization;
    // A fixed language, so the hint looked up in the catalogue is the one the dialog shows,
    // whatever the machine's own language.
    localization.setLocale(AppLocale::fromString(u"en"));
    const ButtonTextCase cases[] = {
        {"add-media option subtitle",
            [](LocalizationService &l) { return std::make_unique<DesktopAddMediaDialog>(DesktopAddMediaDialog::Inputs{}, l); },
            [](LocalizationService &l) { return l.l10n().desktopImportFolderHint(); }, DesktopColors::onSurfaceVariant},
        {"day timeline position",
            [](LocalizationService &l) {
                // Fixed times in UTC keep the machine's time zone out of it. The recordings run
                // from 9:00 to 9:20 and from 10:00 to 10:20.
                const QDateTime nine(QDate(2025, 3, 5), QTime(9, 0), QTimeZone::utc());
                std::vector<SessionRecordingSummary> day(2);
                day[0].id = QStringLiteral("a");
                day[0].startedAt = nine;
                day[0].stoppedAt = nine.addSecs(1200);
                day[1].id = QStringLiteral("b");
                day[1].startedAt = nine.addSecs(3600);
                day[1].stoppedAt = nine.addSecs(4800);
                auto timeline = std::make_unique<SessionDayTimeline>(day, QStringLiteral("b"), std::nullopt, l.l10n(), nullptr);
                timeline->resize(600, 62);
                return std::unique_ptr<QWidget>(std::move(timeline));
            },
            [](LocalizationService &) { return QStringLiteral("session-day-timeline-position"); }, DesktopColors::onSurfaceVariant},
        {"channel picker unit",
            [](LocalizationService &) {
                auto picker = std::make_unique<LapChannelPicker>(nullptr);
                LapChannelDescriptor channel;
                channel.id = QStringLiteral("speed");
                channel.label = QStringLiteral("Speed");
                channel.unit = QStringLiteral("km/h");
                // The unit is looked for by its text, "km/h", so the channel has to be among the
                // contents for a label to be found.
                picker->setContents({}, {channel}, {channel.id});
                return std::unique_ptr<QWidget>(std::move(picker));
            },
            [](LocalizationService &) { return QStringLiteral("km/h"); }, DesktopColors::onSurfaceVariant},
        {"sync status chip",
            [](LocalizationService &) {
                auto chip = std::make_unique<SessionVideoSyncStatusChip>(nullptr);
                SessionVideoSyncChipLook look;
                look.text = QStringLiteral("Not synced");
                look.colour = DesktopColors::of(DesktopColors::tertiary);
                chip->present(look);
                return std::unique_ptr<QWidget>(std::move(chip));
            },
            [](LocalizationService &) { return QStringLiteral("Not synced"); }, DesktopColors::tertiary},
        // A list row's subtitle sits on a widget inside the row's button.
        {"text on a widget inside a push button", [](LocalizationService &) { return buttonTextFixture(std::make_unique<QPushButton>(), true, false, std::nullopt); },
            [](LocalizationService &) { return QStringLiteral("probe"); }, DesktopColors::tertiary},
        // A row that cannot be used: a lap time keeps its colour, another text names the muted one.
        {"text kept inside a disabled tool button", [](LocalizationService &) { return buttonTextFixture(std::make_unique<QToolButton>(), false, true, std::nullopt); },
            [](LocalizationService &) { return QStringLiteral("probe"); }, DesktopColors::tertiary},
        {"text muted inside a disabled tool button",
            [](LocalizationService &) {
                // The error colour differs from the tertiary one the label otherwise has, so the
                // check can tell which of the two was used.
                return buttonTextFixture(std::make_unique<QToolButton>(), false, true, DesktopColors::of(DesktopColors::error));
            },
            [](LocalizationService &) { return QStringLiteral("probe"); }, DesktopColors::error},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<QWidget> widget = c.make(localization);
        widget->show();
        // Lets pending layout and style events run, so the label has its final size and colours
        // before it is drawn.
        QCoreApplication::processEvents();
        QLabel *label = labelWithText(widget.get(), c.text(localization));
        // Stops the test here, because the next step dereferences the label.
        ASSERT_NE(label, nullptr);
        // The colour is taken from the drawn label and not from its palette, as a style can draw
        // with another colour than the palette holds.
        const QColor drawn = quintrel::testing::drawnInk(*label);
        EXPECT_TRUE(quintrel::testing::inkIs(drawn, c.ink)) << "drawn " << drawn.name().toStdString();
    }
}

} // namespace
} // namespace quintrel
