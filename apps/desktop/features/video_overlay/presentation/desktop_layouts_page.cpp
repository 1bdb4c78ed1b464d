#include "apps/desktop/features/video_overlay/presentation/desktop_layouts_page.h"

#include "apps/desktop/widgets/desktop_dense_region.h"
#include "apps/desktop/widgets/desktop_text_scale.h"

#include "apps/desktop/features/video_overlay/desktop_layout_editor_controller.h"
#include "apps/desktop/features/video_overlay/presentation/desktop_layout_editor_page.h"
#include "apps/desktop/features/video_overlay/presentation/layout_editor_canvas.h"
#include "apps/desktop/shell/desktop_selection_area.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/shell/desktop_workspace_trail.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_action_toolbar.h"
#include "apps/desktop/widgets/desktop_confirmation.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_select_or_open.h"
#include "apps/desktop/widgets/desktop_text_scale.h"
#include "apps/desktop/widgets/desktop_workbench_header.h"
#include "apps/desktop/widgets/desktop_accessible_factory.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_text_cache.h"
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_painter.h"
#include "quintrel_overlay/features/video_overlay/presentation/video_overlay_static_preview.h"

#include "quintrel_core/features/video_overlay/domain/built_in_video_overlay_layout.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_library_repository.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_ui/features/video_overlay/presentation/video_overlay_composite_preview_widget.h"
#include "quintrel_ui/features/video_overlay/presentation/video_overlay_static_preview_widget.h"
#include "quintrel_ui/platform/dialog_until_closed.h"

#include <algorithm>

#include <QtCore/QPointer>
#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtCore/QVariantAnimation>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace {

constexpr auto kLandscape = VideoOverlayLayoutOrientation::landscape;
constexpr auto kPortrait = VideoOverlayLayoutOrientation::portrait;
constexpr int kLayoutNameFieldMaxWidth = 560;

// Runs after the click has been handled: the rebuild it causes deletes the clicked button.
void afterClick(QObject *context, std::function<void()> fn)
{
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

// The modal name dialog: a field, optionally the orientation, Cancel and Save. Blanks never close it.
QCoro::Task<std::optional<LayoutNameAnswer>> askLayoutName(
    QWidget *parent, const AppLocalizations &l10n, QString title, QString initialName, bool askOrientation)
{
    auto *dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog);
    auto *field = new QLineEdit(initialName, dialog);
    field->setObjectName(QStringLiteral("desktop-layout-name-field"));
    // The whole suggested name shows (a copy's " (copy)" ends it), up to a width that fits small
    // screens, with room to type on. The field's size hint is 17 "x" plus its frame and padding.
    field->ensurePolished(); // the style sheet's padding counts
    const QFontMetrics metrics(field->font());
    const int chrome = field->sizeHint().width() - 17 * metrics.horizontalAdvance(QLatin1Char('x'));
    field->setMinimumWidth(std::min(kLayoutNameFieldMaxWidth,
        std::max(field->sizeHint().width(), chrome + metrics.horizontalAdvance(initialName) + 2 * metrics.averageCharWidth())));
    layout->addWidget(field);
    QRadioButton *landscape = nullptr;
    if (askOrientation) {
        layout->addSpacing(16);
        landscape = new QRadioButton(l10n.videoLayoutLandscapeFrame(), dialog);
        landscape->setObjectName(QStringLiteral("desktop-layout-orientation-landscape"));
        landscape->setChecked(true);
        auto *portrait = new QRadioButton(l10n.videoLayoutPortraitFrame(), dialog);
        portrait->setObjectName(QStringLiteral("desktop-layout-orientation-portrait"));
        layout->addWidget(landscape);
        layout->addWidget(portrait);
    }
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(l10n.cancel(), QDialogButtonBox::RejectRole);
    QPushButton *save = buttons->addButton(l10n.save(), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("desktop-layout-name-confirm"));
    save->setDefault(true);
    layout->addWidget(buttons);
    auto answer = std::make_shared<std::optional<LayoutNameAnswer>>();
    auto submit = [=] {
        const QString name = field->text().trimmed();
        if (name.isEmpty())
            return;
        std::optional<VideoOverlayLayoutOrientation> orientation;
        if (landscape)
            orientation = landscape->isChecked() ? kLandscape : kPortrait;
        *answer = LayoutNameAnswer {name, orientation};
        dialog->accept();
    };
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, submit);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    field->setFocus();
    co_await openDialogUntilClosed(dialog);
    co_return *answer;
}

QCoro::Task<bool> confirmLayoutDelete(QWidget *parent, const AppLocalizations &l10n)
{
    return askDesktopConfirmation(parent,
        {l10n.videoLayoutDeleteQuestion(), l10n.videoLayoutDeleteWarning(), l10n.deleteAction(), l10n.cancel(),
            QStringLiteral("desktop-layout-delete-confirm"), true},
        QStringLiteral("desktop-layout-delete"));
}

QStringList ownIds(const VideoLayoutsViewModel &model)
{
    QStringList ids;
    for (const SessionVideoLayoutDocument &preset : model.library().presets)
        ids.append(preset.id);
    return ids;
}

} // namespace

QList<LayoutLibraryRow> layoutLibraryRows(const VideoLayoutsViewModel &model, const AppLocalizations &l10n)
{
    QList<LayoutLibraryRow> rows;
    const std::optional<QString> landscapeDefault = model.defaultLayoutIdFor(kLandscape);
    const std::optional<QString> portraitDefault = model.defaultLayoutIdFor(kPortrait);
    auto finish = [&](LayoutLibraryRow row) {
        row.isLandscapeDefault = row.orientation == kLandscape && row.layoutId == landscapeDefault;
        row.isPortraitDefault = row.orientation == kPortrait && row.layoutId == portraitDefault;
        rows.append(std::move(row));
    };
    for (VideoOverlayLayoutOrientation orientation : {kLandscape, kPortrait}) {
        LayoutLibraryRow row;
        row.kind = LayoutLibraryRow::Kind::canonicalDefault;
        row.key = QStringLiteral("canonical-") + overlayWireName(orientation).toString();
        row.orientation = orientation;
        row.layout = model.canonicalDefaultFor(orientation);
        row.title = l10n.videoLayoutDefaultRowTitle(
            l10n.videoLayoutDefaultPreset(), videoOverlayOrientationLabel(orientation, l10n));
        finish(std::move(row));
    }
    for (const BuiltInVideoOverlayLayout &builtIn : model.builtIns()) {
        LayoutLibraryRow row;
        row.kind = LayoutLibraryRow::Kind::builtIn;
        row.key = builtIn.id();
        row.layoutId = builtIn.id();
        row.orientation = builtIn.orientation;
        row.layout = builtIn.layout;
        row.title = builtInVideoLayoutName(l10n, builtIn.id()).value_or(builtIn.layout.name);
        row.subtitle = builtInVideoLayoutSubtitle(l10n, builtIn.id());
        finish(std::move(row));
    }
    for (const SessionVideoLayoutDocument &preset : model.library().presets) {
        LayoutLibraryRow row;
        row.kind = LayoutLibraryRow::Kind::own;
        row.key = preset.id;
        row.layoutId = preset.id;
        row.orientation = preset.orientation;
        row.layout = preset;
        row.title = preset.name;
        finish(std::move(row));
    }
    return rows;
}

QList<LayoutLibraryAction> layoutLibraryActionsFor(const LayoutLibraryRow &row)
{
    const LayoutLibraryAction setDefault = row.orientation == kPortrait ? LayoutLibraryAction::setPortraitDefault
                                                                        : LayoutLibraryAction::setLandscapeDefault;
    if (row.kind != LayoutLibraryRow::Kind::own)
        return {setDefault, LayoutLibraryAction::duplicate};
    return {LayoutLibraryAction::edit, setDefault, LayoutLibraryAction::duplicate, LayoutLibraryAction::rename,
        LayoutLibraryAction::remove};
}

