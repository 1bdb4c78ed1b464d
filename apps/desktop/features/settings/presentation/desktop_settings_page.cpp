/*
 * Shows one settings surface at a time in m_body: the root list of groups, or a sub-page. open()
 * records the wanted surface and posts rebuild(), which swaps the content and publishes the
 * breadcrumb trail. While buildRoot() runs, it leaves closures in m_rootTexts, so that
 * retranslate() can put a new catalogue into the widgets already there. The language, its saving
 * state and the version live in the page and outlast the widgets; the refresh methods copy them
 * into the root's widgets, whose pointers are null while a sub-page is shown. Work that finishes
 * later tests m_alive before it touches the page.
 */
#include "apps/desktop/features/settings/presentation/desktop_settings_page.h"

#include "quintrel_core/platform/start_detached.h"

#include "apps/desktop/features/settings/presentation/desktop_agent_access_section.h"
#include "apps/desktop/features/settings/presentation/desktop_language_preference_control.h"
#include "apps/desktop/features/settings/presentation/desktop_setting_row.h"
#include "apps/desktop/features/settings/presentation/desktop_update_track_section.h"
#include "apps/desktop/features/settings/presentation/desktop_video_export_codec_section.h"
#include "apps/desktop/shell/desktop_workspace_trail.h"
#include "apps/desktop/theme/desktop_scroll_behavior.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_reading_order.h"
#include "apps/desktop/widgets/desktop_workbench_header.h"
#include "apps/desktop/widgets/error_report_consent_toggle.h"

#include "quintrel_core/features/bug_report/domain/desktop_app_version.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/observability/error_report_consent.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_ui/platform/focus_keeper.h"

#include <algorithm>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace {

const QString kSettingsLogScope = QStringLiteral("settings");

QLabel *settingsPageTitle(const QString &text, QWidget *parent)
{
    auto *title = new QLabel(text, parent);
    title->setObjectName(QStringLiteral("desktop-settings-title"));
    QFont font = DesktopTheme::font(DesktopTextRole::headlineSmall);
    font.setBold(true);
    title->setFont(font);
    return title;
}

} // namespace

