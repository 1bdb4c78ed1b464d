/*
 * Builds the day export's choices from one reading of the view model, top to bottom: scope
 * options, checkboxes, pickers, then notes. State flows from the model into the widgets during
 * construction, and user actions flow back through lambdas that call the model's setters; the
 * widgets are not updated in place here. The scope and the presence of groups are read first
 * because they decide which rows exist and which are enabled. The notes come last and depend on
 * the same scope, so a change to one part usually concerns the other.
 */
#include "apps/desktop/features/export/presentation/desktop_day_export_scope_section.h"

#include "quintrel_l10n/l10n/domain_labels.h"

#include "apps/desktop/features/export/presentation/desktop_export_note.h"
#include "apps/desktop/features/export/presentation/desktop_video_export_notes.h"

#include "apps/desktop/features/export/presentation/desktop_video_export_dialog.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_core/features/video_export/domain/day_optimal_video_export_preparation.h"
#include "quintrel_ui/features/session/presentation/day_optimal_info_dialog.h"
#include "quintrel_ui/features/session/presentation/include_in_and_out_laps_checkbox.h"
#include "quintrel_ui/features/session/presentation/start_with_intro_title_checkbox.h"

#include <QtCore/QFileInfo>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace {

// Only a missing duration leaves the label bare; a duration of 0 ms is still formatted and shown.
QString dayScopeTimed(const AppLocalizations &l10n, const QString &label, std::optional<qint64> ms)
{
    return ms ? l10n.videoExportScopeWithDuration(label, formatLapDurationMs(*ms)) : label;
}

// Takes over a combo box created without a parent: the row becomes its owner and is itself owned
// by `parent`. The stretch of 1 hands the combo box the width the label leaves.
QWidget *dayScopeChoice(QWidget *parent, const QString &label, QComboBox *dropDown)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(label, row));
    dropDown->setParent(row);
    dropDown->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(dropDown, 1);
    return row;
}

} // namespace

