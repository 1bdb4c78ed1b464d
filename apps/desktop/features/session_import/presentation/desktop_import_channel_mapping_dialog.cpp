/*
 * Lets the user choose which source feeds each import channel target and reports every change to
 * the caller at once. A change runs one way: a radio button calls choose(), which derives a new
 * mapping from m_mapping, and applyMapping() stores it, measures the losses again, redraws and
 * then calls the callback. Selecting another target only redraws. The constructor has to make the
 * kept-part holders and the target rows before the first showState(), which fills them. While the
 * radio buttons are being set from the mapping, m_showing keeps their signals from counting as
 * choices.
 */
#include "apps/desktop/features/session_import/presentation/desktop_import_channel_mapping_dialog.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_action_toolbar.h"
#include "apps/desktop/widgets/desktop_dialog_size.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_kept_parts.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {
namespace {

AppLogger &channelMappingLog()
{
    return AppLog::of("desktop.session_import");
}

QString mappingGroupLabel(ImportChannelTargetGroup group, const AppLocalizations &l10n)
{
    switch (group) {
    case ImportChannelTargetGroup::engine: return l10n.sessionImportChannelGroupEngine();
    case ImportChannelTargetGroup::driver: return l10n.sessionImportChannelGroupDriver();
    case ImportChannelTargetGroup::temperatures: return l10n.sessionImportChannelGroupTemperatures();
    case ImportChannelTargetGroup::pressures: return l10n.sessionImportChannelGroupPressures();
    case ImportChannelTargetGroup::fuelAndElectrical: return l10n.sessionImportChannelGroupFuelAndElectrical();
    case ImportChannelTargetGroup::tyres: return l10n.sessionImportChannelGroupTyres();
    }
    return {};
}

// Fainter than the muted text of a mapped target, as the theme's disabled text is, yet readable.
QRgb mappingNoSourceColour()
{
    return DesktopColors::tint(DesktopColors::onSurface, DesktopColors::disabledOpacity).rgba();
}

void setMappingColour(QLabel *label, QRgb colour)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, DesktopColors::of(colour));
    label->setPalette(p);
}

// A colour of 0, which as a QRgb is fully transparent black, means none was given: the label then
// keeps the palette it has.
QLabel *mappingText(const QString &text, DesktopTextRole role, QWidget *parent, QRgb colour = 0)
{
    auto *label = new QLabel(text, parent);
    label->setFont(DesktopTheme::font(role));
    label->setWordWrap(true);
    if (colour)
        setMappingColour(label, colour);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// A row's line: one line ending in an ellipsis where the pane is narrower, so that no long source
// name widens the pane's rows past their end and its warning mark.
DesktopElidedLabel *mappingRowText(const QString &text, DesktopTextRole role, QWidget *parent)
{
    auto *label = new DesktopElidedLabel(text, parent);
    label->setFont(DesktopTheme::font(role));
    // Clicks go through to the row's button, which would otherwise not react where its text lies.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Inside the row's button a label would draw in the button's text colour, not its own.
    label->setForegroundRole(QPalette::WindowText);
    return label;
}

// A warning without a count adds 0, so counts of 3, none and 2 give 5.
qint64 mappingLossSum(const QList<ImportWarning> &losses, ImportWarningKind kind)
{
    qint64 sum = 0;
    for (const auto &w : losses) {
        if (w.kind == kind)
            sum += w.count.value_or(0);
    }
    return sum;
}

// The two prefixes keep the keys apart even where an extra channel's id equals a target's id. A
// source that is no extra ref has to be a canonical one, as the last line relies on it.
QString mappingSourceKey(const ImportChannelSourceRef &source)
{
    if (const auto *extra = asExtraRef(source))
        return QStringLiteral("import-mapping-source-extra:") + extra->id;
    return QStringLiteral("import-mapping-source-field:") + importChannelTargetId(asCanonicalRef(source)->target);
}

} // namespace

