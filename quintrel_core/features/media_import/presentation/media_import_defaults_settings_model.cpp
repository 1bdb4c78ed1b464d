#include "quintrel_core/features/media_import/presentation/media_import_defaults_settings_model.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"

namespace quintrel {

MediaImportDefaultsSettingsModel::MediaImportDefaultsSettingsModel(MediaImportDefaultsRepository &repository)
    : m_repository(repository)
    , m_value(repository.current())
{
    m_changes = m_repository.watch().subscribe([this](const MediaImportDefaults &value) {
        if (!isDisposed())
            setValue(value);
    });
}

MediaImportDefaultsSettingsModel::~MediaImportDefaultsSettingsModel() = default;

void MediaImportDefaultsSettingsModel::setValue(const MediaImportDefaults &value)
{
    if (value == m_value)
        return;
    m_value = value;
    notifyListeners();
}

QCoro::Task<void> MediaImportDefaultsSettingsModel::update(Transform transform)
{
    const MediaImportDefaults next = transform(m_value);
    if (next == m_value)
        co_return;
    setValue(next);
    // Nothing of the model is touched after the save, so it may go while one runs.
    try {
        auto saving = m_repository.save(next);
        co_await saving;
    } catch (...) {
        // No rollback: the next published value or a rebuilt section shows the stored one.
        AppLog::of("media_import_defaults_sync")
            .warning("Media import defaults could not be saved", {{"type", toStd(ErrorInfo::current().typeName)}});
    }
}

void MediaImportDefaultsSettingsModel::dispose()
{
    m_changes.cancel();
    ChangeNotifier::dispose();
}

} // namespace quintrel
