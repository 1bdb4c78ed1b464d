/*
 * Shows the library of video layouts as a list of rows beside, or in a narrow window beneath the
 * selected row, a detail that either previews the chosen layout or holds its editor. Data flows
 * one way: the model notifies, rebuild() derives m_rows from it, and the row widgets, detail,
 * editor frame, arrangement and trail are refreshed from those rows. User actions run the other
 * way, as detached coroutines that ask their question, call the model through report() and leave
 * the redraw to its notification. Selection is a row key and editing is a non-null m_editing,
 * which blocks list actions until closeEditor(). Clicks are queued through afterClick(), and
 * coroutines check that the page still exists after each wait before they touch it.
 */
#include "apps/desktop/features/video_overlay/presentation/desktop_layouts_page.h"

#include "apps/desktop/features/video_overlay/desktop_layout_editor_controller.h"
#include "apps/desktop/features/video_overlay/presentation/desktop_layout_editor_page.h"
#include "apps/desktop/features/video_overlay/presentation/layout_editing_detail.h"
#include "apps/desktop/features/video_overlay/presentation/layout_editor_canvas.h"
#include "apps/desktop/features/video_overlay/presentation/layout_library_detail.h"
#include "apps/desktop/features/video_overlay/presentation/layout_library_row_widget.h"
#include "apps/desktop/features/video_overlay/presentation/layout_preview_stage.h"
#include "apps/desktop/features/video_overlay/presentation/layout_section_band.h"
#include "apps/desktop/shell/desktop_selection_area.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/shell/desktop_workspace_trail.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_action_toolbar.h"
#include "apps/desktop/widgets/desktop_confirmation.h"
#include "apps/desktop/widgets/desktop_dense_region.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_focus_ring.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"
#include "apps/desktop/widgets/desktop_select_or_open.h"
#include "apps/desktop/widgets/desktop_text_scale.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_library_repository.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_text_cache.h"
#include "quintrel_overlay/features/video_overlay/presentation/video_overlay_static_preview.h"
#include "quintrel_ui/features/video_overlay/presentation/video_overlay_composite_preview_widget.h"
#include "quintrel_ui/features/video_overlay/presentation/video_overlay_static_preview_widget.h"

#include <algorithm>

#include <QtCore/QPointer>
#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace {

constexpr auto kLandscape = VideoOverlayLayoutOrientation::landscape;
constexpr auto kPortrait = VideoOverlayLayoutOrientation::portrait;

// Runs after the click has been handled: the rebuild it causes deletes the clicked button.
void afterClick(QObject *context, std::function<void()> fn)
{
    // The call goes through the event loop of the context's thread, and Qt drops it when the
    // context is destroyed first. That is why lambdas passed with the page as context may capture
    // its this pointer.
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

// Stands in when the services bring no delete question of their own. It is not a coroutine itself:
// the texts are fetched here and the confirmation's task is handed straight to the caller.
QCoro::Task<bool> confirmLayoutDelete(QWidget *parent, const AppLocalizations &l10n)
{
    return askDesktopConfirmation(parent,
        {l10n.videoLayoutDeleteQuestion(), l10n.videoLayoutDeleteWarning(), l10n.deleteAction(), l10n.cancel(),
            QStringLiteral("desktop-layout-delete-confirm"), true},
        QStringLiteral("desktop-layout-delete"));
}

// A snapshot of the preset ids, taken before a create or duplicate so that selectNewPresetSince()
// can tell which preset was added.
QStringList ownIds(const VideoLayoutsViewModel &model)
{
    QStringList ids;
    for (const SessionVideoLayoutDocument &preset : model.library().presets)
        ids.append(preset.id);
    return ids;
}

} // namespace