LayoutLibraryAction layoutLibraryPrimaryAction(const LayoutLibraryRow &row)
{
    return row.kind == LayoutLibraryRow::Kind::own ? LayoutLibraryAction::edit : LayoutLibraryAction::duplicate;
}

QString layoutLibraryActionName(LayoutLibraryAction action)
{
    switch (action) {
    case LayoutLibraryAction::edit: return QStringLiteral("edit");
    case LayoutLibraryAction::setLandscapeDefault: return QStringLiteral("setLandscapeDefault");
    case LayoutLibraryAction::setPortraitDefault: return QStringLiteral("setPortraitDefault");
    case LayoutLibraryAction::duplicate: return QStringLiteral("duplicate");
    case LayoutLibraryAction::rename: return QStringLiteral("rename");
    case LayoutLibraryAction::remove: return QStringLiteral("delete");
    }
    return {};
}

QSizeF layoutPreviewStageSize(QSizeF available, double aspect)
{
    if (aspect <= 0 || available.isEmpty())
        return {};
    double width = std::min(available.width(), 880.0);
    double height = width / aspect;
    if (height > available.height()) {
        height = available.height();
        width = aspect * height;
    }
    return {width, height};
}

LayoutsPageArrangement layoutsPageArrangement(double availableWidth, double textScale)
{
    const double effective = textScale > 1 ? availableWidth / textScale : availableWidth;
    return {effective < 680, effective >= 840 ? 320 : 288};
}

int compactLayoutPreviewHeight(VideoOverlayLayoutOrientation orientation)
{
    return orientation == VideoOverlayLayoutOrientation::portrait ? 240 : 180;
}

int compactLayoutEditorHeight(int windowHeight) { return std::clamp(windowHeight - 140, 360, 520); }

std::optional<int> layoutRowRevealScroll(int rowTop, int rowBottom, int viewTop, int viewHeight, LayoutRowReveal reveal)
{
    if (reveal == LayoutRowReveal::movedDown)
        return rowBottom > viewTop + viewHeight ? std::optional<int>(rowBottom - viewHeight) : std::nullopt;
    return rowTop < viewTop ? std::optional<int>(rowTop) : std::nullopt;
}

class LayoutLibraryRowWidget;

namespace {
void installLayoutRowAccessibility();

// The element assistive tools meet as a row: a button with the row's name, state and press.
class LayoutRowSemantics final : public QWidget {
public:
    LayoutRowSemantics(LayoutLibraryRowWidget &row, QWidget *parent) : QWidget(parent), m_row(row) {}
    LayoutLibraryRowWidget &row() const { return m_row; }

private:
    LayoutLibraryRowWidget &m_row;
};
} // namespace

// One line of the list: the thumbnail, the name and a line of orientation, read-only padlock,
// subtitle and default badges. A click selects, a double click runs the primary action, a
// secondary click selects and opens the row's menu.
class LayoutLibraryRowWidget final : public QWidget {
public:
    LayoutLibraryRowWidget(const QString &key, DesktopSelectOrOpen::Actions actions, QWidget *parent)
        : QWidget(parent)
        , m_key(key)
        , m_press(actions.onOpen)
    {
        installLayoutRowAccessibility();
        setObjectName(QStringLiteral("desktop-layout-row-") + key);
        setMinimumHeight(56);
        setAttribute(Qt::WA_Hover);
        // The row's box holds its pointer region, which holds what assistive tools meet as the
        // row's button; the content sits in that.
        auto *box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        m_pointer = new QWidget(this);
        m_pointer->setObjectName(QStringLiteral("desktop-layout-pointer-") + key);
        m_pointer->setCursor(Qt::PointingHandCursor);
        box->addWidget(m_pointer);
        auto *region = new QVBoxLayout(m_pointer);
        region->setContentsMargins(0, 0, 0, 0);
        auto *semantics = new LayoutRowSemantics(*this, m_pointer);
        semantics->setObjectName(QStringLiteral("desktop-layout-semantics-") + key);
        region->addWidget(semantics);
        m_semantics = semantics;
        auto *row = new QHBoxLayout(semantics);
        row->setContentsMargins(10, 8, 8, 8);
        row->setSpacing(8);
        m_thumbnail = new QLabel(this);
        m_thumbnail->setObjectName(QStringLiteral("desktop-layout-thumbnail-") + key);
        m_thumbnail->setFixedSize(DesktopLayoutsPage::kThumbnailWidth, DesktopLayoutsPage::kThumbnailHeight);
        row->addWidget(m_thumbnail);
        auto *lines = new QVBoxLayout;
        lines->setSpacing(2);
        m_title = new DesktopElidedLabel(QString(), this);
        m_title->setObjectName(QStringLiteral("desktop-layout-row-title"));
        QFont titleFont = DesktopTheme::font(DesktopTextRole::bodyMedium);
        titleFont.setWeight(QFont::DemiBold);
        m_title->setFont(titleFont);
        lines->addWidget(m_title);
        m_meta = new QHBoxLayout;
        m_meta->setSpacing(4);
        lines->addLayout(m_meta);
        row->addLayout(lines, 1);
        // On the box: a press anywhere in the row reaches it, also one sent to the row itself.
        m_selectOrOpen = new DesktopSelectOrOpen(this, std::move(actions));
        // The background goes over to a new state in 80 ms rather than at once.
        m_tint = new QVariantAnimation(this);
        m_tint->setObjectName(QStringLiteral("desktop-layout-row-tint"));
        m_tint->setDuration(80);
        connect(m_tint, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_shownTint = value.value<QColor>();
            update();
        });
    }

    const QString &key() const { return m_key; }
    QString title() const { return m_title->fullText(); }
    QStringList badges() const { return m_badges; }

    void present(const LayoutLibraryRow &row, const QString &orientation, const QStringList &badges, bool readOnly,
        const QString &readOnlyText)
    {
        // Rows are presented again on every rebuild (a selection change is one): an unchanged
        // row keeps its labels rather than making them anew.
        Presented presented {row, orientation, badges, readOnly, readOnlyText, palette().color(QPalette::PlaceholderText)};
        if (m_presented == presented)
            return;
        m_presented = std::move(presented);
        m_title->setFullText(row.title);
        m_semantics->setAccessibleName(row.title);
        m_badges = badges;
        while (QLayoutItem *item = m_meta->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        auto meta = [this](const QString &text, bool status) {
            auto *label = new DesktopElidedLabel(status ? QStringLiteral("✓ ") + text : text, this);
            label->setFont(DesktopTheme::font(status ? DesktopTextRole::labelSmall : DesktopTextRole::bodySmall));
            label->setForegroundRole(status ? QPalette::Highlight : QPalette::PlaceholderText);
            label->setObjectName(status ? QStringLiteral("desktop-layout-row-badge") : QStringLiteral("desktop-layout-row-meta"));
            m_meta->addWidget(label, 1);
        };
        meta(orientation, false);
        if (readOnly) {
            auto *lock = new QLabel(this);
            lock->setObjectName(QStringLiteral("desktop-layout-read-only-") + m_key);
            lock->setPixmap(desktopIconPixmap(QStringLiteral("lock"), m_presented->lockColor, 14));
            lock->setToolTip(readOnlyText);
            m_meta->addWidget(lock);
        }
        if (row.subtitle)
            meta(*row.subtitle, false);
        for (const QString &badge : badges)
            meta(badge, true);
    }
    void setThumbnail(const QImage &image)
    {
        if (image.cacheKey() == m_thumbnailKey && !m_thumbnail->pixmap().isNull())
            return;
        m_thumbnailKey = image.cacheKey();
        m_thumbnail->setPixmap(QPixmap::fromImage(image));
    }
    void setSelected(bool selected)
    {
        if (selected == m_selected)
            return;
        m_selected = selected;
        retint();
    }
    bool isSelected() const { return m_selected; }
    bool isRowEnabled() const { return m_enabled; }
    // The row's tap action for assistive tools: its primary action, as a double click.
    void press()
    {
        if (m_enabled && m_press)
            m_press();
    }
    void setRowEnabled(bool enabled)
    {
        m_enabled = enabled;
        m_selectOrOpen->setEnabled(enabled);
        m_pointer->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        retint();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        if (m_shownTint.alpha() > 0)
            p.fillRect(rect(), m_shownTint);
        if (m_selected) {
            const int bar = layoutDirection() == Qt::RightToLeft ? width() - 2 : 0;
            p.fillRect(QRect(bar, 0, 2, height()), palette().color(QPalette::Highlight));
        }
        p.fillRect(QRect(0, height() - 1, width(), 1), palette().color(QPalette::Mid));
    }
    void enterEvent(QEnterEvent *event) override
    {
        m_hovered = true;
        retint();
        QWidget::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        m_hovered = false;
        retint();
        QWidget::leaveEvent(event);
    }

private:
    struct Presented {
        LayoutLibraryRow row;
        QString orientation;
        QStringList badges;
        bool readOnly = false;
        QString readOnlyText;
        QColor lockColor;
        bool operator==(const Presented &) const = default;
    };

    // Selected: the primary colour at 9 %; hovered: the text colour at 4 %; else none (the
    // same colours, transparent, so the fade does not pass through black).
    QColor targetTint() const
    {
        QColor tint = palette().color(m_selected ? QPalette::Highlight : QPalette::WindowText);
        tint.setAlphaF(m_selected ? 0.09f : m_enabled && m_hovered ? 0.04f : 0.0f);
        return tint;
    }
    void retint()
    {
        const QColor target = targetTint();
        if (m_tint->state() == QAbstractAnimation::Running ? m_tint->endValue().value<QColor>() == target : m_shownTint == target)
            return;
        m_tint->stop();
        QColor from = m_shownTint;
        if (from.alpha() == 0) {
            from = target;
            from.setAlpha(0);
        }
        m_tint->setStartValue(from);
        m_tint->setEndValue(target);
        if (isVisible()) {
            m_tint->start();
        } else {
            m_shownTint = target;
            update();
        }
    }

    QString m_key;
    std::function<void()> m_press;
    QVariantAnimation *m_tint;
    QColor m_shownTint = QColor(0, 0, 0, 0);
    bool m_hovered = false;
    QLabel *m_thumbnail;
    qint64 m_thumbnailKey = 0;
    DesktopElidedLabel *m_title;
    QHBoxLayout *m_meta;
    std::optional<Presented> m_presented;
    QStringList m_badges;
    QWidget *m_pointer;
    QWidget *m_semantics;
    DesktopSelectOrOpen *m_selectOrOpen;
    bool m_selected = false;
    bool m_enabled = true;
};