// Sorts the targets by group in the enum's order and keeps the order of allImportChannelTargets()
// inside a group. The list is made on the first call and shared from then on. buildTargets()
// relies on each group being in one piece, as it starts a new header whenever the group changes.
const QList<ImportChannelTarget> &DesktopImportChannelMappingDialog::targets()
{
    static const QList<ImportChannelTarget> ordered = [] {
        QList<ImportChannelTarget> list;
        // The loop ends at tyres, so that has to stay the last group of the enum: targets of a
        // group placed after it would get no row.
        for (int g = 0; g <= static_cast<int>(ImportChannelTargetGroup::tyres); ++g) {
            for (const ImportChannelTarget t : allImportChannelTargets()) {
                if (static_cast<int>(importChannelTargetInfo(t).group) == g)
                    list.append(t);
            }
        }
        return list;
    }();
    return ordered;
}

// Starts from the mapping the item already carries and selects the first target, so targets() must
// not be empty. The widgets are put together before any data is shown in them.
DesktopImportChannelMappingDialog::DesktopImportChannelMappingDialog(const SessionImportItem &item,
                                                                     MappingChanged onMappingChanged,
                                                                     const AppLocalizations &l10n, QWidget *parent)
    : QDialog(parent)
    , m_item(item)
    , m_onMappingChanged(std::move(onMappingChanged))
    , m_l10n(l10n)
    , m_mapping(item.channelMapping)
    , m_selected(targets().first())
{
    setObjectName(QStringLiteral("import-mapping-dialog"));
    setWindowTitle(l10n.sessionImportChannelMappingTitle());
    auto *column = new QVBoxLayout(this);
    column->addWidget(mappingText(l10n.sessionImportChannelMappingHint(), DesktopTextRole::bodyMedium, this,
                                  DesktopColors::onSurfaceVariant));

    m_lossNotice = new QFrame(this);
    m_lossNotice->setObjectName(QStringLiteral("import-mapping-losses"));
    // A rounded, bordered panel on the dialog's colour: the theme's card.
    m_lossNotice->setProperty("card", true);
    auto *lossRow = new QHBoxLayout(m_lossNotice);
    auto *warn = new QLabel(m_lossNotice);
    warn->setPixmap(desktopIcon(QStringLiteral("warning"), DesktopColors::of(DesktopColors::tertiary), 20).pixmap(20, 20));
    lossRow->addWidget(warn, 0, Qt::AlignTop);
    m_lossLines = new QVBoxLayout;
    lossRow->addLayout(m_lossLines, 1);
    column->addWidget(m_lossNotice);

    auto *panes = new QHBoxLayout;
    auto *targetScroll = new QScrollArea(this);
    targetScroll->setWidgetResizable(true);
    targetScroll->setFixedWidth(320);
    targetScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Its rows take the keyboard and scroll themselves into view: the area is no stop of its own,
    // so the dialog opens on the first row, as Tab gives it.
    targetScroll->setFocusPolicy(Qt::NoFocus);
    m_targetList = new QWidget(targetScroll);
    // The layout installs itself on the widget. buildTargets() fetches it again through layout()
    // and casts it to QVBoxLayout, so its type has to stay in step with that cast; the same holds
    // for the sources' host below.
    new QVBoxLayout(m_targetList);
    targetScroll->setWidget(m_targetList);
    panes->addWidget(targetScroll);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    panes->addWidget(divider);
    m_sourcesHost = new QWidget(this);
    new QVBoxLayout(m_sourcesHost);
    panes->addWidget(m_sourcesHost, 1);
    column->addLayout(panes, 1);

    auto *actions = new QHBoxLayout;
    m_reset = new QPushButton(l10n.sessionImportChannelMappingResetAction(), this);
    m_reset->setObjectName(QStringLiteral("import-mapping-reset"));
    setDesktopButtonVariant(m_reset, "");
    // Reset takes the same path as any other change, so the caller hears of the empty mapping too,
    // and showState() then disables the button.
    connect(m_reset, &QPushButton::clicked, this, [this] { applyMapping(ImportChannelMapping()); });
    actions->addWidget(m_reset);
    actions->addStretch(1);
    auto *done = new QPushButton(l10n.done(), this);
    done->setObjectName(QStringLiteral("import-mapping-done"));
    setDesktopButtonVariant(done, "filled");
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(done);
    column->addLayout(actions);

    m_lossParts = std::make_unique<DesktopKeptParts>(m_lossLines);
    m_sourceParts = std::make_unique<DesktopKeptParts>(static_cast<QVBoxLayout *>(m_sourcesHost->layout()));
    resize(desktopDialogSize(parentWidget(), QSize(880 + 48, 560 + 120)));
    // The order counts: showState() reads the losses and fills the rows, so the first has to be
    // measured and the second built by then.
    measureLosses();
    buildTargets();
    showState();
}