// `model` is moved into m_model before the body runs, so the body must read m_model; the parameter
// is empty by then.
DesktopDayExportScopeSection::DesktopDayExportScopeSection(const AppLocalizations &l10n,
                                                           std::shared_ptr<DesktopDayExportViewModel> model,
                                                           InfoAction showInfo, QWidget *parent)
    : QWidget(parent)
    , m_l10n(l10n)
    , m_model(std::move(model))
{
    const auto &m = *m_model;
    const bool withGroups = !m.groups().isEmpty();
    // True for both the day optimal and the video optimal, which share the pickers and lock the in
    // and out laps option.
    const bool optimal = m.scope() != DesktopDayExportScope::allSessions;
    // May be empty; the durations and the info button both work from this one value.
    const auto prepared = m.preparation();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignTop);
    auto *heading = new QLabel(l10n.dayVideoExportWhatToExport(), this);
    heading->setFont(DesktopTheme::font(DesktopTextRole::titleMedium));
    layout->addWidget(heading);

    auto *group = new QButtonGroup(this);
    // Appends one radio row and returns its layout so that the caller can add a widget beside the
    // texts, as the video optimal does with its info button. `key` becomes the radio's object
    // name, and the subtitle adds "-subtitle" to it.
    auto addOption = [&](DesktopDayExportScope scope, const QString &key, const QString &title,
                         const std::optional<QString> &subtitle, bool enabled) -> QHBoxLayout * {
        auto *row = new QWidget(this);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 2, 0, 2);
        auto *texts = new QVBoxLayout;
        auto *radio = new QRadioButton(title, row);
        radio->setObjectName(key);
        radio->setEnabled(enabled);
        radio->setChecked(scope == m.scope());
        // Each radio sits in its own row widget, so Qt's exclusivity among siblings would not
        // cover them; the button group does. The scope's integer value serves as the button id and
        // is cast back when clicked.
        group->addButton(radio, int(scope));
        texts->addWidget(radio);
        if (subtitle) {
            auto *sub = new QLabel(*subtitle, row);
            sub->setObjectName(key + QStringLiteral("-subtitle"));
            sub->setForegroundRole(QPalette::PlaceholderText);
            sub->setContentsMargins(24, 0, 0, 0);
            texts->addWidget(sub);
        }
        rowLayout->addLayout(texts, 1);
        layout->addWidget(row);
        return rowLayout;
    };

    // Without groups the option is disabled and its subtitle says why; with groups there is no
    // subtitle, and the lap time appears once it is known.
    addOption(DesktopDayExportScope::dayOptimal, QStringLiteral("desktop-day-export-scope-day-optimal"),
              dayScopeTimed(l10n, l10n.dayVideoExportUnitDayOptimal(), prepared ? prepared->dayOptimalLapMs : std::nullopt),
              withGroups ? std::nullopt : std::optional<QString>(l10n.dayVideoExportDayOptimalUnavailable()), withGroups);
    QHBoxLayout *videoRow = addOption(
        DesktopDayExportScope::videoOptimal, QStringLiteral("desktop-day-export-scope-video-optimal"),
        dayScopeTimed(l10n, l10n.videoOptimalUnitTitle(), prepared ? prepared->optimalLapMs : std::nullopt), std::nullopt,
        withGroups);
    if (withGroups) {
        auto *info = makeDesktopIconButton(QStringLiteral("desktop-day-export-video-optimal-info"),
                                           QStringLiteral("info_outlined"), l10n.videoOptimalUnitTitle(), this, 16);
        videoRow->addWidget(info, 0, Qt::AlignTop);
        // Captures the callback and the preparation by value, since the constructor's locals are
        // gone when the click comes. An empty callback makes the click do nothing.
        connect(info, &QToolButton::clicked, this, [showInfo, prepared] {
            if (showInfo)
                showInfo(prepared);
        });
    }
    std::optional<QString> sessionsSubtitle;
    // No count is shown until the checks exist, so an unfinished check does not read as a day
    // without video.
    if (m.checks())
        sessionsSubtitle = l10n.desktopDayExportSessionsWithVideo(m.exportableSessionCount(), m.checks()->size());
    addOption(DesktopDayExportScope::allSessions, QStringLiteral("desktop-day-export-scope-all-sessions"),
              l10n.desktopDayExportAllSessions(), sessionsSubtitle, true);
    // idClicked fires on user clicks only, so the setChecked calls above do not write the scope
    // back to the model. The lambda holds its own shared pointer to the model.
    connect(group, &QButtonGroup::idClicked, this,
            [model = m_model](int scope) { model->selectScope(DesktopDayExportScope(scope)); });

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);

    // The action stays empty for an optimal scope or while enqueuing, so the checkbox has no way
    // to change the model then. The hint is given for the optimal scopes alone.
    IncludeInAndOutLapsCheckbox::ChangeAction inOutChange;
    if (!optimal && !m.isEnqueuing())
        inOutChange = [model = m_model](bool value) { model->setIncludeInAndOutLaps(value); };
    auto *inOut = new IncludeInAndOutLapsCheckbox(
        l10n, m.includeInAndOutLaps(), inOutChange,
        optimal ? std::optional<QString>(l10n.videoExportIncludeInAndOutLapsWholeVideoOnlyHint()) : std::nullopt, this);
    inOut->setObjectName(QStringLiteral("desktop-day-export-include-in-out-laps"));
    layout->addWidget(inOut);

    // Unlike the option above, this one depends only on enqueuing and applies to each scope. The
    // value is optional, and an empty one is passed on to the model as it is.
    StartWithIntroTitleCheckbox::ChangeAction introChange;
    if (!m.isEnqueuing())
        introChange = [model = m_model](std::optional<bool> value) { model->setStartWithIntroTitle(value); };
    auto *intro = new StartWithIntroTitleCheckbox(l10n, m.startWithIntroTitle(), introChange, m.layoutIntroSeconds(),
                                                  m.introTitleFollowsEachSessionLayout(), this);
    intro->setObjectName(QStringLiteral("desktop-day-export-start-with-intro-title"));
    layout->addWidget(intro);

    if (optimal && withGroups) {
        // A single group leaves nothing to choose, so the car picker needs at least two.
        if (m.groups().size() >= 2) {
            auto *cars = new QComboBox;
            cars->setObjectName(QStringLiteral("desktop-day-export-car"));
            for (const DesktopDayOptimalGroup &g : m.groups())
                cars->addItem(g.label);
            // Items are added in the order of groups(), so the combo box index is the group index
            // here and in the handler below. `activated` is emitted for user choices only, so
            // setting the index does not call selectGroup.
            cars->setCurrentIndex(m.groupIndex());
            cars->setEnabled(!m.isEnqueuing());
            connect(cars, &QComboBox::activated, this, [model = m_model](int index) { model->selectGroup(index); });
            layout->addWidget(dayScopeChoice(this, l10n.desktopDayExportCarLabel(), cars));
        }
        auto *layouts = new QComboBox;
        layouts->setObjectName(QStringLiteral("desktop-day-export-layout"));
        const QList<DesktopExportLayoutPtr> choices = m.layoutChoices();
        const auto selected = m.selectedLayout();
        for (const DesktopExportLayoutPtr &choice : choices) {
            // The name is looked up in order: the default preset, a built-in layout's localised
            // name, the layout's own name, and finally its id when that name is empty.
            const QString name = choice->id == QStringLiteral("default")
                                     ? l10n.videoLayoutDefaultPreset()
                                     : builtInVideoLayoutName(l10n, choice->id)
                                           .value_or(choice->name.isEmpty() ? choice->id : choice->name);
            // The id travels as item data because the shown names need not be unique. The
            // selection is matched by id too, so a different object for the same layout still
            // counts.
            layouts->addItem(name, choice->id);
            if (selected && selected->id == choice->id)
                layouts->setCurrentIndex(layouts->count() - 1);
        }
        // With no selected layout the combo box still displays its first entry, so it is disabled
        // to keep that from passing for a choice.
        layouts->setEnabled(selected && !m.isEnqueuing());
        // Looks the id up in the model's choices at the time of the click, not in the list copied
        // during construction; an id no longer among them changes nothing.
        connect(layouts, &QComboBox::activated, this, [model = m_model, layouts](int index) {
            const QString id = layouts->itemData(index).toString();
            for (const DesktopExportLayoutPtr &choice : model->layoutChoices()) {
                if (choice->id == id) {
                    model->selectLayout(choice);
                    return;
                }
            }
        });
        layout->addWidget(dayScopeChoice(this, l10n.videoLayoutOverlayLayout(), layouts));
    }
    addNotes(layout);
}

