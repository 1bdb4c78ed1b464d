#pragma once

#include "quintrel_core/platform/change_notifier.h"

#include <utility>

namespace quintrel {

// A change notifier holding one value; every set notifies (callers skip unchanged values).
template <typename T>
class ValueNotifier final : public ChangeNotifier {
public:
    explicit ValueNotifier(T initial = T{}) : m_value(std::move(initial)) {}

    const T &value() const { return m_value; }
    void set(T value)
    {
        m_value = std::move(value);
        notifyListeners();
    }

private:
    T m_value;
};

} // namespace quintrel