// Logging here covers each way the dialog can end, Done as well as Escape. It still reads the
// item's session, which therefore has to be alive until the dialog is gone.
DesktopImportChannelMappingDialog::~DesktopImportChannelMappingDialog()
{
    channelMappingLog().info(QStringLiteral("Channel mapping closed."),
                             Json{{"source", importSourceAppId(m_item.session->sourceApp)},
                                  {"decisions", m_mapping.decisions().size()},
                                  {"outOfRangeReadings", mappingLossSum(m_losses, ImportWarningKind::mappedValuesOutOfRange)},
                                  {"droppedExtraChannels", mappingLossSum(m_losses, ImportWarningKind::extraChannelsDropped)}});
}

// The mapping stays as it is, so the losses are not measured again and the callback is not called.
void DesktopImportChannelMappingDialog::selectTarget(ImportChannelTarget target)
{
    m_selected = target;
    showState();
}

// Has to run after each change of m_mapping. The rejected readings are counted first, as the
// preview of the warnings takes them as input; showTargets() uses the same counts for the marks on
// the rows.
void DesktopImportChannelMappingDialog::measureLosses()
{
    m_rejected = mappedReadingsOutOfRange(*m_item.session, m_item.channels, m_mapping);
    m_losses = previewImportChannelMappingWarnings(m_item.channels, m_mapping, m_rejected);
}

// Every change of the mapping after construction comes through here. The losses are measured
// before the redraw, which shows them, and the callback comes last, when the dialog already agrees
// with the mapping it hands out.
void DesktopImportChannelMappingDialog::applyMapping(ImportChannelMapping mapping)
{
    m_mapping = std::move(mapping);
    measureLosses();
    showState();
    m_onMappingChanged(m_mapping);
}

void DesktopImportChannelMappingDialog::showState()
{
    m_reset->setEnabled(!m_mapping.isEmpty());
    showLosses();
    showTargets();
    showSources();
}

void DesktopImportChannelMappingDialog::showLosses()
{
    m_lossNotice->setVisible(!m_losses.isEmpty());
    m_lossParts->begin();
    for (int i = 0; i < m_losses.size(); ++i) {
        // The label is made empty and gets its text after take(), so a label kept from an earlier
        // pass shows the present loss and not its old one.
        auto *line = m_lossParts->take<QLabel>(QString::number(i), [this] {
            return mappingText(QString(), DesktopTextRole::bodyMedium, m_lossNotice);
        });
        line->setText(importWarningText(m_losses[i], m_l10n));
    }
    m_lossParts->end();
}