// Adds notes for the current scope only. At most one note named "desktop-export-blocked" appears
// per build, because the places that add it exclude each other.
void DesktopDayExportScopeSection::addNotes(QVBoxLayout *layout)
{
    const auto &m = *m_model;
    const AppLocalizations &l10n = m_l10n;
    auto add = [&](const QString &key, const QString &text, bool error, bool busy) {
        layout->addWidget(new DesktopExportNote(key, text, error, busy, this));
    };
    if (m.scope() == DesktopDayExportScope::allSessions) {
        add(QStringLiteral("desktop-day-export-all-sessions-hint"), l10n.desktopDayExportAllSessionsHint(), false, false);
        // Both tests wait for the checks; without that, a count of 0 could report missing video
        // before the sessions were looked at.
        if (m.checks() && m.timedLapsUnfilmedCount() > 0)
            add(QStringLiteral("desktop-day-export-timed-laps-unfilmed"), l10n.videoExportTimedLapsUnavailable(), false, false);
        if (m.checks() && m.exportableSessionCount() == 0)
            add(QStringLiteral("desktop-export-blocked"), l10n.dayVideoExportNoVideo(), true, false);
        // The index counts from 0 and the text from 1: index 0 of 5 sessions is shown as 1 of 5.
        if (const auto progress = m.progress()) {
            add(QStringLiteral("desktop-day-export-progress"), l10n.dayVideoExportPreparing(progress->index + 1, progress->total),
                false, true);
        }
        // The three results are independent: 3 queued and 1 skipped without failures give two
        // notes.
        if (const auto outcome = m.outcome()) {
            if (outcome->queued > 0)
                add(QStringLiteral("desktop-day-export-queued"), l10n.dayVideoExportQueuedSnack(outcome->queued), false, false);
            if (outcome->skipped > 0)
                add(QStringLiteral("desktop-day-export-skipped"), l10n.dayVideoExportClipsSkipped(outcome->skipped), true, false);
            if (!outcome->failures.isEmpty()) {
                add(QStringLiteral("desktop-day-export-failed"), l10n.dayVideoExportSomeFailed(outcome->failures.size()), true,
                    false);
            }
        }
        return;
    }
    // Nothing is added without groups, as the disabled day optimal option already carries the
    // explanation.
    if (m.groups().isEmpty())
        return;
    // While checking, the busy note stands alone; the blocker, enqueue and already exporting notes
    // wait until it ends.
    if (m.isChecking()) {
        add(QStringLiteral("desktop-export-day-optimal-preparing"), l10n.dayVideoExportDayOptimalPreparing(), false, true);
        return;
    }
    const auto prepared = m.preparation();
    // A blocker outranks the footage notes, so at most one note comes from this chain.
    if (const auto blocker = m.blocker()) {
        add(QStringLiteral("desktop-export-blocked"),
            desktopVideoExportBlockerText(l10n, *blocker, m.missingSource(), DesktopOptimalExportScope::dayOptimal),
            true, false);
    } else if (m.scope() == DesktopDayExportScope::dayOptimal) {
        if (m.isDayOptimalUnfilmed())
            add(QStringLiteral("desktop-export-blocked"), l10n.dayVideoExportDayOptimalNoFootage(), true, false);
    } else if (prepared && !prepared->hasIssue && prepared->hasPlan) {
        QString text;
        // Zero replaced sectors means the video optimal equals the day optimal. Otherwise the text
        // gives the lost time if known; a known loss of 0 ms still takes the last branch.
        if (prepared->substitutedSectors == 0)
            text = l10n.desktopDayExportVideoOptimalIsDayOptimal();
        else if (!prepared->lostTimeMs)
            text = l10n.dayVideoExportDayOptimalPartlyFilmedUnknown(prepared->substitutedSectors);
        else
            text = l10n.dayVideoExportDayOptimalPartlyFilmed(
                prepared->substitutedSectors, formatDayOptimalLostTime(std::chrono::milliseconds(*prepared->lostTimeMs)));
        add(QStringLiteral("desktop-export-day-optimal-partly-filmed"), text, false, false);
    }
    // These last two notes stand outside the chain above and can appear together with its note.
    if (m.enqueueFailed())
        add(QStringLiteral("desktop-export-enqueue-failed"), l10n.backgroundTaskActionFailed(), true, false);
    // Only the file name is shown, so "/videos/day.mp4" reads "day.mp4".
    if (const std::optional<QString> going = m.alreadyExportingTo())
        add(QStringLiteral("desktop-export-already-queued"),
            l10n.desktopVideoExportAlreadyQueued(QFileInfo(*going).fileName()), false, false);
}

} // namespace quintrel
