#pragma once

// The import defaults sub-page of the settings: the sound settings a clip or a recording
// starts with, synced across the user's devices by the repository.

#include "quintrel_core/platform/subscription.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QVBoxLayout;

namespace quintrel {

class LocalizationService;
class MediaImportDefaultsRepository;
class MediaImportDefaultsSettingsModel;
struct MediaImportDefaults;

class DesktopImportDefaultsPage final : public QWidget {
    Q_OBJECT
public:
    // syncing: whether the defaults follow the account to the user's other computers.
    DesktopImportDefaultsPage(MediaImportDefaultsRepository &repository, LocalizationService &localization,
        std::function<void()> back, bool syncing, QWidget *parent = nullptr);
    ~DesktopImportDefaultsPage() override;

private:
    void scheduleRebuild();
    void rebuild();
    void save(const MediaImportDefaults &value);

    LocalizationService &m_localization;
    std::function<void()> m_back;
    bool m_syncing;
    std::unique_ptr<MediaImportDefaultsSettingsModel> m_model;
    QVBoxLayout *m_column;
    bool m_rebuildPosted = false;
    Subscription m_modelSubscription;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