void DesktopImportChannelMappingDialog::buildTargets()
{
    // Every target has its row whatever the file holds, so the rows are made once.
    auto *column = static_cast<QVBoxLayout *>(m_targetList->layout());
    std::optional<ImportChannelTargetGroup> group;
    for (const ImportChannelTarget target : targets()) {
        const auto &info = importChannelTargetInfo(target);
        // An empty optional equals no group, so the first target always opens a header. That one
        // gets no space above it, the later ones 8 pixels.
        if (group != info.group) {
            column->addWidget(new DesktopSectionHeader(mappingGroupLabel(info.group, m_l10n), group.has_value(),
                                                       QMargins(0, group ? 8 : 0, 0, 0), m_targetList));
            group = info.group;
        }
        // The lookup creates the entry; showTargets() later walks this map and updates the widgets
        // stored in it.
        TargetTile &parts = m_tiles[target];
        parts.tile = new QPushButton(m_targetList);
        parts.tile->setObjectName(QStringLiteral("import-mapping-target-") + QString::fromLatin1(info.id));
        parts.tile->setCheckable(true);
        parts.tile->setFlat(true);
        parts.tile->setMinimumHeight(48);
        parts.row = new QHBoxLayout(parts.tile);
        parts.row->setContentsMargins(DesktopMetrics::listTilePaddingH, 4, DesktopMetrics::listTilePaddingH, 4);
        auto *texts = new QVBoxLayout;
        parts.title = mappingRowText(importChannelTargetLabel(target, m_l10n), DesktopTextRole::bodyMedium, parts.tile);
        texts->addWidget(parts.title);
        parts.subtitle = mappingRowText(QString(), DesktopTextRole::bodySmall, parts.tile);
        parts.subtitle->setObjectName(QStringLiteral("import-mapping-summary-") + QString::fromLatin1(info.id));
        texts->addWidget(parts.subtitle);
        parts.row->addLayout(texts, 1);
        // A click on a checkable button flips its state, so clicking the selected row unchecks it.
        // selectTarget() redraws even when the target is the same, which checks the row again.
        connect(parts.tile, &QPushButton::clicked, this, [this, target] { selectTarget(target); });
        column->addWidget(parts.tile);
    }
    column->addStretch(1);
}

// Updates the existing rows instead of making new ones, so the list keeps its scroll position and
// keyboard focus when a row is clicked.
void DesktopImportChannelMappingDialog::showTargets()
{
    for (auto &[target, parts] : m_tiles) {
        const QString id = QString::fromLatin1(importChannelTargetInfo(target).id);
        parts.tile->setChecked(target == m_selected);
        setMappingColour(parts.title, target == m_selected ? DesktopColors::primary : DesktopColors::onSurface);
        const bool hasSource = m_item.channels.effectiveSourceFor(target, m_mapping).has_value();
        parts.subtitle->setFullText(importChannelSourceSummary(target, m_item.channels, m_mapping, m_l10n));
        setMappingColour(parts.subtitle, hasSource ? DesktopColors::onSurfaceVariant : mappingNoSourceColour());
        std::optional<qint64> rejected;
        // Targets without rejected readings have no entry here, and the optional then stays empty:
        // the row shows no mark.
        for (const auto &[rejectedTarget, count] : m_rejected) {
            if (rejectedTarget == target)
                rejected = count;
        }
        if (rejected && !parts.outOfRange) {
            parts.outOfRange = new QLabel(parts.tile);
            parts.outOfRange->setObjectName(QStringLiteral("import-mapping-out-of-range-") + id);
            parts.outOfRange->setPixmap(
                desktopIcon(QStringLiteral("warning"), DesktopColors::of(DesktopColors::tertiary), 16).pixmap(16, 16));
            parts.row->addWidget(parts.outOfRange);
        } else if (!rejected && parts.outOfRange) {
            parts.row->removeWidget(parts.outOfRange);
            parts.outOfRange->hide();
            parts.outOfRange->setParent(nullptr);
            parts.outOfRange->deleteLater();
        }
        if (rejected) {
            parts.outOfRange->setToolTip(
                importWarningText(ImportWarning::counted(ImportWarningKind::mappedValuesOutOfRange, *rejected), m_l10n));
        }
        // A button's size hint ignores its layout: without this the two lines are squeezed and cut.
        // Polished first, so that the theme's button height does not replace it later.
        parts.tile->ensurePolished();
        // 48 is the floor: lines that need 40 pixels leave the row at 48, lines that need 56 raise
        // it to 56.
        parts.tile->setMinimumHeight(std::max(48, parts.row->minimumSize().height()));
    }
}