// The language is read from m_services, not from the parameter, which has been moved from by then.
// This relies on m_services being declared before m_language.
DesktopSettingsPage::DesktopSettingsPage(Services services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_language(m_services.languagePreference)
    , m_body(new QVBoxLayout(this))
    , m_trail(std::make_unique<DesktopWorkspaceTrail>(this))
{
    setObjectName(QStringLiteral("desktop-page-settings"));
    m_body->setContentsMargins(24, 24, 24, 24);
    if (m_services.consent)
        m_consentSubscription = m_services.consent->addListener([this, alive = std::weak_ptr<bool>(m_alive)] {
            // The switch may be the sender of the change: it is set once its handler is done.
            postToLoop([this, alive] {
                // The page can go between the post and this call. lock() then gives null, or the
                // flag reads false while the destructor is still at work.
                if (auto a = alive.lock(); a && *a)
                    refreshConsent();
            });
        });
    connect(m_services.localization, &LocalizationService::catalogueChanged, this, [this] { retranslate(); });
    if (m_services.resolveVersion) {
        std::weak_ptr<bool> alive = m_alive;
        // The lambda captures nothing and takes both values as parameters: parameters are copied
        // into the coroutine's frame, while captures would go with the temporary closure at the
        // first suspension.
        startDetached([](DesktopSettingsPage *self, std::weak_ptr<bool> alive) -> QCoro::Task<> {
            try {
                auto resolving = self->m_services.resolveVersion();
                const DesktopAppVersion version = co_await resolving;
                auto a = alive.lock();
                if (!a || !*a)
                    co_return;
                // Kept as values: the line is worded in whatever language is current when shown.
                self->m_version = std::pair(version.version, version.buildId);
                // Does nothing while the root is not built, as on a sub-page; buildRoot() calls it
                // again, so a version that arrives early is still shown.
                self->refreshVersion();
            } catch (...) {
                // m_version stays empty after a failure, which keeps the version group hidden.
                logbridge::write(LogLevel::warning, kSettingsLogScope, QStringLiteral("Could not read the installed app version."),
                    {{"errorType", logbridge::failureTypeName(std::current_exception())}});
            }
        }(this, alive));
    }
    // Called directly, not posted, so the page has its root content as soon as it is constructed.
    rebuild();
}

DesktopSettingsPage::~DesktopSettingsPage()
{
    *m_alive = false;
}

// The rebuild is posted because the caller is often a handler inside the content that rebuild()
// removes, such as a navigation row or the way back. m_surface changes at once, so surface() is
// ahead of the widgets until the post runs. Two calls before that both build the last surface
// asked for. Opening the current surface builds it afresh, which retranslate() uses for sub-pages.
void DesktopSettingsPage::open(DesktopSettingsSurface surface)
{
    m_surface = surface;
    std::weak_ptr<bool> alive = m_alive;
    postToLoop([this, alive] {
        if (auto a = alive.lock(); a && *a)
            rebuild();
    });
}

void DesktopSettingsPage::publishTrail()
{
    const auto &l10n = m_services.localization->l10n();
    QList<DesktopBreadcrumbSegment> trail;
    // The last segment is the current place and has no action. On the diagnostic log the trail is
    // Settings, which leads back to the root, then the log's own title.
    if (m_surface == DesktopSettingsSurface::root) {
        trail << DesktopBreadcrumbSegment{l10n.navSettings(), {}};
    } else {
        trail << DesktopBreadcrumbSegment{l10n.navSettings(), [this] { open(DesktopSettingsSurface::root); }};
        trail << DesktopBreadcrumbSegment{
            m_surface == DesktopSettingsSurface::diagnosticLog ? l10n.diagnosticLog() : l10n.settingsImportDefaults(), {}};
    }
    m_trail->publish(trail);
}

// A new catalogue: the root's widgets take their texts in place, so the list's place, the
// focus and whatever runs under them stay. A sub-page is built again in the new language.
void DesktopSettingsPage::retranslate()
{
    // m_scroll is null when the root has been asked for but its posted rebuild has not run yet;
    // there are no root widgets to put texts into then.
    if (m_surface != DesktopSettingsSurface::root || !m_scroll) {
        open(m_surface);
        return;
    }
    const auto &l10n = m_services.localization->l10n();
    for (const auto &apply : m_rootTexts)
        apply(l10n);
    // The failure message and the version line are worded from page state, so they are set here
    // and not through m_rootTexts.
    refreshLanguageControl();
    refreshVersion();
    publishTrail();
}

// Runs on opening a surface; every other change is applied to the widgets there are.
void DesktopSettingsPage::rebuild()
{
    // The closures hold plain pointers to the old root's widgets, so they must go before those
    // widgets do.
    m_rootTexts.clear();
    while (QLayoutItem *item = m_body->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Out of the tree now (finders and focus see the new content), deleted later:
            // the old content may be running the handler that asked for this.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt() hands over the layout item, and deleting the item does not delete its widget.
        delete item;
    }
    // The old widgets exist until their deferred deletion, but the refresh methods must no longer
    // reach them. They take null to mean that the root is not there.
    m_languageControl = nullptr;
    m_scroll = nullptr;
    m_consentSwitch = nullptr;
    m_consentFailed = nullptr;
    m_versionLabel = nullptr;
    m_versionGroup = nullptr;
    const auto &l10n = m_services.localization->l10n();
    switch (m_surface) {
    case DesktopSettingsSurface::root:
        m_body->addWidget(buildRoot());
        break;
    case DesktopSettingsSurface::diagnosticLog:
        m_body->addWidget(buildSubPage(l10n.diagnosticLog(), m_services.diagnosticLogPage));
        break;
    case DesktopSettingsSurface::importDefaults:
        m_body->addWidget(buildSubPage(l10n.settingsImportDefaults(), m_services.importDefaultsPage));
        break;
    }
    // Only a sub-page takes the focus on opening; going back to the root does not place it.
    if (m_surface != DesktopSettingsSurface::root) {
        // The layout is empty if a builder returned no widget, so the item is tested before its
        // widget is asked for.
        if (QWidget *page = m_body->itemAt(0) ? m_body->itemAt(0)->widget() : nullptr)
            focusFirstControlOf(page);
    }
    publishTrail();
}

void DesktopSettingsPage::focusFirstControlOf(QWidget *subPage)
{
    // Shown and laid out now, so that its controls read in their places.
    subPage->show();
    m_body->activate();
    // The sub-page opens on its first control past the way back, as a dialog does; on the way
    // back where it has nothing else.
    const QList<QWidget *> stops = desktopTabStops(subPage);
    // A widget without the property reads as false and counts as an ordinary control. With the way
    // back, a switch and a button, the switch is chosen; with the way back alone the search finds
    // nothing and the branch below takes it; with no stops the focus stays where it is.
    const auto first = std::find_if(
        stops.begin(), stops.end(), [](QWidget *w) { return !w->property(FocusKeeper::kDismissesProperty).toBool(); });
    if (first != stops.end())
        desktopFocusAndReveal(*first, Qt::OtherFocusReason);
    else if (!stops.isEmpty())
        desktopFocusAndReveal(stops.front(), Qt::OtherFocusReason);
}

void DesktopSettingsPage::refreshConsent()
{
    ErrorReportConsent *consent = m_services.consent;
    if (!consent || !m_consentSwitch)
        return;
    {
        // The switch's toggled signal starts setGranted(). Unblocked, showing the stored value
        // would be saved again as if the user had chosen it in the settings.
        const QSignalBlocker quiet(m_consentSwitch);
        m_consentSwitch->setChecked(consent->isGranted());
    }
    // buildRoot() sets this pointer together with m_consentSwitch, so the test above covers both.
    m_consentFailed->setVisible(consent->saveFailed());
}

void DesktopSettingsPage::refreshVersion()
{
    if (!m_versionLabel)
        return;
    // The whole group is hidden, not just the label, so no empty group is left at the end of the
    // list while the version is unknown.
    m_versionGroup->setVisible(m_version.has_value());
    if (m_version)
        m_versionLabel->setText(m_services.localization->l10n().appVersionLabel(m_version->first, m_version->second));
}

// The widget is returned without a parent; adding it to m_body in rebuild() gives it one. A
// builder receives the same way back that the plain header uses, and since open() posts its work,
// the button pressed outlives its own handler.
QWidget *DesktopSettingsPage::buildSubPage(const QString &title, const std::function<QWidget *(std::function<void()>)> &builder)
{
    auto back = [this] { open(DesktopSettingsSurface::root); };
    if (builder)
        return builder(back);
    const auto &l10n = m_services.localization->l10n();
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new DesktopWorkbenchHeader(title, std::nullopt, back, l10n.navSettings(), {}));
    column->addStretch(1);
    return page;
}

