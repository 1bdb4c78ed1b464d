#include "apps/desktop/features/video_overlay/presentation/desktop_layouts_page.h"

#include "quintrel_core/features/video_overlay/domain/built_in_video_overlay_layout.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_ui/features/video_overlay/presentation/video_overlay_composite_preview_widget.h"
#include "quintrel_ui/features/video_overlay/presentation/video_overlay_static_preview_widget.h"
#include "quintrel_ui/platform/dialog_until_closed.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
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
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace {

constexpr auto kLandscape = VideoOverlayLayoutOrientation::landscape;
constexpr auto kPortrait = VideoOverlayLayoutOrientation::portrait;

QString actionKey(LayoutLibraryAction action)
{
    switch (action) {
    case LayoutLibraryAction::setLandscapeDefault: return QStringLiteral("set-landscape-default");
    case LayoutLibraryAction::setPortraitDefault: return QStringLiteral("set-portrait-default");
    case LayoutLibraryAction::duplicate: return QStringLiteral("duplicate");
    case LayoutLibraryAction::rename: return QStringLiteral("rename");
    case LayoutLibraryAction::remove: return QStringLiteral("delete");
    }
    return {};
}

// Fire and forget from a click: the page checks it is still there after each wait.
void startDetached(QCoro::Task<void> task)
{
    [](QCoro::Task<void> t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(task));
}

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
    auto *dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(l10n.videoLayoutDeleteQuestion());
    auto *layout = new QVBoxLayout(dialog);
    auto *text = new QLabel(l10n.videoLayoutDeleteWarning(), dialog);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(l10n.cancel(), QDialogButtonBox::RejectRole);
    QPushButton *confirm = buttons->addButton(l10n.deleteAction(), QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("desktop-layout-delete-confirm"));
    layout->addWidget(buttons);
    auto accepted = std::make_shared<bool>(false);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, accepted] {
        *accepted = true;
        dialog->accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    co_await openDialogUntilClosed(dialog);
    co_return *accepted;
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
    return {setDefault, LayoutLibraryAction::duplicate, LayoutLibraryAction::rename, LayoutLibraryAction::remove};
}

DesktopLayoutsPage::DesktopLayoutsPage(Services services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("desktop-layouts-page"));
    setFocusPolicy(Qt::StrongFocus);
    const LocalizationService *localization = m_services.localization;
    if (!m_services.askName)
        m_services.askName = [localization](QWidget *parent, QString title, QString name, bool askOrientation) {
            return askLayoutName(parent, localization->l10n(), std::move(title), std::move(name), askOrientation);
        };
    if (!m_services.confirmDelete)
        m_services.confirmDelete = [localization](QWidget *parent) { return confirmLayoutDelete(parent, localization->l10n()); };
    m_model = std::make_shared<VideoLayoutsViewModel>(*m_services.repository, *m_services.catalog, *m_services.defaults,
        *m_services.clock, m_services.presetsKeptOnlyHere);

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
    auto *columns = new QHBoxLayout(m_content);
    auto *listColumn = new QVBoxLayout;
    m_listArea = new QScrollArea(m_content);
    m_listArea->setWidgetResizable(true);
    m_listArea->setFocusPolicy(Qt::NoFocus);
    m_list = new QWidget(m_listArea);
    m_list->setObjectName(QStringLiteral("desktop-layout-list"));
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setSpacing(2);
    m_listArea->setWidget(m_list);
    listColumn->addWidget(m_listArea, 1);
    auto *footer = new QHBoxLayout;
    m_newLayout = new QPushButton(m_content);
    m_newLayout->setObjectName(QStringLiteral("desktop-layout-new"));
    m_newLayout->setFocusPolicy(Qt::NoFocus);
    connect(m_newLayout, &QPushButton::clicked, this, [this] { afterClick(this, [this] { startDetached(createLayout()); }); });
    m_count = new QLabel(m_content);
    m_count->setObjectName(QStringLiteral("desktop-layout-count"));
    footer->addWidget(m_newLayout);
    footer->addWidget(m_count, 1);
    listColumn->addLayout(footer);
    m_keptOnlyHere = new QLabel(m_content);
    m_keptOnlyHere->setObjectName(QStringLiteral("desktop-layout-kept-only-here"));
    m_keptOnlyHere->setWordWrap(true);
    m_keptOnlyHere->setForegroundRole(QPalette::PlaceholderText);
    listColumn->addWidget(m_keptOnlyHere);
    columns->addLayout(listColumn, 2);

    auto *detail = new QVBoxLayout;
    m_detailTitle = new QLabel(m_content);
    m_detailTitle->setObjectName(QStringLiteral("desktop-layout-detail-title"));
    m_detailTitle->setTextFormat(Qt::PlainText);
    QFont titleFont = m_detailTitle->font();
    titleFont.setBold(true);
    m_detailTitle->setFont(titleFont);
    m_detailSubtitle = new QLabel(m_content);
    m_detailSubtitle->setTextFormat(Qt::PlainText);
    m_detailDefaults = new QLabel(m_content);
    m_detailDefaults->setObjectName(QStringLiteral("desktop-layout-detail-defaults"));
    m_detailDefaults->setForegroundRole(QPalette::PlaceholderText);
    m_previewHolder = new QWidget(m_content);
    m_previewHolder->setMinimumSize(320, 180);
    // The frame is the video's: x grows to the right in every language.
    m_previewHolder->setLayoutDirection(Qt::LeftToRight);
    (new QVBoxLayout(m_previewHolder))->setContentsMargins(0, 0, 0, 0);
    showPreviewOf(std::make_shared<const SessionVideoLayoutDocument>(DefaultVideoOverlayLayouts::builtInDefault()));
    m_detailActions = new QWidget(m_content);
    new QHBoxLayout(m_detailActions);
    m_detailActions->layout()->setContentsMargins(0, 0, 0, 0);
    detail->addWidget(m_detailTitle);
    detail->addWidget(m_detailSubtitle);
    detail->addWidget(m_detailDefaults);
    detail->addWidget(m_previewHolder, 1);
    detail->addWidget(m_detailActions);
    columns->addLayout(detail, 3);
    m_stack->addWidget(m_content);

    m_modelSubscription = m_model->addListener([this] { rebuild(); });
    connect(m_services.localization, &LocalizationService::catalogueChanged, this, [this] { rebuild(); });
    rebuild();
    startDetached(startLoad());
}