namespace {

// Assistive tools meet a row as a button that can be selected and pressed.
class LayoutLibraryRowAccessible final : public QAccessibleWidget {
public:
    explicit LayoutLibraryRowAccessible(LayoutRowSemantics *semantics)
        : QAccessibleWidget(semantics, QAccessible::Button)
        , m_row(&semantics->row())
    {
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = m_row->isSelected();
        s.disabled = !m_row->isRowEnabled();
        return s;
    }
    QStringList actionNames() const override
    {
        return m_row->isRowEnabled() ? QStringList {pressAction()} : QStringList {};
    }
    void doAction(const QString &action) override
    {
        if (action == pressAction())
            m_row->press();
    }

private:
    LayoutLibraryRowWidget *m_row;
};

void installLayoutRowAccessibility()
{
    installDesktopAccessibleFactory<LayoutRowSemantics, LayoutLibraryRowAccessible>();
}

// A section heading of the list: one line cut with an ellipsis, a divider along its bottom.
class LayoutSectionBand final : public DesktopElidedLabel {
public:
    using DesktopElidedLabel::DesktopElidedLabel;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        DesktopElidedLabel::paintEvent(event);
        QPainter p(this);
        p.fillRect(QRect(0, height() - 1, width(), 1), palette().color(QPalette::Mid));
    }
};

DesktopElidedLabel *sectionBand(const QString &label, QWidget *parent)
{
    auto *band = new LayoutSectionBand(label, parent);
    band->setFixedHeight(28);
    band->setContentsMargins(10, 0, 10, 0);
    QFont font = DesktopTheme::font(DesktopTextRole::labelSmall);
    font.setWeight(QFont::DemiBold);
    band->setFont(font);
    band->setForegroundRole(QPalette::PlaceholderText);
    band->setAutoFillBackground(true);
    band->setBackgroundRole(QPalette::AlternateBase);
    return band;
}

QString actionIcon(LayoutLibraryAction action)
{
    switch (action) {
    case LayoutLibraryAction::edit: return QStringLiteral("edit");
    case LayoutLibraryAction::setLandscapeDefault: return QStringLiteral("stay_current_landscape");
    case LayoutLibraryAction::setPortraitDefault: return QStringLiteral("stay_current_portrait");
    case LayoutLibraryAction::duplicate: return QStringLiteral("content_copy");
    case LayoutLibraryAction::rename: return QStringLiteral("drive_file_rename_outline");
    case LayoutLibraryAction::remove: return QStringLiteral("delete_outline");
    }
    return {};
}

double aspectOf(VideoOverlayLayoutOrientation orientation)
{
    return orientation == VideoOverlayLayoutOrientation::portrait ? 9.0 / 16.0 : 16.0 / 9.0;
}

// The detail preview: the largest box of the layout's shape, at most 880 wide, centred.
class PreviewStage final : public QWidget {
public:
    explicit PreviewStage(QWidget *parent) : QWidget(parent) { setLayoutDirection(Qt::LeftToRight); }
    void setCompact(bool compact)
    {
        m_margin = compact ? 12 : 16;
        place();
    }
    int margin() const { return m_margin; }
    void setContent(QWidget *content, double aspect)
    {
        m_content = content;
        m_aspect = aspect;
        content->setParent(this);
        content->show();
        place();
    }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }

private:
    void place()
    {
        if (!m_content)
            return;
        const QRectF inner = QRectF(rect()).adjusted(m_margin, m_margin, -m_margin, -m_margin);
        const QSizeF box = layoutPreviewStageSize(inner.size(), m_aspect);
        m_content->setGeometry(QRectF(inner.center() - QPointF(box.width() / 2, box.height() / 2), box).toRect());
    }

    QWidget *m_content = nullptr;
    double m_aspect = 16.0 / 9.0;
    int m_margin = 16;
};

} // namespace