void DesktopSettingsPage::refreshLanguageControl()
{
    if (!m_languageControl)
        return;
    const auto &l10n = m_services.localization->l10n();
    // While a save runs, m_language is still the old value, as it changes only on success. The
    // failure text is passed only after a failed save; otherwise the control gets no message.
    m_languageControl->setState(
        m_language, m_saving, m_saveFailed ? std::optional(l10n.languagePreferenceSaveFailed()) : std::nullopt);
}

// Groups appear in the order they are added, and those whose service was not supplied are left
// out. This runs each time the root is opened, so nothing that must survive a visit to a sub-page
// may be kept only in these widgets.
QWidget *DesktopSettingsPage::buildRoot()
{
    const auto &l10n = m_services.localization->l10n();
    auto *root = new QWidget;
    auto *outer = new QVBoxLayout(root);
    outer->setContentsMargins(0, 0, 0, 0);
    QLabel *title = settingsPageTitle(l10n.navSettings(), root);
    outer->addWidget(title);
    // The closure's l10n is its parameter and hides the outer one, so the text comes from the
    // catalogue passed to it, not from the one the page was built with.
    m_rootTexts.push_back([title](const AppLocalizations &l10n) { title->setText(l10n.navSettings()); });
    auto *scroll = new QScrollArea(root);
    scroll->setObjectName(QStringLiteral("desktop-settings-list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    DesktopScrollBehavior::apply(*scroll, Qt::Vertical);
    column->setSpacing(0);
    // The group is returned so that titled() can register its header. The lambda captures by
    // reference and must not be kept beyond this function.
    auto addGroup = [&](const std::optional<QString> &title, QList<QWidget *> rows, bool rule, bool controlWidth,
                        const QString &key) {
        auto *group = new DesktopSettingsGroup(title, rows, rule, controlWidth, content);
        group->setObjectName(key);
        column->addWidget(group, 0, Qt::AlignLeading);
        return group;
    };
    // What a group's header says in a language.
    auto titled = [this](DesktopSettingsGroup *group, QString (AppLocalizations::*text)() const) {
        // Stores which text to ask for, not the text itself, so the header can be looked up in any
        // later catalogue.
        m_rootTexts.push_back([group, text](const AppLocalizations &l10n) { group->setTitle((l10n.*text)()); });
    };

    m_languageControl = new DesktopLanguagePreferenceControl(l10n, [this](AppLanguagePreference preference) {
        startDetached(setLanguagePreference(preference));
    });
    // A new control knows nothing of a save in progress or a failed one; this hands it the state
    // kept in the page, for instance after coming back from a sub-page.
    refreshLanguageControl();
    // The options give the control a width of 360, move the title down by 8 and leave the control
    // uncentred. The group is told of the control width by the second flag below.
    auto *languageRow = new DesktopSettingRow(l10n.language(), std::nullopt, m_languageControl, {360, 8, false});
    languageRow->setObjectName(QStringLiteral("desktop-settings-language-row"));
    titled(addGroup(l10n.display(), {languageRow}, false, true, QStringLiteral("desktop-settings-group-display")),
        &AppLocalizations::display);
    m_rootTexts.push_back([languageRow, control = m_languageControl](const AppLocalizations &l10n) {
        languageRow->setTexts(l10n.language(), std::nullopt);
        control->retranslate(l10n);
    });

    if (m_services.codecStore) {
        auto *codec = new DesktopVideoExportCodecSection(l10n, *m_services.codecStore, m_services.hevcProbe);
        // The preference is read and the probe asked each time the root is built. The section has
        // its own alive flag for a load that outlasts it.
        startDetached(codec->load());
        titled(addGroup(l10n.videoExport(), {codec}, true, false, QStringLiteral("desktop-settings-group-video-export")),
            &AppLocalizations::videoExport);
        m_rootTexts.push_back([codec](const AppLocalizations &l10n) { codec->retranslate(l10n); });
    }

    // Copied so that a new language keeps the same variant of the description as the one shown
    // first.
    const bool syncing = m_services.importDefaultsSyncing;
    auto *importDefaults = new DesktopSettingNavigationRow(l10n.settingsImportDefaults(),
        syncing ? l10n.settingsImportDefaultsDescription() : l10n.settingsImportDefaultsDescriptionLocal(),
        [this] { open(DesktopSettingsSurface::importDefaults); });
    importDefaults->setObjectName(QStringLiteral("desktop-settings-import-defaults-row"));
    titled(addGroup(l10n.settingsMediaImport(), {importDefaults}, true, false, QStringLiteral("desktop-settings-group-media-import")),
        &AppLocalizations::settingsMediaImport);
    m_rootTexts.push_back([importDefaults, syncing](const AppLocalizations &l10n) {
        importDefaults->setTexts(l10n.settingsImportDefaults(),
            syncing ? l10n.settingsImportDefaultsDescription() : l10n.settingsImportDefaultsDescriptionLocal());
    });

    // The section takes both by reference, so neither pointer may be null.
    if (m_services.updater && m_services.updateTrackStore) {
        auto *updates
            = new DesktopUpdateTrackSection(l10n, *m_services.updater, *m_services.updateTrackStore, m_services.showMessage);
        titled(addGroup(l10n.settingsSectionUpdates(), {updates}, true, false, QStringLiteral("desktop-settings-group-updates")),
            &AppLocalizations::settingsSectionUpdates);
        m_rootTexts.push_back([updates](const AppLocalizations &l10n) { updates->retranslate(l10n); });
    }

    // The approval section follows the language itself.
    if (m_services.linkApproval)
        titled(addGroup(l10n.accountApproveLinkTitle(), {m_services.linkApproval()}, true, false,
                   QStringLiteral("desktop-settings-group-link-approval")),
            &AppLocalizations::accountApproveLinkTitle);

    if (m_services.agentAccess) {
        auto *agents = new DesktopAgentAccessSection(l10n, *m_services.agentAccess, m_services.showMessage);
        titled(addGroup(l10n.agentAccessSection(), {agents}, true, false, QStringLiteral("desktop-settings-group-agent-access")),
            &AppLocalizations::agentAccessSection);
        m_rootTexts.push_back([agents](const AppLocalizations &l10n) { agents->retranslate(l10n); });
    }

    QList<QWidget *> diagnostics;
    if (ErrorReportConsent *consent = m_services.consent) {
        auto *share = new QCheckBox;
        share->setObjectName(QStringLiteral("desktop-settings-error-reports-switch"));
        // The switch is the context, so the connection ends with it. The handler captures the
        // consent object and not the page, so a save that has begun does not depend on the page.
        connect(share, &QCheckBox::toggled, share, [consent](bool on) {
            startDetached([](ErrorReportConsent *c, bool value) -> QCoro::Task<> {
                co_await c->setGranted(value, ErrorReportConsentSource::settings);
            }(consent, on));
        });
        m_consentSwitch = share;
        auto *row = new DesktopSettingRow(l10n.errorReportConsentShare(), l10n.errorReportConsentBody(), share, {});
        row->setObjectName(QStringLiteral("desktop-settings-error-reports-row"));
        diagnostics << row;
        // A row of its own under the switch; refreshConsent() shows it only while the last save
        // counts as failed.
        auto *failed = new ErrorReportConsentSaveFailedText(l10n);
        m_consentFailed = failed;
        diagnostics << failed;
        m_rootTexts.push_back([row, failed](const AppLocalizations &l10n) {
            row->setTexts(l10n.errorReportConsentShare(), l10n.errorReportConsentBody());
            failed->retranslate(l10n);
        });
    }
    // Added with or without the consent service, so the diagnostics group is never empty.
    auto *logRow = new DesktopSettingNavigationRow(
        l10n.diagnosticLog(), l10n.diagnosticLogDescription(), [this] { open(DesktopSettingsSurface::diagnosticLog); });
    logRow->setObjectName(QStringLiteral("desktop-settings-diagnostic-log-row"));
    diagnostics << logRow;
    titled(addGroup(l10n.settingsSectionDiagnostics(), diagnostics, true, false, QStringLiteral("desktop-settings-group-diagnostics")),
        &AppLocalizations::settingsSectionDiagnostics);
    m_rootTexts.push_back([logRow](const AppLocalizations &l10n) {
        logRow->setTexts(l10n.diagnosticLog(), l10n.diagnosticLogDescription());
    });

    // Filled in once the version is known.
    m_versionLabel = new QLabel;
    m_versionLabel->setObjectName(QStringLiteral("desktop-settings-app-version"));
    m_versionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_versionLabel->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    QPalette versionPalette = m_versionLabel->palette();
    versionPalette.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::onSurfaceVariant));
    m_versionLabel->setPalette(versionPalette);
    m_versionLabel->setContentsMargins(0, 12, 0, 0);
    // Without a header there is no text to renew, so this group does not go through titled().
    addGroup(std::nullopt, {m_versionLabel}, true, false, QStringLiteral("desktop-settings-group-version"));
    m_versionGroup = content->findChild<QWidget *>(QStringLiteral("desktop-settings-group-version"), Qt::FindDirectChildrenOnly);
    // Takes up the spare height, so that a short list stays at the top.
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    // Marks the root as built: from here on retranslate() updates it in place.
    m_scroll = scroll;
    // These two come last because they need the widgets' pointers set above. The switch starts
    // unchecked and gets its real state here.
    refreshConsent();
    refreshVersion();
    return root;
}

