#pragma once

#include "quintrel_core/features/media_import/domain/media_import_defaults_repository.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace quintrel {

// The state behind the media-import defaults section: changes show at once and are saved
// in the background; values the repository publishes (a pull, a sign-out reset) replace
// the shown one. The repository must outlive the model.
class MediaImportDefaultsSettingsModel final : public ChangeNotifier {
public:
    using Transform = std::function<MediaImportDefaults(const MediaImportDefaults &)>;

    explicit MediaImportDefaultsSettingsModel(MediaImportDefaultsRepository &repository);
    ~MediaImportDefaultsSettingsModel() override;

    const MediaImportDefaults &value() const { return m_value; }
    // Never fails: a failed save is logged and the shown value stays.
    QCoro::Task<void> update(Transform transform);
    void dispose() override;

private:
    void setValue(const MediaImportDefaults &value);

    MediaImportDefaultsRepository &m_repository;
    MediaImportDefaults m_value;
    Subscription m_changes;
};

} // namespace quintrel
