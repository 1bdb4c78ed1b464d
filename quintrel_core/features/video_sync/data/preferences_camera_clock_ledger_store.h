#pragma once

#include "quintrel_core/features/video_sync/domain/camera_clock_ledger.h"

#include <stdexcept>

namespace quintrel {

class PreferencesStore;

class CameraClockLedgerSaveError : public std::runtime_error {
public:
    CameraClockLedgerSaveError() : std::runtime_error("The camera clock notice ledger could not be stored") {}
};

// The ledger as one JSON text under "camera_clock_notice_ledger". An unreadable text reads as an
// empty ledger (logged at debug on "video_sync"); unknown brands and bad entries are dropped.
class PreferencesCameraClockLedgerStore final : public CameraClockLedgerStore {
public:
    static constexpr const char *kKey = "camera_clock_notice_ledger";

    explicit PreferencesCameraClockLedgerStore(PreferencesStore &preferences);

    QCoro::Task<CameraClockLedger> load() override;
    QCoro::Task<> save(CameraClockLedger ledger) override;

private:
    PreferencesStore &m_preferences;
};

} // namespace quintrel