// Tells which option stands for the target's present source, in the form the radio buttons carry,
// so that showSources() can compare the two. No source gives notMapped, the target's own channel
// gives automatic, and anything else gives the source itself.
DesktopImportChannelMappingDialog::ChoiceValue DesktopImportChannelMappingDialog::choiceOf(ImportChannelTarget target) const
{
    const auto source = m_item.channels.effectiveSourceFor(target, m_mapping);
    if (!source)
        return Choice::notMapped;
    // Being canonical is not enough: when the target is fed by the channel of another target, the
    // refs differ and that source is returned as an explicit choice.
    if (const auto *canonical = asCanonicalRef(*source); canonical && canonical->target == target)
        return Choice::automatic;
    return *source;
}

// Acts on m_selected, not on a target carried by the option, so the options on show always have to
// be those of the selected target.
void DesktopImportChannelMappingDialog::choose(const ChoiceValue &choice)
{
    if (const auto *plain = std::get_if<Choice>(&choice)) {
        // Not mapped is stored as an assignment to no source, while automatic goes through a call
        // of its own; the mapping has to tell the two apart.
        applyMapping(*plain == Choice::automatic ? m_mapping.withAutomaticSource(m_selected)
                                                 : m_mapping.withAssignment(m_selected, std::nullopt));
        return;
    }
    applyMapping(m_mapping.withExclusiveAssignment(m_selected, std::get<ImportChannelSourceRef>(choice)));
}

void DesktopImportChannelMappingDialog::showSources()
{
    const ImportChannelTarget target = m_selected;
    const QString id = importChannelTargetId(target);
    m_sourceParts->begin();
    auto *heading = m_sourceParts->take<QLabel>(QStringLiteral("heading"), [this] {
        return mappingText(QString(), DesktopTextRole::titleMedium, m_sourcesHost);
    });
    heading->setText(importChannelTargetLabel(target, m_l10n));
    heading->setAccessibleName(heading->text());
    m_sourceParts->take<QLabel>(QStringLiteral("picker-title"), [this] {
        return mappingText(m_l10n->sessionImportChannelPickerTitle(), DesktopTextRole::bodySmall, m_sourcesHost,
                           DesktopColors::onSurfaceVariant);
    });
    // One list per target, so that each starts at the top; a new mapping only moves its choice.
    m_sourceParts->take<QScrollArea>(QStringLiteral("import-mapping-sources-") + id, [&] {
        return static_cast<QScrollArea *>(makeSources(target));
    });
    m_sourceParts->end();
    // The source list was taken last and so is the pane's last item. The stretch gives it the
    // height left under the heading and the picker title.
    auto *pane = static_cast<QVBoxLayout *>(m_sourcesHost->layout());
    if (QWidget *scroll = pane->itemAt(pane->count() - 1)->widget())
        pane->setStretchFactor(scroll, 1);

    const ChoiceValue current = choiceOf(target);
    // setChecked() emits toggled, and its handler would call choose() and come back here through
    // applyMapping(); the flag breaks that circle.
    m_showing = true;
    // An exclusive group does not let its checked button be unchecked directly. With the rule
    // lifted, each button can be set on its own, and if no option equals the present choice, none
    // stays checked.
    if (m_optionGroup)
        m_optionGroup->setExclusive(false);
    for (const SourceOption &option : std::as_const(m_options)) {
        if (option.radio)
            option.radio->setChecked(option.value == current);
    }
    if (m_optionGroup)
        m_optionGroup->setExclusive(true);
    m_showing = false;
}