DesktopLayoutsPage::DesktopLayoutsPage(Services services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_editorController(std::make_unique<DesktopLayoutEditorController>())
    , m_trail(std::make_unique<DesktopWorkspaceTrail>(this))
{
    m_previewTexts = std::make_shared<OverlayTextCache>();
    setObjectName(QStringLiteral("desktop-layouts-page"));
    // Its rows and headings are picked and dragged, never selected as text.
    setProperty(DesktopSelectionArea::kOptOutProperty, true);
    setFocusPolicy(Qt::StrongFocus);
    const LocalizationService *localization = m_services.localization;
    if (!m_services.askName)
        m_services.askName = [localization](QWidget *parent, QString title, QString name, bool askOrientation) {
            return askLayoutName(parent, localization->l10n(), std::move(title), std::move(name), askOrientation);
        };
    if (!m_services.confirmDelete)
        m_services.confirmDelete = [localization](QWidget *parent) { return confirmLayoutDelete(parent, localization->l10n()); };
    m_model = std::make_shared<VideoLayoutsViewModel>(m_services.layouts->repository,
        m_services.layouts->builtInCatalogSource, *m_services.defaults, *m_services.clock, m_services.presetsKeptOnlyHere);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    m_loading = new QWidget(this);
    auto *loadingLayout = new QVBoxLayout(m_loading);
    auto *progress = new QProgressBar(m_loading);
    progress->setRange(0, 0);
    loadingLayout->addStretch();
    loadingLayout->addWidget(progress, 0, Qt::AlignCenter);
    loadingLayout->addStretch();
    m_stack->addWidget(m_loading);

    m_failure = new QWidget(this);
    m_failure->setObjectName(QStringLiteral("desktop-layouts-load-failed"));
    auto *failureLayout = new QVBoxLayout(m_failure);
    failureLayout->addStretch();
    auto *failureText = new QLabel(m_failure);
    failureText->setObjectName(QStringLiteral("desktop-layouts-load-failed-text"));
    failureText->setAlignment(Qt::AlignCenter);
    failureText->setWordWrap(true);
    failureLayout->addWidget(failureText);
    auto *retry = new QPushButton(m_failure);
    retry->setObjectName(QStringLiteral("desktop-layouts-retry"));
    failureLayout->addWidget(retry, 0, Qt::AlignHCenter);
    failureLayout->addStretch();
    connect(retry, &QPushButton::clicked, this, [this] { afterClick(this, [this] { startDetached(startLoad()); }); });
    m_stack->addWidget(m_failure);

    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("desktop-layouts-wide"));
    auto *columns = new QHBoxLayout(m_content);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    auto *master = new QWidget(m_content);
    master->setObjectName(QStringLiteral("desktop-layouts-master"));
    m_master = master;
    auto *listColumn = new QVBoxLayout(master);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    m_listArea = new QScrollArea(master);
    m_listArea->setObjectName(QStringLiteral("desktop-layout-library-list"));
    m_listArea->setWidgetResizable(true);
    m_listArea->setFrameShape(QFrame::NoFrame);
    m_listArea->setFocusPolicy(Qt::NoFocus);
    m_listArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = new QWidget(m_listArea);
    m_list->setObjectName(QStringLiteral("desktop-layout-list"));
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    auto *dense = new DesktopDenseRegion(m_list);
    dense->setObjectName(QStringLiteral("desktop-layout-list-dense"));
    m_listArea->setWidget(dense);
    listColumn->addWidget(m_listArea, 1);
    auto *footer = new QWidget(master);
    footer->setObjectName(QStringLiteral("desktop-layout-library-footer"));
    footer->setMinimumHeight(44);
    footer->setAutoFillBackground(true);
    footer->setBackgroundRole(QPalette::AlternateBase);
    auto *footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(10, 6, 10, 6);
    auto *footerRow = new QWidget(footer);
    footerRow->setObjectName(QStringLiteral("desktop-layout-library-footer-row"));
    auto *footerLine = new QHBoxLayout(footerRow);
    footerLine->setContentsMargins(0, 0, 0, 0);
    footerLine->setSpacing(8);
    m_count = new QLabel(footerRow);
    m_count->setObjectName(QStringLiteral("desktop-layout-library-count"));
    m_count->setFont(DesktopTheme::font(DesktopTextRole::labelMedium));
    m_count->setForegroundRole(QPalette::PlaceholderText);
    footerLine->addWidget(m_count, 1);
    m_newLayout = new QPushButton(footerRow);
    m_newLayout->setObjectName(QStringLiteral("desktop-layouts-new"));
    m_newLayout->setFocusPolicy(Qt::NoFocus);
    setDesktopButtonVariant(m_newLayout, "filled");
    connect(m_newLayout, &QPushButton::clicked, this, [this] { afterClick(this, [this] { startDetached(createLayout()); }); });
    auto *newPointer = new QWidget(footerRow);
    newPointer->setObjectName(QStringLiteral("desktop-layouts-new-pointer"));
    newPointer->setCursor(Qt::PointingHandCursor);
    auto *newPointerLine = new QHBoxLayout(newPointer);
    newPointerLine->setContentsMargins(0, 0, 0, 0);
    m_newLayout->setParent(newPointer);
    newPointerLine->addWidget(m_newLayout, 0, Qt::AlignRight);
    footerLine->addWidget(newPointer, 2);
    footerColumn->addWidget(footerRow);
    m_keptOnlyHere = new QLabel(footer);
    m_keptOnlyHere->setObjectName(QStringLiteral("desktop-layout-kept-only-here"));
    m_keptOnlyHere->setWordWrap(true);
    m_keptOnlyHere->setForegroundRole(QPalette::PlaceholderText);
    footerColumn->addWidget(m_keptOnlyHere);
    listColumn->addWidget(footer);
    columns->addWidget(master);
    auto *divider = new QWidget(m_content);
    m_divider = divider;
    divider->setFixedWidth(1);
    divider->setAutoFillBackground(true);
    divider->setBackgroundRole(QPalette::Mid);
    columns->addWidget(divider);

    m_detailStack = new QStackedWidget(m_content);
    m_detailStack->setObjectName(QStringLiteral("desktop-layouts-detail"));
    m_browsing = new QWidget(m_detailStack);
    m_detailColumn = new QVBoxLayout(m_browsing);
    m_detailColumn->setContentsMargins(0, 0, 0, 0);
    m_detailColumn->setSpacing(0);
    auto *detailHeader = new QWidget(m_browsing);
    detailHeader->setObjectName(QStringLiteral("desktop-layout-detail-header"));
    detailHeader->setMinimumHeight(52);
    auto *headerLines = new QVBoxLayout(detailHeader);
    headerLines->setContentsMargins(16, 6, 16, 6);
    headerLines->setSpacing(2);
    // Drawn in the page's direction: a plain label takes the direction of its text, and a
    // title that starts with an inserted name ("{name} ({orientation})") would read left to right.
    m_detailTitle = new DesktopElidedLabel(QString(), detailHeader);
    m_detailTitle->setObjectName(QStringLiteral("desktop-layout-detail-title"));
    m_detailTitle->setTextFormat(Qt::PlainText);
    m_detailTitle->setFont(DesktopTheme::font(DesktopTextRole::titleMedium));
    m_detailMeta = new QLabel(detailHeader);
    m_detailMeta->setObjectName(QStringLiteral("desktop-layout-detail-meta"));
    m_detailMeta->setTextFormat(Qt::PlainText);
    m_detailMeta->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    m_detailMeta->setForegroundRole(QPalette::PlaceholderText);
    headerLines->addWidget(m_detailTitle);
    headerLines->addWidget(m_detailMeta);
    m_detailColumn->addWidget(detailHeader);
    m_previewHolder = new PreviewStage(m_browsing);
    m_previewHolder->setObjectName(QStringLiteral("desktop-layout-preview-stage"));
    m_previewHolder->setMinimumSize(320, 180);
    m_detailColumn->addWidget(m_previewHolder, 1);
    m_detailStack->addWidget(m_browsing);
    columns->addWidget(m_detailStack, 1);
    m_stack->addWidget(m_content);

    m_modelSubscription = m_model->addListener([this] { rebuild(); });
    m_controllerSubscription = m_editorController->addListener([this] {
        rebuildEditing();
        publishTrail();
    });
    connect(m_services.localization, &LocalizationService::catalogueChanged, this, [this] {
        m_thumbnails.clear();
        rebuild();
    });
    rebuild();
    startDetached(startLoad());
}

DesktopLayoutsPage::~DesktopLayoutsPage()
{
    *m_alive = false;
    m_modelSubscription.cancel();
    m_controllerSubscription.cancel();
    delete m_editor;
    m_editor = nullptr;
    m_editorController->dispose();
    m_model->dispose();
}

const AppLocalizations &DesktopLayoutsPage::l10n() const { return m_services.localization->l10n(); }

void DesktopLayoutsPage::say(const QString &text)
{
    if (m_services.showMessage)
        m_services.showMessage(text);
}

QCoro::Task<void> DesktopLayoutsPage::startLoad()
{
    const auto model = m_model;
    try {
        co_await model->load();
    } catch (...) {
        // The model keeps the failure as its state; the page shows it with a retry.
    }
}

const LayoutLibraryRow *DesktopLayoutsPage::selectedRow() const
{
    for (const LayoutLibraryRow &row : m_rows) {
        if (row.key == m_selectedKey)
            return &row;
    }
    return m_rows.isEmpty() ? nullptr : &m_rows.first();
}

bool DesktopLayoutsPage::isEditing() const { return m_editor != nullptr; }