DesktopLayoutsPage::~DesktopLayoutsPage()
{
    *m_alive = false;
    m_modelSubscription.cancel();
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

void DesktopLayoutsPage::selectRow(const QString &key)
{
    setFocus();
    m_selectedKey = key;
    rebuild();
    for (QToolButton *button : m_list->findChildren<QToolButton *>()) {
        if (button->isChecked())
            m_listArea->ensureWidgetVisible(button);
    }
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
    m_preview = new VideoOverlayStaticPreviewWidget(VideoOverlayStaticPreview(std::move(layout)), *m_services.localization);
    m_preview->setObjectName(QStringLiteral("desktop-layout-detail-preview"));
    m_previewFrame = new VideoOverlayCompositePreviewWidget(
        portrait ? 9.0 / 16.0 : 16.0 / 9.0, nullptr, m_preview, 8.0, {}, m_previewHolder);
    m_previewHolder->layout()->addWidget(m_previewFrame);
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
    rebuildRows();
    rebuildDetail();
    m_newLayout->setText(text.videoLayoutNew());
    m_count->setText(text.videoLayoutLibraryItemCount(int(m_model->library().presets.size())));
    const int keptOnlyHere = m_model->presetsKeptOnlyOnThisComputer();
    m_keptOnlyHere->setVisible(keptOnlyHere > 0);
    m_keptOnlyHere->setText(text.videoLayoutKeptOnlyHere(keptOnlyHere));
}

void DesktopLayoutsPage::rebuildRows()
{
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const LayoutLibraryRow *selected = selectedRow();
    for (const LayoutLibraryRow &row : m_rows) {
        auto *button = new QToolButton(m_list);
        button->setObjectName(QStringLiteral("layout-library-row-") + row.key);
        button->setFocusPolicy(Qt::NoFocus);
        button->setCheckable(true);
        button->setChecked(selected && selected->key == row.key);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QStringList lines {row.title};
        if (row.subtitle)
            lines.append(*row.subtitle);
        if (row.isLandscapeDefault)
            lines.append(l10n().videoLayoutLandscapeDefault());
        if (row.isPortraitDefault)
            lines.append(l10n().videoLayoutPortraitDefault());
        button->setText(lines.join(u'\n'));
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        const QString key = row.key;
        connect(button, &QToolButton::clicked, this, [this, key] { afterClick(this, [this, key] { selectRow(key); }); });
        connect(button, &QToolButton::customContextMenuRequested, this,
            [this, key, button](const QPoint &at) { showRowMenu(key, button->mapToGlobal(at)); });
        m_listLayout->addWidget(button);
    }
    m_listLayout->addStretch();
}

QString DesktopLayoutsPage::actionLabel(LayoutLibraryAction action) const
{
    const AppLocalizations &text = l10n();
    switch (action) {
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
    m_detailTitle->setText(row->title);
    m_detailSubtitle->setText(row->subtitle.value_or(QString()));
    m_detailSubtitle->setVisible(bool(row->subtitle));
    QStringList defaults;
    if (row->isLandscapeDefault)
        defaults.append(l10n().videoLayoutLandscapeDefault());
    if (row->isPortraitDefault)
        defaults.append(l10n().videoLayoutPortraitDefault());
    m_detailDefaults->setText(defaults.join(QStringLiteral(" · ")));
    const auto layout = std::make_shared<const SessionVideoLayoutDocument>(row->layout);
    showPreviewOf(layout);
    while (QLayoutItem *item = m_detailActions->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (LayoutLibraryAction action : layoutLibraryActionsFor(*row)) {
        auto *button = new QPushButton(actionLabel(action), m_detailActions);
        button->setObjectName(QStringLiteral("desktop-layout-action-") + actionKey(action));
        button->setFocusPolicy(Qt::NoFocus);
        const QString key = row->key;
        connect(button, &QPushButton::clicked, this,
            [this, key, action] { afterClick(this, [this, key, action] { startDetached(runAction(key, action)); }); });
        m_detailActions->layout()->addWidget(button);
    }
}

void DesktopLayoutsPage::showRowMenu(const QString &key, const QPoint &at)
{
    selectRow(key);
    const LayoutLibraryRow *row = selectedRow();
    if (!row)
        return;
    QMenu menu(this);
    for (LayoutLibraryAction action : layoutLibraryActionsFor(*row)) {
        QAction *item = menu.addAction(actionLabel(action));
        item->setObjectName(QStringLiteral("desktop-layout-menu-") + actionKey(action));
        connect(item, &QAction::triggered, this,
            [this, key, action] { afterClick(this, [this, key, action] { startDetached(runAction(key, action)); }); });
    }
    menu.exec(at);
}

void DesktopLayoutsPage::keyPressEvent(QKeyEvent *event)
{
    if (m_rows.isEmpty() || m_stack->currentWidget() != m_content) {
        QWidget::keyPressEvent(event);
        return;
    }
    const LayoutLibraryRow *selected = selectedRow();
    const qsizetype current = selected ? selected - m_rows.constData() : 0;
    qsizetype target = -1;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Built-in and default layouts are read only: their primary action makes an own copy.
        if (selected && selected->kind != LayoutLibraryRow::Kind::own)
            startDetached(duplicate(*selected));
        event->accept();
        return;
    case Qt::Key_Down: target = std::min(current + 1, m_rows.size() - 1); break;
    case Qt::Key_Up: target = std::max<qsizetype>(current - 1, 0); break;
    case Qt::Key_Home: target = 0; break;
    case Qt::Key_End: target = m_rows.size() - 1; break;
    default: QWidget::keyPressEvent(event); return;
    }
    selectRow(m_rows[target].key);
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

void DesktopLayoutsPage::selectNewPresetSince(const QStringList &knownIds)
{
    const QList<SessionVideoLayoutDocument> &presets = m_model->library().presets;
    for (qsizetype i = presets.size() - 1; i >= 0; --i) {
        if (!knownIds.contains(presets[i].id)) {
            selectRow(presets[i].id);
            return;
        }
    }
}

QCoro::Task<void> DesktopLayoutsPage::createLayout()
{
    const auto model = m_model;
    QPointer<DesktopLayoutsPage> self(this);
    const std::optional<LayoutNameAnswer> answer
        = co_await m_services.askName(this, l10n().videoLayoutNew(), QString(), true);
    if (!answer || !self)
        co_return;
    const QStringList known = ownIds(*model);
    co_await report(model->createPreset(answer->name, answer->orientation.value_or(kLandscape)));
    if (self)
        selectNewPresetSince(known);
}

QCoro::Task<void> DesktopLayoutsPage::duplicate(LayoutLibraryRow row)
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
    if (self)
        selectNewPresetSince(known);
}

QCoro::Task<void> DesktopLayoutsPage::runAction(QString rowKey, LayoutLibraryAction action)
{
    std::optional<LayoutLibraryRow> row;
    for (const LayoutLibraryRow &candidate : m_rows) {
        if (candidate.key == rowKey)
            row = candidate;
    }
    if (!row)
        co_return;
    const auto model = m_model;
    QPointer<DesktopLayoutsPage> self(this);
    if (action == LayoutLibraryAction::setLandscapeDefault || action == LayoutLibraryAction::setPortraitDefault) {
        const auto orientation = action == LayoutLibraryAction::setPortraitDefault ? kPortrait : kLandscape;
        co_await report(model->selectDefault(orientation, row->layoutId));
    } else if (action == LayoutLibraryAction::duplicate) {
        co_await duplicate(*row);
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
