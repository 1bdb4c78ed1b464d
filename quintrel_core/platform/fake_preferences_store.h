#pragma once

#include "quintrel_core/platform/map_preferences_store.h"

namespace quintrel {

// In-memory preferences for tests; setRefuseWrites(true) makes every write and remove
// fail the way a full disk would.
class FakePreferencesStore final : public MapPreferencesStore {
public:
    FakePreferencesStore() = default;

    void setRefuseWrites(bool refuse) { m_refuseWrites = refuse; }
    int writeCount() const { return m_writeCount; }

protected:
    bool persist(const nlohmann::ordered_json &) override
    {
        if (m_refuseWrites)
            return false;
        ++m_writeCount;
        return true;
    }

private:
    bool m_refuseWrites = false;
    int m_writeCount = 0;
};

} // namespace quintrel