void DesktopLayoutsPage::selectRow(const QString &rowKey) { selectAndReveal(rowKey, LayoutRowReveal::clicked); }

void DesktopLayoutsPage::selectAndReveal(const QString &rowKey, LayoutRowReveal reveal)
{
    // A copy: the key may live in the row list that the rebuild below replaces.
    const QString key = rowKey;
    setFocus();
    if (m_selectedKey == key)
        return;
    m_selectedKey = key;
    rebuild();
    // After the next frame, once the list has laid the rows out again.
    QPointer<QWidget> row = m_rowWidgets.value(key);
    QTimer::singleShot(0, this, [this, row, reveal] {
        if (!row)
            return;
        QScrollBar *bar = m_listArea->verticalScrollBar();
        const int top = row->mapTo(m_list, QPoint()).y();
        const std::optional<int> target
            = layoutRowRevealScroll(top, top + row->height(), bar->value(), m_listArea->viewport()->height(), reveal);
        if (!target)
            return;
        auto *scroll = new QPropertyAnimation(bar, "value", bar);
        scroll->setDuration(120);
        scroll->setEasingCurve(QEasingCurve::OutCubic);
        scroll->setEndValue(std::clamp(*target, bar->minimum(), bar->maximum()));
        scroll->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

void DesktopLayoutsPage::showPreviewOf(std::shared_ptr<const SessionVideoLayoutDocument> layout)
{
    const bool portrait = layout->orientation == VideoOverlayLayoutOrientation::portrait;
    if (m_preview && portrait == m_previewPortrait) {
        if (!m_preview->preview().layout() || *m_preview->preview().layout() != *layout)
            m_preview->setPreview(VideoOverlayStaticPreview(std::move(layout)));
        return;
    }
    // A black box of the video's shape, so the layout is seen as it will be exported.
    delete m_previewFrame;
    m_preview = new VideoOverlayStaticPreviewWidget(
        VideoOverlayStaticPreview(std::move(layout)), *m_services.localization, nullptr, m_previewTexts);
    m_preview->setObjectName(QStringLiteral("desktop-layout-detail-preview"));
    m_previewFrame = new VideoOverlayCompositePreviewWidget(
        portrait ? 9.0 / 16.0 : 16.0 / 9.0, nullptr, m_preview, 8.0, {}, m_previewHolder);
    m_previewFrame->setObjectName(QStringLiteral("desktop-layout-preview"));
    static_cast<PreviewStage *>(m_previewHolder)->setContent(m_previewFrame, portrait ? 9.0 / 16.0 : 16.0 / 9.0);
    m_previewPortrait = portrait;
}

void DesktopLayoutsPage::rebuild()
{
    const AppLocalizations &text = l10n();
    if (auto *failureText = m_failure->findChild<QLabel *>(QStringLiteral("desktop-layouts-load-failed-text")))
        failureText->setText(text.videoLayoutLibraryLoadFailed());
    if (auto *retry = m_failure->findChild<QPushButton *>(QStringLiteral("desktop-layouts-retry")))
        retry->setText(text.videoLayoutLibraryRetry());
    if (m_model->isLoading()) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    if (m_model->loadFailed()) {
        m_stack->setCurrentWidget(m_failure);
        return;
    }
    m_stack->setCurrentWidget(m_content);
    m_rows = layoutLibraryRows(*m_model, text);
    // An editor whose layout went away (deleted here or through sync) is closed.
    if (m_editor && !m_model->library().presetById(m_editor->openedLayout().id))
        closeEditor();
    rebuildRows();
    rebuildDetail();
    rebuildEditing();
    m_newLayout->setText(text.videoLayoutNew());
    // Drawn again only when its colour changes: rebuilds come with every selection change.
    if (const QColor iconColor = palette().color(QPalette::HighlightedText); iconColor != m_newLayoutIconColor) {
        m_newLayout->setIcon(desktopIcon(QStringLiteral("add"), iconColor, 16));
        m_newLayoutIconColor = iconColor;
    }
    m_newLayout->setEnabled(!isEditing());
    m_count->setText(text.videoLayoutLibraryItemCount(int(m_rows.size())));
    const int keptOnlyHere = m_model->presetsKeptOnlyOnThisComputer();
    m_keptOnlyHere->setVisible(keptOnlyHere > 0);
    m_keptOnlyHere->setText(text.videoLayoutKeptOnlyHere(keptOnlyHere));
    arrange();
    publishTrail();
}

void DesktopLayoutsPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void DesktopLayoutsPage::arrange()
{
    if (!m_content)
        return;
    const LayoutsPageArrangement arrangement = layoutsPageArrangement(width(), desktopTextScale(this));
    auto *columns = static_cast<QHBoxLayout *>(m_content->layout());
    auto *stage = static_cast<PreviewStage *>(m_previewHolder);
    const LayoutLibraryRow *row = selectedRow();
    if (arrangement.narrow) {
        m_content->setObjectName(QStringLiteral("desktop-layouts-narrow"));
        m_detailStack->setObjectName(QStringLiteral("desktop-layouts-inline-detail"));
        m_master->setMinimumWidth(0);
        m_master->setMaximumWidth(QWIDGETSIZE_MAX);
        m_divider->hide();
        columns->removeWidget(m_detailStack);
        m_listLayout->removeWidget(m_detailStack);
        m_detailStack->setParent(m_list);
        // Under the selected row, the detail in its compact form.
        const int rowIndex = row ? m_listLayout->indexOf(m_rowWidgets.value(row->key)) : -1;
        m_listLayout->insertWidget(rowIndex >= 0 ? rowIndex + 1 : m_listLayout->count(), m_detailStack);
        stage->setCompact(true);
        const int previewHeight = compactLayoutPreviewHeight(row ? row->orientation : VideoOverlayLayoutOrientation::landscape);
        stage->setFixedHeight(previewHeight + 2 * stage->margin());
        if (auto *surface = m_editing ? m_editing->findChild<QWidget *>(QStringLiteral("desktop-layout-editor-surface")) : nullptr) {
            surface->parentWidget()->setObjectName(QStringLiteral("desktop-layout-editor-inline-stage"));
            surface->parentWidget()->setFixedHeight(compactLayoutEditorHeight(window()->height()));
        }
        m_detailStack->setFixedHeight(m_detailStack->currentWidget()->sizeHint().height());
        m_detailStack->show();
    } else {
        m_content->setObjectName(QStringLiteral("desktop-layouts-wide"));
        m_detailStack->setObjectName(QStringLiteral("desktop-layouts-detail"));
        m_master->setFixedWidth(arrangement.listWidth);
        m_divider->show();
        if (m_listLayout->indexOf(m_detailStack) >= 0 || columns->indexOf(m_detailStack) < 0) {
            m_listLayout->removeWidget(m_detailStack);
            m_detailStack->setParent(m_content);
            columns->addWidget(m_detailStack, 1);
        }
        stage->setCompact(false);
        stage->setMinimumHeight(180);
        stage->setMaximumHeight(QWIDGETSIZE_MAX);
        if (auto *surface = m_editing ? m_editing->findChild<QWidget *>(QStringLiteral("desktop-layout-editor-surface")) : nullptr) {
            surface->parentWidget()->setObjectName(QString());
            surface->parentWidget()->setMinimumHeight(0);
            surface->parentWidget()->setMaximumHeight(QWIDGETSIZE_MAX);
        }
        m_detailStack->setMinimumHeight(0);
        m_detailStack->setMaximumHeight(QWIDGETSIZE_MAX);
        m_detailStack->show();
    }
}

const QImage &DesktopLayoutsPage::thumbnailFor(const LayoutLibraryRow &row)
{
    auto found = m_thumbnails.find(row.key);
    if (found != m_thumbnails.end() && found->layout == row.layout)
        return found->image;
    // Painted once per version of the layout: rows are rebuilt on every selection change.
    const qreal ratio = devicePixelRatioF();
    const QSize outer(kThumbnailWidth, kThumbnailHeight);
    QImage image(outer * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Mid), 1));
        p.setBrush(palette().color(QPalette::Base));
        p.drawRoundedRect(QRectF(0.5, 0.5, outer.width() - 1, outer.height() - 1), 4, 4);
        const QRect box = compositePreviewBox(outer - QSize(2, 2), aspectOf(row.orientation)).translated(1, 1);
        // The layout is painted on a black image of its own and copied in: untransformed, its
        // texts are drawn from the shaped glyphs the cache keeps, and a plain rectangle keeps it in
        // (two pixels of radius do not show at this size).
        QImage video(box.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        video.setDevicePixelRatio(ratio);
        video.fill(Qt::black);
        {
            QPainter videoPainter(&video);
            videoPainter.setRenderHint(QPainter::Antialiasing);
            const auto layout = std::make_shared<const SessionVideoLayoutDocument>(row.layout);
            VideoOverlayStaticPreview(layout).buildPainter(l10n(), m_previewTexts)->paint(videoPainter, box.size());
        }
        p.drawImage(box.topLeft(), video);
    }
    Thumbnail &stored = m_thumbnails[row.key];
    stored.layout = row.layout;
    stored.image = std::move(image);
    return stored.image;
}

QImage DesktopLayoutsPage::thumbnailOfForTesting(const QString &rowKey) const { return m_thumbnails.value(rowKey).image; }

void DesktopLayoutsPage::rebuildRows()
{
    // Rows are kept by key and updated in place, so moving the selection repaints two of them.
    QStringList keys;
    for (const LayoutLibraryRow &row : m_rows)
        keys.append(row.key);
    bool structureChanged = false;
    for (auto it = m_rowWidgets.begin(); it != m_rowWidgets.end();) {
        if (!keys.contains(it.key())) {
            delete it.value();
            it = m_rowWidgets.erase(it);
            structureChanged = true;
        } else {
            ++it;
        }
    }
    for (auto it = m_thumbnails.begin(); it != m_thumbnails.end();)
        it = keys.contains(it.key()) ? std::next(it) : m_thumbnails.erase(it);
    const LayoutLibraryRow *selected = selectedRow();
    const AppLocalizations &text = l10n();
    for (const LayoutLibraryRow &row : m_rows) {
        LayoutLibraryRowWidget *widget = m_rowWidgets.value(row.key);
        if (!widget) {
            const QString key = row.key;
            DesktopSelectOrOpen::Actions actions;
            actions.onSelect = [this, key] { afterClick(this, [this, key] { selectRow(key); }); };
            actions.onOpen = [this, key] { afterClick(this, [this, key] { startDetached(runPrimaryAction(key)); }); };
            actions.onSecondaryPress = [this, key](QPoint global) {
                afterClick(this, [this, key, global] { showRowMenu(key, global); });
            };
            widget = new LayoutLibraryRowWidget(key, std::move(actions), m_list);
            m_rowWidgets.insert(key, widget);
            structureChanged = true;
        }
        QStringList badges;
        if (row.isLandscapeDefault)
            badges.append(text.videoLayoutLandscapeDefault());
        if (row.isPortraitDefault)
            badges.append(text.videoLayoutPortraitDefault());
        widget->present(row, videoOverlayOrientationLabel(row.orientation, text), badges,
            row.kind != LayoutLibraryRow::Kind::own, text.readOnly());
        widget->setThumbnail(thumbnailFor(row));
        widget->setSelected(selected && selected->key == row.key);
        widget->setRowEnabled(!isEditing());
    }
    const int inlineDetail = m_listLayout->indexOf(m_detailStack) >= 0 ? 1 : 0;
    if (!structureChanged && m_listLayout->count() == m_rows.size() + 3 + inlineDetail) {
        // The same bands, worded in the language in effect now.
        if (m_builtInBand)
            m_builtInBand->setFullText(text.videoLayoutBuiltInLayoutsSection());
        if (m_ownBand)
            m_ownBand->setFullText(text.videoLayoutMyLayoutsSection());
        return;
    }
    // The inline detail is taken out with the rows and put back under its row by arrange().
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        if (item->widget() && item->widget() != m_detailStack && !dynamic_cast<LayoutLibraryRowWidget *>(item->widget()))
            delete item->widget();
        delete item;
    }
    m_builtInBand = sectionBand(text.videoLayoutBuiltInLayoutsSection(), m_list);
    m_builtInBand->setObjectName(QStringLiteral("desktop-layout-band-builtin"));
    m_listLayout->addWidget(m_builtInBand);
    m_ownBand = nullptr;
    auto addOwnBand = [&] {
        m_ownBand = sectionBand(text.videoLayoutMyLayoutsSection(), m_list);
        m_ownBand->setObjectName(QStringLiteral("desktop-layout-band-own"));
        m_listLayout->addWidget(m_ownBand);
    };
    for (const LayoutLibraryRow &row : m_rows) {
        if (row.kind == LayoutLibraryRow::Kind::own && !m_ownBand)
            addOwnBand();
        m_listLayout->addWidget(m_rowWidgets.value(row.key));
    }
    if (!m_ownBand)
        addOwnBand();
    m_listLayout->addStretch();
}

