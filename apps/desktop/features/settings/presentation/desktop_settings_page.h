#pragma once

// The Settings destination: a scrolling list of titled groups of setting rows, and the
// diagnostic log and import defaults sub-pages reached from it.

#include "quintrel_core/features/settings/domain/app_language_preference.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quintrel {

class AppLocalizations;
class DesktopAgentAccess;
class DesktopLanguagePreferenceControl;
class DesktopUpdateTrackStore;
class DesktopUpdater;
class DesktopWorkspaceTrail;
class ErrorReportConsent;
class LocalizationService;
class PreferencesVideoExportCodecStore;
struct DesktopAppVersion;

enum class DesktopSettingsSurface { root, diagnosticLog, importDefaults };

class DesktopSettingsPage final : public QWidget {
    Q_OBJECT
public:
    struct Services {
        LocalizationService *localization = nullptr; // required
        AppLanguagePreference languagePreference = AppLanguagePreference::system;
        // Stores the preference and rebuilds the application; throws when refused. Required.
        std::function<QCoro::Task<>(AppLanguagePreference)> setLanguage;
        ErrorReportConsent *consent = nullptr; // optional
        PreferencesVideoExportCodecStore *codecStore = nullptr; // optional: no video export
        std::function<QCoro::Task<bool>()> hevcProbe; // optional
        DesktopUpdater *updater = nullptr; // optional
        DesktopUpdateTrackStore *updateTrackStore = nullptr; // with the updater
        DesktopAgentAccess *agentAccess = nullptr; // optional
        // Optional: the owner's approval of another install (this program runs the embedded backend).
        std::function<QWidget *()> linkApproval;
        std::function<QCoro::Task<DesktopAppVersion>()> resolveVersion; // optional
        std::function<void(const QString &)> showMessage; // optional
        // The sub-pages; without a builder the sub-page shows only its title and back button.
        std::function<QWidget *(std::function<void()> back)> diagnosticLogPage;
        std::function<QWidget *(std::function<void()> back)> importDefaultsPage;
        // Whether the media import defaults follow the account (a backend is in use).
        bool importDefaultsSyncing = false;
    };

    explicit DesktopSettingsPage(Services services, QWidget *parent = nullptr);
    ~DesktopSettingsPage() override;

    DesktopSettingsSurface surface() const { return m_surface; }
    AppLanguagePreference languagePreference() const { return m_language; }
    bool isSavingLanguage() const { return m_saving; }
    void open(DesktopSettingsSurface surface);
    QCoro::Task<> setLanguagePreference(AppLanguagePreference preference);

private:
    void rebuild();
    // Puts the keyboard on a sub-page just opened.
    void focusFirstControlOf(QWidget *subPage);
    void retranslate();
    QWidget *buildRoot();
    QWidget *buildSubPage(const QString &title, const std::function<QWidget *(std::function<void()>)> &builder);
    void publishTrail();
    void refreshLanguageControl();
    void refreshConsent();
    void refreshVersion();

    Services m_services;
    DesktopSettingsSurface m_surface = DesktopSettingsSurface::root;
    AppLanguagePreference m_language;
    bool m_saving = false;
    bool m_saveFailed = false;
    std::optional<std::pair<QString, QString>> m_version; // version, build id
    QVBoxLayout *m_body;
    DesktopLanguagePreferenceControl *m_languageControl = nullptr;
    QScrollArea *m_scroll = nullptr;
    QCheckBox *m_consentSwitch = nullptr;
    QWidget *m_consentFailed = nullptr;
    QLabel *m_versionLabel = nullptr;
    QWidget *m_versionGroup = nullptr;
    // Puts the texts of a new catalogue into the root's widgets.
    std::vector<std::function<void(const AppLocalizations &)>> m_rootTexts;
    std::unique_ptr<DesktopWorkspaceTrail> m_trail;
    Subscription m_consentSubscription;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
