#pragma once

// The import defaults sub-page of the settings: the sound settings a clip or a recording
// starts with, synced across the user's devices by the repository.

#include "quintrel_core/features/media_import/domain/media_import_defaults.h"
#include "quintrel_core/platform/subscription.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAbstractButton;
class QVBoxLayout;

namespace quintrel {

class LocalizationService;
class MediaImportDefaultsRepository;
class MediaImportDefaultsSettingsModel;

class DesktopImportDefaultsPage final : public QWidget {
    Q_OBJECT
public:
    // syncing: whether the defaults follow the account to the user's other computers.
    DesktopImportDefaultsPage(MediaImportDefaultsRepository &repository, LocalizationService &localization,
        std::function<void()> back, bool syncing, QWidget *parent = nullptr);
    ~DesktopImportDefaultsPage() override;

private:
    // A switch or chip and the field it shows.
    struct Control {
        QAbstractButton *button;
        std::function<bool(const MediaImportDefaults &)> field;
    };
    void build();
    void showValue();
    void save(const MediaImportDefaults &value);

    LocalizationService &m_localization;
    std::function<void()> m_back;
    bool m_syncing;
    std::unique_ptr<MediaImportDefaultsSettingsModel> m_model;
    QVBoxLayout *m_column;
    MediaImportDefaults m_shown; // the value the controls show
    std::vector<Control> m_controls;
    Subscription m_modelSubscription;
};

} // namespace quintrel