QString DesktopLayoutsPage::actionLabel(LayoutLibraryAction action) const
{
    const AppLocalizations &text = l10n();
    switch (action) {
    case LayoutLibraryAction::edit: return text.videoLayoutEdit();
    case LayoutLibraryAction::setLandscapeDefault: return text.videoLayoutSetLandscapeDefault();
    case LayoutLibraryAction::setPortraitDefault: return text.videoLayoutSetPortraitDefault();
    case LayoutLibraryAction::duplicate: return text.videoLayoutDuplicate();
    case LayoutLibraryAction::rename: return text.videoLayoutRename();
    case LayoutLibraryAction::remove: return text.videoLayoutDelete();
    }
    return {};
}

void DesktopLayoutsPage::rebuildDetail()
{
    const LayoutLibraryRow *row = selectedRow();
    if (!row)
        return;
    const AppLocalizations &text = l10n();
    m_detailTitle->setFullText(row->title);
    QStringList meta {videoOverlayOrientationLabel(row->orientation, text)};
    if (row->isLandscapeDefault)
        meta.append(text.videoLayoutLandscapeDefault());
    if (row->isPortraitDefault)
        meta.append(text.videoLayoutPortraitDefault());
    if (row->kind != LayoutLibraryRow::Kind::own)
        meta.append(text.readOnly());
    m_detailMeta->setText(meta.join(QStringLiteral(" · ")));
    showPreviewOf(std::make_shared<const SessionVideoLayoutDocument>(row->layout));

    delete m_detailToolbar;
    const QList<LayoutLibraryAction> actions = layoutLibraryActionsFor(*row);
    const LayoutLibraryAction primary = layoutLibraryPrimaryAction(*row);
    QList<QWidget *> buttons;
    for (LayoutLibraryAction action :
        {LayoutLibraryAction::setLandscapeDefault, LayoutLibraryAction::setPortraitDefault, LayoutLibraryAction::duplicate,
            LayoutLibraryAction::rename, LayoutLibraryAction::edit, LayoutLibraryAction::remove}) {
        if (!actions.contains(action))
            continue;
        if (action == LayoutLibraryAction::edit && !buttons.isEmpty()) {
            auto *spacer = new DesktopActionToolbarSpacer;
            spacer->setObjectName(QStringLiteral("desktop-layout-action-group-spacer"));
            buttons.append(spacer);
        }
        const bool setDefault
            = action == LayoutLibraryAction::setLandscapeDefault || action == LayoutLibraryAction::setPortraitDefault;
        const bool isDefault = (action == LayoutLibraryAction::setLandscapeDefault && row->isLandscapeDefault)
            || (action == LayoutLibraryAction::setPortraitDefault && row->isPortraitDefault);
        std::function<void()> press;
        const QString key = row->key;
        if (!isDefault) {
            press = action == primary
                ? std::function<void()>([this, key] { afterClick(this, [this, key] { startDetached(runPrimaryAction(key)); }); })
                : std::function<void()>([this, key, action] {
                      afterClick(this, [this, key, action] { startDetached(runAction(key, action)); });
                  });
        }
        auto *button = new DesktopActionToolbarButton(setDefault ? text.videoLayoutSetDefault() : actionLabel(action),
            actionIcon(action), std::move(press), QStringLiteral("desktop-layout-action-") + layoutLibraryActionName(action),
            false, action == LayoutLibraryAction::remove);
        button->setFocusPolicy(Qt::NoFocus);
        // The button's pointer region, under a key of its own; the button shows the cursor.
        auto *region = new QWidget;
        region->setObjectName(QStringLiteral("desktop-layout-action-pointer-") + layoutLibraryActionName(action));
        auto *regionLine = new QHBoxLayout(region);
        regionLine->setContentsMargins(0, 0, 0, 0);
        regionLine->addWidget(button);
        buttons.append(region);
    }
    m_detailToolbar = new DesktopActionToolbar(buttons, QStringLiteral("desktop-layout-detail-toolbar-content"), m_browsing);
    m_detailToolbar->setObjectName(QStringLiteral("desktop-layout-detail-toolbar"));
    m_detailColumn->insertWidget(1, m_detailToolbar);
}