// The layouts, defaults, clock and localization services are dereferenced here without a test, so
// they must be set and must outlive the page. All widgets are built before the listeners are
// attached, because rebuild() reaches into the failure page, the list, the footer and the detail.
DesktopLayoutsPage::DesktopLayoutsPage(Services services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_editorController(std::make_unique<DesktopLayoutEditorController>())
    , m_trail(std::make_unique<DesktopWorkspaceTrail>(this))
    , m_previewTexts(std::make_shared<OverlayTextCache>())
    , m_thumbnails(m_previewTexts)
{
    setObjectName(QStringLiteral("desktop-layouts-page"));
    // Its rows and headings are picked and dragged, never selected as text.
    setProperty(DesktopSelectionArea::kOptOutProperty, true);
    // The page itself takes the keyboard for the list, so arrow keys, Home, End and Enter arrive
    // in keyPressEvent() and not in a row.
    setFocusPolicy(Qt::StrongFocus);
    const LocalizationService *localization = m_services.localization;
    // Missing questions are filled in once here, so the coroutines can call askName and
    // confirmDelete without testing them. The lambdas hold the localization pointer and read
    // l10n() at each call, which gives the language in effect when the question opens.
    if (!m_services.askName)
        m_services.askName = [localization](QWidget *parent, QString title, QString name, bool askOrientation) {
            return askLayoutName(parent, localization->l10n(), std::move(title), std::move(name), askOrientation);
        };
    if (!m_services.confirmDelete)
        m_services.confirmDelete = [localization](QWidget *parent) { return confirmLayoutDelete(parent, localization->l10n()); };
    // Shared ownership lets a coroutine keep its own reference to the model and finish a pending
    // call after the page has gone.
    m_model = std::make_shared<VideoLayoutsViewModel>(m_services.layouts->repository,
        m_services.layouts->builtInCatalogSource, *m_services.defaults, *m_services.clock, m_services.presetsKeptOnlyHere);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    m_loading = new QWidget(this);
    auto *loadingLayout = new QVBoxLayout(m_loading);
    auto *progress = new QProgressBar(m_loading);
    // An empty range makes Qt draw a busy indicator without a percentage.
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
    // With focus here the scroll area would take the arrow keys for scrolling before the page
    // could move the selection.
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
    // Tab reaches it; a click leaves the keyboard on the list.
    m_newLayout->setFocusPolicy(Qt::TabFocus);
    setDesktopButtonVariant(m_newLayout, "filled");
    connect(m_newLayout, &QPushButton::clicked, this, [this] { afterClick(this, [this] { startDetached(createLayout()); }); });
    auto *newPointer = new QWidget(footerRow);
    newPointer->setObjectName(QStringLiteral("desktop-layouts-new-pointer"));
    newPointer->setCursor(Qt::PointingHandCursor);
    auto *newPointerLine = new QHBoxLayout(newPointer);
    newPointerLine->setContentsMargins(0, 0, 0, 0);
    m_newLayout->setParent(newPointer);
    newPointerLine->addWidget(m_newLayout, 0, Qt::AlignRight);
    // The count and this wrapper share the spare width 1 to 2: of 90 spare pixels the count is
    // given about 30 and the wrapper about 60. The button inside keeps its own width at the right
    // edge.
    footerLine->addWidget(newPointer, 2);
    footerColumn->addWidget(footerRow);
    m_keptOnlyHere = new QLabel(footer);
    m_keptOnlyHere->setObjectName(QStringLiteral("desktop-layout-kept-only-here"));
    m_keptOnlyHere->setWordWrap(true);
    m_keptOnlyHere->setForegroundRole(QPalette::PlaceholderText);
    footerColumn->addWidget(m_keptOnlyHere);
    listColumn->addWidget(new DesktopInspectorRule(master)); // the footer's top divider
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
    // The detail's preview and the row thumbnails share one text cache.
    m_browsing = new LayoutLibraryDetail(*m_services.localization, m_previewTexts, m_detailStack);
    m_detailStack->addWidget(m_browsing);
    columns->addWidget(m_detailStack, 1);
    m_stack->addWidget(m_content);

    m_modelSubscription = m_model->addListener([this] { rebuild(); });
    // Controller changes such as the undo state or a running save alter the editor's buttons and
    // the trail, so the rows are not rebuilt for them.
    m_controllerSubscription = m_editorController->addListener([this] {
        rebuildEditing();
        publishTrail();
    });
    connect(m_services.localization, &LocalizationService::catalogueChanged, this, [this] {
        // Thumbnails are drawn with localized texts, so pictures kept from the previous language
        // must go before rebuild() asks for them again.
        m_thumbnails.clear();
        rebuild();
    });
    // Gives the labels their texts and picks the first page to show before the load starts; later
    // changes arrive through the model's listener.
    rebuild();
    startDetached(startLoad());
}

// Tears down in dependency order: listeners first, then the editor, then the controller and the
// model it works with.
DesktopLayoutsPage::~DesktopLayoutsPage()
{
    *m_alive = false;
    // Cancelled before anything is deleted, so that a notification sent during the teardown cannot
    // reach rebuild() on a half-destroyed page.
    m_modelSubscription.cancel();
    m_controllerSubscription.cancel();
    // Deleted by hand while the controller still exists. Left to QWidget's destructor, the editor
    // would go after the page's own members, the controller among them, and would hold a dangling
    // pointer.
    delete m_editing;
    m_editing = nullptr;
    m_editorController->dispose();
    m_model->dispose();
}

const AppLocalizations &DesktopLayoutsPage::l10n() const { return m_services.localization->l10n(); }

// Without a showMessage service the text is dropped.
void DesktopLayoutsPage::say(const QString &text)
{
    if (m_services.showMessage)
        m_services.showMessage(text);
}

// Used for the first load and for each retry. The local reference keeps the model alive while the
// load is suspended, and nothing of the page is touched after the wait, so no check for a
// destroyed page is needed.
QCoro::Task<void> DesktopLayoutsPage::startLoad()
{
    const auto model = m_model;
    try {
        co_await model->load();
    } catch (...) {
        // The model keeps the failure as its state; the page shows it with a retry.
    }
}

// An unknown key, as before the first choice or after the chosen row was deleted, falls back to
// the first row without changing m_selectedKey; null means the list is empty. The pointer leads
// into m_rows and is valid only until the next rebuild(), so callers copy what they need across a
// wait.
const LayoutLibraryRow *DesktopLayoutsPage::selectedRow() const
{
    for (const LayoutLibraryRow &row : m_rows) {
        if (row.key == m_selectedKey)
            return &row;
    }
    return m_rows.isEmpty() ? nullptr : &m_rows.first();
}

// This one test decides whether list actions may run: creating, the primary action, the row menu
// and the list keys all stop on it, and the rows and the new-layout button are disabled by it.
bool DesktopLayoutsPage::isEditing() const { return m_editing != nullptr; }

DesktopLayoutEditorPage *DesktopLayoutsPage::editor() const { return m_editing ? m_editing->editor() : nullptr; }

void DesktopLayoutsPage::selectRow(const QString &rowKey) { selectAndReveal(rowKey, LayoutRowReveal::clicked); }

// Selects by key, rebuilds at once and scrolls later. Callers may read selectedRow() right after
// it returns, but pointers into m_rows from before the call are stale.
void DesktopLayoutsPage::selectAndReveal(const QString &rowKey, LayoutRowReveal reveal)
{
    // A copy: the key may live in the row list that the rebuild below replaces.
    const QString key = rowKey;
    // Comes before the test for an unchanged key, so a click on the row already selected still
    // brings the keyboard back to the list.
    setFocus();
    if (m_selectedKey == key)
        return;
    m_selectedKey = key;
    rebuild();
    // After the next frame, once the list has laid the rows out again.
    QPointer<QWidget> row = m_rowWidgets.value(key);
    // The row is held through a QPointer because a rebuild before the timer fires may delete its
    // widget.
    QTimer::singleShot(0, this, [this, row, reveal] {
        if (!row)
            return;
        QScrollBar *bar = m_listArea->verticalScrollBar();
        // The position is taken relative to m_list, the same coordinates the scroll bar's value is
        // compared in. Without a target the list stays where it is.
        const int top = row->mapTo(m_list, QPoint()).y();
        const std::optional<int> target
            = layoutRowRevealScroll(top, top + row->height(), bar->value(), m_listArea->viewport()->height(), reveal);
        if (!target)
            return;
        auto *scroll = new QPropertyAnimation(bar, "value", bar);
        scroll->setDuration(120);
        scroll->setEasingCurve(QEasingCurve::OutCubic);
        // The wanted position may lie outside the bar's range: with a maximum of 300, a target of
        // 340 ends at 300. No start value is set, so the animation begins at the bar's current
        // value.
        scroll->setEndValue(std::clamp(*target, bar->minimum(), bar->maximum()));
        scroll->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// Brings the whole page in line with the model. It may run at any time and repeatedly, since each
// step updates what exists. While loading or after a failure it stops early and leaves the rows
// and detail as they were, hidden behind the other page.
void DesktopLayoutsPage::rebuild()
{
    const AppLocalizations &text = l10n();
    // Set before the early returns below, because the failure page needs its words exactly when
    // the rest of the rebuild is skipped.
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
    // Replaces the whole list, which ends the life of each pointer or reference into the former
    // rows. Everything below looks its row up again.
    m_rows = layoutLibraryRows(*m_model, text);
    // An editor whose layout went away (deleted here or through sync) is closed.
    if (m_editing && !m_model->library().presetById(m_editing->editor()->openedLayout().id))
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
    // A new layout would open a second editor, so the button waits until the current one is
    // closed.
    m_newLayout->setEnabled(!isEditing());
    m_count->setText(text.videoLayoutLibraryItemCount(int(m_rows.size())));
    const int keptOnlyHere = m_model->presetsKeptOnlyOnThisComputer();
    m_keptOnlyHere->setVisible(keptOnlyHere > 0);
    m_keptOnlyHere->setText(text.videoLayoutKeptOnlyHere(keptOnlyHere));
    // Must follow the steps above: it places the detail by the position of the row widgets and
    // measures the page that rebuildEditing() has just made current.
    arrange();
    publishTrail();
}

void DesktopLayoutsPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

// Moves the one detail stack between two homes, a column at the right of the divider or a place in
// the list under the selected row, and undoes the size limits of the other form. Runs on each
// resize and at the end of each rebuild.
void DesktopLayoutsPage::arrange()
{
    if (!m_content)
        return;
    const LayoutsPageArrangement arrangement = layoutsPageArrangement(width(), desktopTextScale(this));
    // The cast relies on the constructor giving m_content a QHBoxLayout.
    auto *columns = static_cast<QHBoxLayout *>(m_content->layout());
    LayoutPreviewStage *stage = m_browsing->stage();
    const LayoutLibraryRow *row = selectedRow();
    if (arrangement.narrow) {
        m_content->setObjectName(QStringLiteral("desktop-layouts-narrow"));
        m_detailStack->setObjectName(QStringLiteral("desktop-layouts-inline-detail"));
        m_master->setMinimumWidth(0);
        m_master->setMaximumWidth(QWIDGETSIZE_MAX);
        m_divider->hide();
        // Removed from both layouts first, since the detail may come from the wide form or from
        // under another row; removing a widget that a layout does not hold does nothing.
        columns->removeWidget(m_detailStack);
        m_listLayout->removeWidget(m_detailStack);
        // Changing a widget's parent hides it in Qt, which is why both branches end with show().
        m_detailStack->setParent(m_list);
        // Under the selected row, the detail in its compact form.
        const int rowIndex = row ? m_listLayout->indexOf(m_rowWidgets.value(row->key)) : -1;
        // With the built-in band at index 0 and the selected row at index 2, the detail goes in at
        // index 3. When the row has no widget in the layout, indexOf() gives -1 and the detail
        // goes to the end.
        m_listLayout->insertWidget(rowIndex >= 0 ? rowIndex + 1 : m_listLayout->count(), m_detailStack);
        stage->setCompact(true);
        const int previewHeight = compactLayoutPreviewHeight(row ? row->orientation : VideoOverlayLayoutOrientation::landscape);
        // The margin counts at the top and the bottom: a preview 120 high with a margin of 8 makes
        // a stage of 136.
        stage->setFixedHeight(previewHeight + 2 * stage->margin());
        if (m_editing)
            m_editing->setInlineStageHeight(compactLayoutEditorHeight(window()->height()));
        // Uses the size hint of the current page, because a QStackedWidget's own hint is the
        // largest of all its pages and would leave a gap under the shorter one.
        m_detailStack->setFixedHeight(m_detailStack->currentWidget()->sizeHint().height());
        m_detailStack->show();
    } else {
        m_content->setObjectName(QStringLiteral("desktop-layouts-wide"));
        m_detailStack->setObjectName(QStringLiteral("desktop-layouts-detail"));
        // Fixes both the minimum and the maximum width; the narrow branch lifts both again.
        m_master->setFixedWidth(arrangement.listWidth);
        m_divider->show();
        // Moved only when it is not already a column. Otherwise every resize would take it out and
        // put it back, hiding and showing it each time.
        if (m_listLayout->indexOf(m_detailStack) >= 0 || columns->indexOf(m_detailStack) < 0) {
            m_listLayout->removeWidget(m_detailStack);
            m_detailStack->setParent(m_content);
            columns->addWidget(m_detailStack, 1);
        }
        stage->setCompact(false);
        stage->setMinimumHeight(180);
        stage->setMaximumHeight(QWIDGETSIZE_MAX);
        if (m_editing)
            m_editing->setInlineStageHeight(std::nullopt);
        // Lifts the fixed height of the inline form, so the column can fill the window's height
        // again.
        m_detailStack->setMinimumHeight(0);
        m_detailStack->setMaximumHeight(QWIDGETSIZE_MAX);
        m_detailStack->show();
    }
}

QImage DesktopLayoutsPage::thumbnailOfForTesting(const QString &rowKey) const { return m_thumbnails.imageOf(rowKey); }

// Works in two parts. First the row widgets are matched to m_rows by key and given their current
// contents; then, only if rows came or went or the item count is off, the list layout is emptied
// and filled again with its section bands.
void DesktopLayoutsPage::rebuildRows()
{
    // Rows are kept by key and updated in place, so moving the selection repaints two of them.
    QStringList keys;
    for (const LayoutLibraryRow &row : m_rows)
        keys.append(row.key);
    bool structureChanged = false;
    for (auto it = m_rowWidgets.begin(); it != m_rowWidgets.end();) {
        if (!keys.contains(it.key())) {
            // Deleting a child widget also takes it out of its layout, and erase() hands back the
            // next entry, so the loop does not step over one.
            delete it.value();
            it = m_rowWidgets.erase(it);
            structureChanged = true;
        } else {
            ++it;
        }
    }
    m_thumbnails.keepOnly(keys);
    const LayoutLibraryRow *selected = selectedRow();
    const AppLocalizations &text = l10n();
    for (const LayoutLibraryRow &row : m_rows) {
        LayoutLibraryRowWidget *widget = m_rowWidgets.value(row.key);
        if (!widget) {
            // The callbacks outlive this pass, so they hold a copy of the key and no reference to
            // the row, which the next rebuild replaces.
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
        // Every row that is not the user's own is presented as read-only.
        widget->present(row, videoOverlayOrientationLabel(row.orientation, text), badges,
            row.kind != LayoutLibraryRow::Kind::own, text.readOnly());
        widget->setThumbnail(m_thumbnails.of(row, palette(), devicePixelRatioF(), text));
        widget->setSelected(selected && selected->key == row.key);
        widget->setRowEnabled(!isEditing());
    }
    // The list is one stop, the page itself: the keyboard's ring stands round its chosen row.
    DesktopFocusRing::ringPartOf(this, selected ? m_rowWidgets.value(selected->key) : nullptr);
    const int inlineDetail = m_listLayout->indexOf(m_detailStack) >= 0 ? 1 : 0;
    // Besides the rows the layout holds two section bands and the closing stretch, hence 3. Seven
    // rows make 10 items, or 11 with the inline detail among them. A widget added to this layout
    // elsewhere must be counted here, or the list is laid out anew on every rebuild.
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
        // Only the bands are deleted. Row widgets stay for reuse in m_rowWidgets, and the detail
        // stack still holds the preview and perhaps an open editor. takeAt() has already given up
        // the item, so it is deleted separately from its widget.
        if (item->widget() && item->widget() != m_detailStack && !dynamic_cast<LayoutLibraryRowWidget *>(item->widget()))
            delete item->widget();
        delete item;
    }
    m_builtInBand = makeLayoutSectionBand(text.videoLayoutBuiltInLayoutsSection(), m_list);
    m_builtInBand->setObjectName(QStringLiteral("desktop-layout-band-builtin"));
    m_listLayout->addWidget(m_builtInBand);
    // Null marks that the band has not been placed in this pass; the former band was deleted in
    // the loop above.
    m_ownBand = nullptr;
    auto addOwnBand = [&] {
        m_ownBand = makeLayoutSectionBand(text.videoLayoutMyLayoutsSection(), m_list);
        m_ownBand->setObjectName(QStringLiteral("desktop-layout-band-own"));
        m_listLayout->addWidget(m_ownBand);
    };
    for (const LayoutLibraryRow &row : m_rows) {
        // The heading goes in before the first own row, which presumes that own rows come last in
        // m_rows: built-in, built-in, own, own puts it before the third.
        if (row.kind == LayoutLibraryRow::Kind::own && !m_ownBand)
            addOwnBand();
        m_listLayout->addWidget(m_rowWidgets.value(row.key));
    }
    // With no own layouts the heading still stands, which also keeps the count of 3 extra items
    // above true.
    if (!m_ownBand)
        addOwnBand();
    m_listLayout->addStretch();
}

// Fills the browsing detail for the selected row. With an empty list it leaves the former contents
// in place.
void DesktopLayoutsPage::rebuildDetail()
{
    const LayoutLibraryRow *row = selectedRow();
    if (!row)
        return;
    const QString key = row->key;
    const LayoutLibraryAction primary = layoutLibraryPrimaryAction(*row);
    m_browsing->present(*row, [this, key, primary](LayoutLibraryAction action) {
        // The primary action has its own path because it can go further: for a row that is not the
        // user's own it duplicates the layout and opens the copy, while the same duplicate through
        // runAction() only selects the copy.
        if (action == primary)
            afterClick(this, [this, key] { startDetached(runPrimaryAction(key)); });
        else
            afterClick(this, [this, key, action] { startDetached(runAction(key, action)); });
    }, l10n());
}

// Chooses between the preview and the editor and refreshes the frame round the editor. The editor
// page itself is not made again, so its undo history and unsaved changes survive.
void DesktopLayoutsPage::rebuildEditing()
{
    if (!m_editing) {
        m_detailStack->setCurrentWidget(m_browsing);
        return;
    }
    const DesktopLayoutEditorController &controller = *m_editorController;
    // Done is offered only while an editor is attached to the controller and no save is running.
    const bool ready = controller.attached() && !controller.isSaving();
    const LayoutLibraryRow *row = nullptr;
    // An own row's key is its layout id, so the two compare directly. No match leaves row null,
    // and present() is given that null.
    for (const LayoutLibraryRow &candidate : m_rows) {
        if (candidate.key == m_editing->editor()->openedLayout().id)
            row = &candidate;
    }
    DesktopLayoutEditorController *control = m_editorController.get();
    QList<DesktopWorkspaceAction> actions = editorActions();
    for (DesktopWorkspaceAction &action : actions) {
        // An action without a callback keeps it empty; wrapping it would give it a callable that
        // does nothing and lose the mark that it is unavailable.
        if (action.onPressed)
            action.onPressed = [this, run = action.onPressed] { afterClick(this, run); };
    }
    m_editing->present(row, ready, [this, control] { afterClick(this, [control] { startDetached(control->done()); }); },
        actions, l10n());
    m_detailStack->setCurrentWidget(m_editing);
}

// Describes the editor's buttons from the controller's state at this moment, so it is asked again
// after each controller change. The callbacks call the controller directly; rebuildEditing() adds
// the queueing.
QList<DesktopWorkspaceAction> DesktopLayoutsPage::editorActions() const
{
    const AppLocalizations &text = l10n();
    DesktopLayoutEditorController *control = m_editorController.get();
    const bool saving = control->isSaving();
    // An unavailable action is expressed by an empty function, not by a separate flag. With one
    // undo step but a save running, undo comes back empty.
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

// Publishes one step while browsing and two while editing, where the first leads back by finishing
// the edit. During a load the former trail stays.
void DesktopLayoutsPage::publishTrail()
{
    if (m_model->isLoading())
        return;
    const QString layouts = l10n().navLayouts();
    if (!m_editing) {
        m_trail->publish({{layouts, {}}});
        return;
    }
    DesktopLayoutEditorController *control = m_editorController.get();
    // Stays empty while a save runs or no editor is attached, so the first step then has no
    // action.
    std::function<void()> up;
    if (control->attached() && !control->isSaving())
        up = [this, control] { afterClick(this, [control] { startDetached(control->done()); }); };
    const SessionVideoLayoutDocument &opened = m_editing->editor()->openedLayout();
    QString name = opened.name;
    // The library's present name wins over the one the editor was opened with, so a layout renamed
    // since shows its new name. The opened name serves when the library no longer has the layout.
    if (const auto current = m_model->library().presetById(opened.id))
        name = current->name;
    m_trail->publish({{layouts, std::move(up)}, {name, {}}});
}

// Opens the editor from a queued call, so the click or coroutine that asked for it has finished
// first. The layout is looked up when that call runs, not when it was asked for.
void DesktopLayoutsPage::openEditor(const QString &layoutId)
{
    const std::weak_ptr<bool> alive = m_alive;
    afterClick(this, [this, alive, layoutId] {
        // Two requests may be queued before either runs; the second finds m_editing set and does
        // nothing.
        if (alive.expired() || m_editing)
            return;
        const std::optional<SessionVideoLayoutDocument> layout = m_model->library().presetById(layoutId);
        if (!layout)
            return;
        DesktopLayoutEditorPage::Services services;
        services.repository = &m_services.layouts->repository;
        services.clock = m_services.clock;
        services.localization = m_services.localization;
        // Each editor is attached to the same controller, one after the other, which is why
        // closeEditor() releases the old one before another can open.
        services.controller = m_editorController.get();
        services.guard = m_services.guard;
        // Finishing and discarding both end in closeEditor(); by the time either is called the
        // editor has settled what becomes of the changes.
        services.onClose = [this] { closeEditor(); };
        services.onDiscard = [this] { closeEditor(); };
        services.showMessage = m_services.showMessage;
        services.askUnsavedChanges = m_services.askUnsavedChanges;
        m_editing = new LayoutEditingDetail(*layout, std::move(services), m_detailStack);
        m_detailStack->addWidget(m_editing);
        // Makes the editor the current page and disables the rows, so the canvas takes the focus
        // only after it.
        rebuild();
        m_editing->editor()->canvas()->setFocus(Qt::OtherFocusReason);
    });
}

// Ends editing in two steps: the page stops referring to the editor at once, while its deletion
// and the rebuild wait for the event loop. A second call finds m_editing null and returns.
void DesktopLayoutsPage::closeEditor()
{
    if (!m_editing)
        return;
    // The editor is the caller: it goes after its own call has returned.
    QWidget *editing = m_editing;
    // The editor lives on until deleteLater() takes effect, so it must give up the leave check and
    // the shared controller now, before another editor may need them.
    m_editing->editor()->release();
    m_editing = nullptr;
    editing->hide();
    editing->deleteLater();
    m_detailStack->setCurrentWidget(m_browsing);
    const std::weak_ptr<bool> alive = m_alive;
    // Queued because this may be called from inside rebuild() itself, when the edited layout has
    // vanished, as well as from the editor's own code.
    afterClick(this, [this, alive] {
        if (!alive.expired()) {
            rebuild();
            setFocus();
        }
    });
}

// Selects the row first, so the menu belongs to the row shown as chosen. selectRow() rebuilds
// m_rows, hence the row is fetched after it.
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
        QAction *item = menu.addAction(desktopIcon(layoutLibraryActionIcon(action), palette().color(QPalette::WindowText), 16),
            desktopLiteralText(layoutLibraryActionLabel(action, l10n())));
        item->setObjectName(QStringLiteral("desktop-layout-row-") + key + QStringLiteral("-action-")
            + layoutLibraryActionName(action));
        // The handler keeps the key and the action; runAction() looks the row up again and does
        // nothing if it has gone meanwhile.
        connect(item, &QAction::triggered, this,
            [this, key, action] { afterClick(this, [this, key, action] { startDetached(runAction(key, action)); }); });
    }
    // Runs a nested event loop in which the model may notify and replace m_rows, so row must not
    // be used after this line.
    menu.exec(at);
}

// Gives Tab a fixed order inside the page: the list, the detail's controls in their own chain
// order, then the new-layout button. Past either end the focus goes to a control outside the page.
bool DesktopLayoutsPage::focusNextPrevChild(bool next)
{
    // The detail is made again for each chosen row, after the foot: the window's chain, which
    // follows the order controls were made in, would put "New layout" before it.
    const auto takesTab = [](QWidget *w) {
        // A widget with a focus proxy is left out because setFocus() on it would land on another
        // widget, and the search below would not find it as the current stop. Scroll areas take
        // Tab by default but are no stop here.
        return w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()
            && !qobject_cast<QScrollArea *>(w);
    };
    QList<QWidget *> stops;
    if (takesTab(this))
        stops << this;
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (m_detailStack->isAncestorOf(w) && takesTab(w))
            stops << w;
    }
    if (takesTab(m_newLayout))
        stops << m_newLayout;
    QWidget *current = window()->focusWidget();
    const qsizetype at = stops.indexOf(current);
    // The focus is on something outside the list of stops, so Qt's own order decides.
    if (at < 0)
        return QWidget::focusNextPrevChild(next);
    const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    // With the stops page, A, B and new layout, Tab on the page (0) goes to A (1) and Shift+Tab on
    // A goes back to the page. Tab on new layout gives 4, which is past the end.
    if (const qsizetype to = at + (next ? 1 : -1); to >= 0 && to < stops.size()) {
        stops[to]->setFocus(reason);
        return true;
    }
    // Past either end: on to the window's next control outside the page.
    for (QWidget *w = next ? current->nextInFocusChain() : current->previousInFocusChain(); w && w != current;
         w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
        if (w != this && !isAncestorOf(w) && w->window() == window() && takesTab(w)) {
            w->setFocus(reason);
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

// Handles the list keys while the content is shown and nothing is being edited; other keys go to
// the base class, which lets them travel on to the parent.
void DesktopLayoutsPage::keyPressEvent(QKeyEvent *event)
{
    if (isEditing() || m_rows.isEmpty() || m_stack->currentWidget() != m_content) {
        QWidget::keyPressEvent(event);
        return;
    }
    const LayoutLibraryRow *selected = selectedRow();
    // selectedRow() points into m_rows, so the distance from its start is the row's index.
    const qsizetype current = selected ? selected - m_rows.constData() : 0;
    qsizetype target = -1;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (selected)
            startDetached(runPrimaryAction(selected->key));
        event->accept();
        return;
    // The ends hold and do not wrap: on the last of five rows, Down gives min(5, 4) = 4, the same
    // key, and the selection stays. The key is accepted all the same.
    case Qt::Key_Down: target = std::min(current + 1, m_rows.size() - 1); break;
    case Qt::Key_Up: target = std::max<qsizetype>(current - 1, 0); break;
    case Qt::Key_Home: target = 0; break;
    case Qt::Key_End: target = m_rows.size() - 1; break;
    default: QWidget::keyPressEvent(event); return;
    }
    selectAndReveal(m_rows[target].key, target > current ? LayoutRowReveal::movedDown : LayoutRowReveal::movedUp);
    event->accept();
}

// Waits for a model change and turns its outcome into a message. It does not rethrow, so callers
// go on after a failure and look at the library, not at the result, to see whether something was
// made.
QCoro::Task<VideoLayoutsActionResult> DesktopLayoutsPage::report(QCoro::Task<VideoLayoutsActionResult> action)
{
    // Taken before the wait, because the page may be destroyed during it and this may then no
    // longer be used.
    const std::weak_ptr<bool> alive = m_alive;
    VideoLayoutsActionResult result = VideoLayoutsActionResult::done;
    bool failed = false;
    try {
        result = co_await std::move(action);
    } catch (...) {
        // The model already shows the stored library again; say that this change was not kept.
        failed = true;
    }
    // An expired pointer means the page has gone, and a false value that its destructor has begun.
    // In both cases the result is returned without reaching for l10n() or say().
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

// Finds the preset whose id is not among the known ones, selects it and returns its id. After a
// limit or a failure nothing is new and the answer is empty, which keeps callers from opening an
// editor.
std::optional<QString> DesktopLayoutsPage::selectNewPresetSince(const QStringList &knownIds)
{
    const QList<SessionVideoLayoutDocument> &presets = m_model->library().presets;
    // Searched from the end: with a and b known and a, b, c in the library, the first look finds
    // c.
    for (qsizetype i = presets.size() - 1; i >= 0; --i) {
        if (!knownIds.contains(presets[i].id)) {
            // Copied before selectRow(), whose rebuild runs code that must not be relied on to
            // leave this list alone.
            const QString id = presets[i].id;
            selectRow(id);
            return id;
        }
    }
    return std::nullopt;
}

// Asks for a name and an orientation, creates the preset, then selects it and opens it. The page
// may be closed during either wait, so self is tested after each one.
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
    // Taken after the question and right before the create call, so layouts that arrived while the
    // dialog was open are not mistaken for the new one.
    const QStringList known = ownIds(*model);
    // An answer without an orientation makes a landscape layout.
    co_await report(model->createPreset(answer->name, answer->orientation.value_or(kLandscape)));
    if (!self)
        co_return;
    if (const std::optional<QString> created = selectNewPresetSince(known))
        openEditor(*created);
}

// The row is taken by value because m_rows may be replaced while the name is being asked. The copy
// is selected in either case; openAfterCreate decides only whether the editor follows.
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
    // Only a canonical default row passes its orientation on; for other rows duplicatePreset() is
    // given none.
    if (row.kind == LayoutLibraryRow::Kind::canonicalDefault)
        orientation = row.orientation;
    co_await report(model->duplicatePreset(row.layoutId, answer->name, orientation));
    if (!self)
        co_return;
    const std::optional<QString> created = selectNewPresetSince(known);
    if (created && openAfterCreate)
        openEditor(*created);
}

// What Enter, opening a row and the detail's main button do: an own layout is opened for editing,
// any other is duplicated and the copy opened. The key is a copy, since the selection below
// rebuilds the list it may come from.
QCoro::Task<void> DesktopLayoutsPage::runPrimaryAction(QString rowKey)
{
    if (isEditing())
        co_return;
    selectRow(rowKey);
    const LayoutLibraryRow *row = selectedRow();
    // selectedRow() falls back to the first row when the key is gone, so without comparing keys
    // the action could run on a different layout.
    if (!row || row->key != rowKey)
        co_return;
    if (row->kind == LayoutLibraryRow::Kind::own) {
        openEditor(rowKey);
        co_return;
    }
    co_await duplicate(*row, true);
}

// Runs one action from the menu or the detail on the row with this key. The row is copied out of
// m_rows because the questions below may outlast the list.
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
        // Editing applies to own rows alone; for the others this action does nothing.
        if (row->kind == LayoutLibraryRow::Kind::own) {
            selectRow(rowKey);
            openEditor(rowKey);
        }
    } else if (action == LayoutLibraryAction::setLandscapeDefault || action == LayoutLibraryAction::setPortraitDefault) {
        // The condition above lets just the two default actions through, so whatever is not
        // portrait is landscape.
        const auto orientation = action == LayoutLibraryAction::setPortraitDefault ? kPortrait : kLandscape;
        co_await report(model->selectDefault(orientation, row->layoutId));
    } else if (action == LayoutLibraryAction::duplicate) {
        co_await duplicate(*row, false);
    } else if (action == LayoutLibraryAction::rename) {
        std::optional<LayoutNameAnswer> answer = co_await m_services.askName(this, l10n().videoLayoutRename(), row->title, false);
        if (answer && self) {
            // For an own row the key is also the preset's id, which is why it goes to the model
            // directly here and in the delete below.
            QCoro::Task<VideoLayoutsActionResult> renaming = model->renamePreset(rowKey, answer->name);
            co_await report(std::move(renaming));
        }
    } else {
        // Whatever is not named above ends here as a delete, so a new LayoutLibraryAction needs
        // its own branch before this one.
        const bool confirmed = co_await m_services.confirmDelete(this);
        if (confirmed && self) {
            QCoro::Task<VideoLayoutsActionResult> deleting = model->deletePreset(rowKey);
            co_await report(std::move(deleting));
        }
    }
}

} // namespace quintrel