// Lists the automatic source first, if the file has one, then not mapped, then the other channels
// in the file's order. What it returns has to be a QScrollArea, because showSources() casts it to
// one.
QWidget *DesktopImportChannelMappingDialog::makeSources(ImportChannelTarget target)
{
    const QString id = importChannelTargetId(target);
    // The options of the target shown before are dropped, as their buttons belong to another list.
    m_options.clear();
    auto *scroll = new QScrollArea(m_sourcesHost);
    scroll->setObjectName(QStringLiteral("import-mapping-sources-") + id);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *list = new QWidget(scroll);
    auto *column = new QVBoxLayout(list);
    // Owned by the list, so the group goes when its buttons do.
    m_optionGroup = new QButtonGroup(list);
    const AppLocale locale = AppLocale::fromString(m_l10n->localeName());
    const auto addOption = [&](const QString &key, const QString &title, const std::optional<QString> &detail,
                               ChoiceValue value) {
        auto *radio = new QRadioButton(title, list);
        radio->setObjectName(key);
        m_optionGroup->addButton(radio);
        // Moving from one option to another emits toggled twice, off for the old button and on for
        // the new. Only the second counts, so one click gives one new mapping.
        connect(radio, &QRadioButton::toggled, this, [this, value](bool on) {
            if (on && !m_showing)
                choose(value);
        });
        column->addWidget(radio);
        // The value is kept beside its button so that showSources() can find the button to check.
        m_options.append(SourceOption{radio, value});
        if (detail) {
            auto *line = mappingText(*detail, DesktopTextRole::bodySmall, list, DesktopColors::onSurfaceVariant);
            line->setContentsMargins(24, 0, 0, 4);
            column->addWidget(line);
        }
    };
    // The channel the file itself has for this target. It is offered as the automatic option and
    // left out of the list further down, so it does not show up twice.
    const ImportChannelSourceRef own = ImportCanonicalChannelRef{target};
    const auto ownChannel = m_item.channels.channelFor(own);
    if (ownChannel) {
        addOption(QStringLiteral("import-mapping-source-auto"), m_l10n->sessionImportChannelAutoLabel(),
                  importChannelDetail(*ownChannel, m_l10n, locale), Choice::automatic);
    }
    addOption(QStringLiteral("import-mapping-source-none"), m_l10n->sessionImportChannelNotMapped(), std::nullopt,
              Choice::notMapped);
    QList<ImportBindableChannel> others;
    for (const auto &channel : m_item.channels.channels) {
        if (channel.source != own)
            others.append(channel);
    }
    // Shown only when the file has no channel at all to offer for this target; not mapped is still
    // there above it as the one option.
    if (others.isEmpty() && !ownChannel) {
        auto *none = mappingText(m_l10n->sessionImportChannelNoSources(), DesktopTextRole::bodyMedium, list,
                                 DesktopColors::onSurfaceVariant);
        none->setObjectName(QStringLiteral("import-mapping-no-sources"));
        column->addWidget(none);
    }
    if (!others.isEmpty()) {
        auto *line = new QFrame(list);
        line->setFrameShape(QFrame::HLine);
        column->addWidget(line);
        for (const auto &channel : others) {
            addOption(mappingSourceKey(channel.source), importChannelSourceLabel(channel.source, m_l10n).value_or(QString()),
                      importChannelDetail(channel, m_l10n, locale), channel.source);
        }
    }
    column->addStretch(1);
    scroll->setWidget(list);
    return scroll;
}

void showDesktopImportChannelMappingDialog(QWidget *parent, const SessionImportItem &item,
                                           DesktopImportChannelMappingDialog::MappingChanged onMappingChanged,
                                           const AppLocalizations &l10n)
{
    channelMappingLog().debug(QStringLiteral("Channel mapping opened."),
                              Json{{"source", importSourceAppId(item.session->sourceApp)},
                                   {"channels", item.channels.channels.size()}});
    // The dialog lives on the stack and exec() blocks until it closes. Nothing is returned,
    // because each change has already reached the caller through the callback, and closing with
    // Escape takes none of them back.
    DesktopImportChannelMappingDialog dialog(item, std::move(onMappingChanged), l10n, parent);
    dialog.exec();
}

} // namespace quintrel