void DesktopLayoutsPage::rebuildEditing()
{
    if (!m_editor) {
        m_detailStack->setCurrentWidget(m_browsing);
        return;
    }
    const AppLocalizations &text = l10n();
    const DesktopLayoutEditorController &controller = *m_editorController;
    const bool ready = controller.attached() && !controller.isSaving();
    const LayoutLibraryRow *row = nullptr;
    for (const LayoutLibraryRow &candidate : m_rows) {
        if (candidate.key == m_editor->openedLayout().id)
            row = &candidate;
    }
    // The header: back, the name and what the layout is.
    delete m_editingHeader;
    m_editingHeader = new QWidget(m_editing);
    m_editingHeader->setObjectName(QStringLiteral("desktop-layout-detail-header"));
    m_editingHeader->setMinimumHeight(52);
    auto *line = new QHBoxLayout(m_editingHeader);
    line->setContentsMargins(8, 6, 16, 6);
    line->setSpacing(4);
    DesktopLayoutEditorController *control = m_editorController.get();
    auto *back = new DesktopPageBackButton(
        [this, control] { afterClick(this, [control] { startDetached(control->done()); }); }, text.back(), m_editingHeader);
    back->setEnabled(ready);
    line->addWidget(back);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto *title = new DesktopElidedLabel(row ? row->title : m_editor->openedLayout().name, m_editingHeader);
    title->setTextFormat(Qt::PlainText);
    title->setFont(DesktopTheme::font(DesktopTextRole::titleMedium));
    lines->addWidget(title);
    if (row) {
        QStringList meta {videoOverlayOrientationLabel(row->orientation, text)};
        if (row->isLandscapeDefault)
            meta.append(text.videoLayoutLandscapeDefault());
        if (row->isPortraitDefault)
            meta.append(text.videoLayoutPortraitDefault());
        auto *metaLabel = new QLabel(meta.join(QStringLiteral(" · ")), m_editingHeader);
        metaLabel->setTextFormat(Qt::PlainText);
        metaLabel->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
        metaLabel->setForegroundRole(QPalette::PlaceholderText);
        lines->addWidget(metaLabel);
    }
    line->addLayout(lines, 1);
    static_cast<QVBoxLayout *>(m_editing->layout())->insertWidget(0, m_editingHeader);

    // The editor's toolbar follows the controller's flags.
    delete m_editorToolbar;
    QList<QWidget *> buttons;
    bool afterPlain = false;
    for (const DesktopWorkspaceAction &action : editorActions()) {
        if (action.primary && afterPlain)
            buttons.append(new DesktopActionToolbarSpacer);
        afterPlain = !action.primary;
        std::function<void()> press;
        if (action.onPressed)
            press = [this, run = action.onPressed] { afterClick(this, run); };
        auto *button = new DesktopActionToolbarButton(action.label, action.icon, std::move(press),
            QStringLiteral("desktop-layout-editor-action-") + action.id.mid(QLatin1String("layout-editor-").size()), action.primary);
        button->setFocusPolicy(Qt::NoFocus);
        buttons.append(button);
    }
    m_editorToolbar = new DesktopActionToolbar(buttons, QStringLiteral("desktop-layout-editor-toolbar-content"), m_editing);
    m_editorToolbar->setObjectName(QStringLiteral("desktop-layout-editor-toolbar"));
    static_cast<QVBoxLayout *>(m_editing->layout())->insertWidget(1, m_editorToolbar);
    m_detailStack->setCurrentWidget(m_editing);
}

QList<DesktopWorkspaceAction> DesktopLayoutsPage::editorActions() const
{
    const AppLocalizations &text = l10n();
    DesktopLayoutEditorController *control = m_editorController.get();
    const bool saving = control->isSaving();
    auto when = [](bool enabled, std::function<void()> run) { return enabled ? std::move(run) : std::function<void()>(); };
    return {
        {QStringLiteral("layout-editor-undo"), text.undo(), QStringLiteral("undo"),
            when(control->canUndo() && !saving, [control] { control->undo(); })},
        {QStringLiteral("layout-editor-redo"), text.redo(), QStringLiteral("redo"),
            when(control->canRedo() && !saving, [control] { control->redo(); })},
        {QStringLiteral("layout-editor-save"), text.save(), QStringLiteral("save"),
            when(control->isDirty() && !saving, [control] { startDetached(control->save()); }), true},
        {QStringLiteral("layout-editor-done"), text.done(), QStringLiteral("check"),
            when(control->attached() && !saving, [control] { startDetached(control->done()); }), false, true},
    };
}

void DesktopLayoutsPage::publishTrail()
{
    if (m_model->isLoading())
        return;
    const QString layouts = l10n().navLayouts();
    if (!m_editor) {
        m_trail->publish({{layouts, {}}});
        return;
    }
    DesktopLayoutEditorController *control = m_editorController.get();
    std::function<void()> up;
    if (control->attached() && !control->isSaving())
        up = [this, control] { afterClick(this, [control] { startDetached(control->done()); }); };
    QString name = m_editor->openedLayout().name;
    if (const auto current = m_model->library().presetById(m_editor->openedLayout().id))
        name = current->name;
    m_trail->publish({{layouts, std::move(up)}, {name, {}}});
}

void DesktopLayoutsPage::openEditor(const QString &layoutId)
{
    const std::weak_ptr<bool> alive = m_alive;
    afterClick(this, [this, alive, layoutId] {
        if (alive.expired() || m_editor)
            return;
        const std::optional<SessionVideoLayoutDocument> layout = m_model->library().presetById(layoutId);
        if (!layout)
            return;
        m_editingId = layoutId;
        m_editing = new QWidget(m_detailStack);
        m_editing->setObjectName(QStringLiteral("desktop-layout-editing-detail"));
        auto *column = new QVBoxLayout(m_editing);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        DesktopLayoutEditorPage::Services services;
        services.repository = &m_services.layouts->repository;
        services.clock = m_services.clock;
        services.localization = m_services.localization;
        services.controller = m_editorController.get();
        services.guard = m_services.guard;
        services.onClose = [this] { closeEditor(); };
        services.onDiscard = [this] { closeEditor(); };
        services.showMessage = m_services.showMessage;
        services.confirmDiscard = m_services.confirmDiscard;
        m_editor = new DesktopLayoutEditorPage(*layout, std::move(services), m_editing);
        m_editor->setObjectName(QStringLiteral("desktop-layout-editor-") + layoutId);
        // The surface sits in a stage box that, in the compact form, holds it at a fixed height.
        auto *stage = new QWidget(m_editing);
        (new QVBoxLayout(stage))->setContentsMargins(0, 0, 0, 0);
        auto *surface = new QWidget(stage);
        surface->setObjectName(QStringLiteral("desktop-layout-editor-surface"));
        (new QVBoxLayout(surface))->setContentsMargins(0, 0, 0, 0);
        surface->layout()->addWidget(m_editor);
        stage->layout()->addWidget(surface);
        column->addWidget(stage, 1);
        m_detailStack->addWidget(m_editing);
        rebuild();
        m_editor->canvas()->setFocus(Qt::OtherFocusReason);
    });
}