QCoro::Task<> DesktopSettingsPage::setLanguagePreference(AppLanguagePreference preference)
{
    // A choice made during a save is dropped, and choosing the language already in use saves
    // nothing.
    if (m_saving || preference == m_language)
        co_return;
    const AppLanguagePreference previous = m_language;
    m_saving = true;
    m_saveFailed = false;
    // Shows the saving state before the first suspension, with the old language still in
    // m_language.
    refreshLanguageControl();
    std::weak_ptr<bool> alive = m_alive;
    bool ok = true;
    try {
        co_await m_services.setLanguage(preference);
        // Reads only values held in the coroutine's frame, as the page may be gone after the
        // await; its members are touched only past the check below.
        logbridge::write(LogLevel::info, kSettingsLogScope, QStringLiteral("Desktop display language changed."),
            {{"from", storageValue(previous)}, {"to", storageValue(preference)}});
    } catch (...) {
        ok = false;
        logbridge::write(LogLevel::warning, kSettingsLogScope, QStringLiteral("Could not save the desktop display language."),
            {{"language", storageValue(preference)}, {"errorType", logbridge::failureTypeName(std::current_exception())}});
    }
    auto a = alive.lock();
    if (!a || !*a)
        co_return;
    // After a failure the old language stays. If saving a change away from system throws,
    // m_language is still system and the control shows it again with the failure message.
    if (ok)
        m_language = preference;
    m_saveFailed = !ok;
    m_saving = false;
    // Only the control changes: a new catalogue put its texts into the page's widgets already.
    refreshLanguageControl();
}

} // namespace quintrel
