#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include <QCoro/QCoroTask>

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;

namespace quintrel {

class AppLocalizations;
class DesktopSettingRow;
class PreferencesStore;

// The stored wish for H.265 exports ("videoExport.preferHevc"); the export engine reads it.
class PreferencesVideoExportCodecStore {
public:
    static const char *const key;
    explicit PreferencesVideoExportCodecStore(PreferencesStore &preferences) : m_preferences(preferences) {}
    QCoro::Task<bool> loadPreferHevc();
    // Throws when the value cannot be stored.
    QCoro::Task<> savePreferHevc(bool prefer);

private:
    PreferencesStore &m_preferences;
};

// The "Video Export" row: the H.265 switch, off and disabled where no H.265 encoder works.
class DesktopVideoExportCodecSection final : public QWidget {
    Q_OBJECT
public:
    using Probe = std::function<QCoro::Task<bool>()>; // whether an H.265 encoder works; may be empty
    DesktopVideoExportCodecSection(
        const AppLocalizations &l10n, PreferencesVideoExportCodecStore &store, Probe probe, QWidget *parent = nullptr);
    ~DesktopVideoExportCodecSection() override;

    QCoro::Task<> load();
    QCoro::Task<> setPreferHevc(bool prefer);
    QCheckBox *hevcSwitch() const { return m_switch; }
    QLabel *description() const { return m_description; }
    void retranslate(const AppLocalizations &l10n);

private:
    bool unsupported() const { return m_supported == false; }
    QString descriptionText() const;
    void rebuild();

    HeldCatalogue m_l10n;
    PreferencesVideoExportCodecStore &m_store;
    Probe m_probe;
    std::optional<bool> m_preferHevc;
    std::optional<bool> m_supported;
    bool m_loading = true;
    bool m_saving = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QCheckBox *m_switch = nullptr;
    DesktopSettingRow *m_row = nullptr;
    QLabel *m_description = nullptr;
};

} // namespace quintrel