void DesktopLayoutsPage::closeEditor()
{
    if (!m_editor)
        return;
    // The editor is the caller: it goes after its own call has returned.
    QWidget *editing = m_editing;
    m_editor->release();
    m_editor = nullptr;
    m_editing = nullptr;
    m_editingHeader = nullptr;
    m_editorToolbar = nullptr;
    m_editingId.reset();
    editing->hide();
    editing->deleteLater();
    m_detailStack->setCurrentWidget(m_browsing);
    const std::weak_ptr<bool> alive = m_alive;
    afterClick(this, [this, alive] {
        if (!alive.expired()) {
            rebuild();
            setFocus();
        }
    });
}

void DesktopLayoutsPage::showRowMenu(const QString &key, const QPoint &at)
{
    if (isEditing())
        return;
    selectRow(key);
    const LayoutLibraryRow *row = selectedRow();
    if (!row)
        return;
    QMenu menu(this);
    for (LayoutLibraryAction action : layoutLibraryActionsFor(*row)) {
        QAction *item = menu.addAction(desktopIcon(actionIcon(action), palette().color(QPalette::WindowText), 16),
            desktopLiteralText(actionLabel(action)));
        item->setObjectName(QStringLiteral("desktop-layout-row-") + key + QStringLiteral("-action-")
            + layoutLibraryActionName(action));
        connect(item, &QAction::triggered, this,
            [this, key, action] { afterClick(this, [this, key, action] { startDetached(runAction(key, action)); }); });
    }
    menu.exec(at);
}

void DesktopLayoutsPage::keyPressEvent(QKeyEvent *event)
{
    if (isEditing() || m_rows.isEmpty() || m_stack->currentWidget() != m_content) {
        QWidget::keyPressEvent(event);
        return;
    }
    const LayoutLibraryRow *selected = selectedRow();
    const qsizetype current = selected ? selected - m_rows.constData() : 0;
    qsizetype target = -1;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (selected)
            startDetached(runPrimaryAction(selected->key));
        event->accept();
        return;
    case Qt::Key_Down: target = std::min(current + 1, m_rows.size() - 1); break;
    case Qt::Key_Up: target = std::max<qsizetype>(current - 1, 0); break;
    case Qt::Key_Home: target = 0; break;
    case Qt::Key_End: target = m_rows.size() - 1; break;
    default: QWidget::keyPressEvent(event); return;
    }
    selectAndReveal(m_rows[target].key, target > current ? LayoutRowReveal::movedDown : LayoutRowReveal::movedUp);
    event->accept();
}

QCoro::Task<VideoLayoutsActionResult> DesktopLayoutsPage::report(QCoro::Task<VideoLayoutsActionResult> action)
{
    const std::weak_ptr<bool> alive = m_alive;
    VideoLayoutsActionResult result = VideoLayoutsActionResult::done;
    bool failed = false;
    try {
        result = co_await std::move(action);
    } catch (...) {
        // The model already shows the stored library again; say that this change was not kept.
        failed = true;
    }
    const auto shown = alive.lock();
    if (!shown || !*shown)
        co_return result;
    if (failed)
        say(l10n().videoLayoutPresetUpdateFailed());
    else if (result == VideoLayoutsActionResult::limitReached)
        say(l10n().videoLayoutLimitReached(VideoLayoutsViewModel::kMaxPresets));
    else if (result == VideoLayoutsActionResult::notLoaded)
        say(l10n().videoLayoutLibraryLoadFailed());
    co_return result;
}

std::optional<QString> DesktopLayoutsPage::selectNewPresetSince(const QStringList &knownIds)
{
    const QList<SessionVideoLayoutDocument> &presets = m_model->library().presets;
    for (qsizetype i = presets.size() - 1; i >= 0; --i) {
        if (!knownIds.contains(presets[i].id)) {
            const QString id = presets[i].id;
            selectRow(id);
            return id;
        }
    }
    return std::nullopt;
}

QCoro::Task<void> DesktopLayoutsPage::createLayout()
{
    if (isEditing())
        co_return;
    const auto model = m_model;
    QPointer<DesktopLayoutsPage> self(this);
    const std::optional<LayoutNameAnswer> answer
        = co_await m_services.askName(this, l10n().videoLayoutNew(), QString(), true);
    if (!answer || !self)
        co_return;
    const QStringList known = ownIds(*model);
    co_await report(model->createPreset(answer->name, answer->orientation.value_or(kLandscape)));
    if (!self)
        co_return;
    if (const std::optional<QString> created = selectNewPresetSince(known))
        openEditor(*created);
}

QCoro::Task<void> DesktopLayoutsPage::duplicate(LayoutLibraryRow row, bool openAfterCreate)
{
    const auto model = m_model;
    QPointer<DesktopLayoutsPage> self(this);
    const std::optional<LayoutNameAnswer> answer
        = co_await m_services.askName(this, l10n().videoLayoutDuplicate(), l10n().videoLayoutCopyName(row.title), false);
    if (!answer || !self)
        co_return;
    const QStringList known = ownIds(*model);
    std::optional<VideoOverlayLayoutOrientation> orientation;
    if (row.kind == LayoutLibraryRow::Kind::canonicalDefault)
        orientation = row.orientation;
    co_await report(model->duplicatePreset(row.layoutId, answer->name, orientation));
    if (!self)
        co_return;
    const std::optional<QString> created = selectNewPresetSince(known);
    if (created && openAfterCreate)
        openEditor(*created);
}

QCoro::Task<void> DesktopLayoutsPage::runPrimaryAction(QString rowKey)
{
    if (isEditing())
        co_return;
    selectRow(rowKey);
    const LayoutLibraryRow *row = selectedRow();
    if (!row || row->key != rowKey)
        co_return;
    if (row->kind == LayoutLibraryRow::Kind::own) {
        openEditor(rowKey);
        co_return;
    }
    co_await duplicate(*row, true);
}

QCoro::Task<void> DesktopLayoutsPage::runAction(QString rowKey, LayoutLibraryAction action)
{
    if (isEditing())
        co_return;
    std::optional<LayoutLibraryRow> row;
    for (const LayoutLibraryRow &candidate : m_rows) {
        if (candidate.key == rowKey)
            row = candidate;
    }
    if (!row)
        co_return;
    const auto model = m_model;
    QPointer<DesktopLayoutsPage> self(this);
    if (action == LayoutLibraryAction::edit) {
        if (row->kind == LayoutLibraryRow::Kind::own) {
            selectRow(rowKey);
            openEditor(rowKey);
        }
    } else if (action == LayoutLibraryAction::setLandscapeDefault || action == LayoutLibraryAction::setPortraitDefault) {
        const auto orientation = action == LayoutLibraryAction::setPortraitDefault ? kPortrait : kLandscape;
        co_await report(model->selectDefault(orientation, row->layoutId));
    } else if (action == LayoutLibraryAction::duplicate) {
        co_await duplicate(*row, false);
    } else if (action == LayoutLibraryAction::rename) {
        std::optional<LayoutNameAnswer> answer = co_await m_services.askName(this, l10n().videoLayoutRename(), row->title, false);
        if (answer && self) {
            QCoro::Task<VideoLayoutsActionResult> renaming = model->renamePreset(rowKey, answer->name);
            co_await report(std::move(renaming));
        }
    } else {
        const bool confirmed = co_await m_services.confirmDelete(this);
        if (confirmed && self) {
            QCoro::Task<VideoLayoutsActionResult> deleting = model->deletePreset(rowKey);
            co_await report(std::move(deleting));
        }
    }
}

} // namespace quintrel
