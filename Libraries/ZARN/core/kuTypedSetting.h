#pragma once

#include "bedrock/Setting.h"

#include <atomic>
#include <string>
#include <type_traits>

namespace ku {

// A named engine setting of type bool, int, float or double. The value is
// atomic: the draw thread and the net loader read it while the main thread
// may write it.
template <class T>
class TypedSetting : public Setting {
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, int> || std::is_same_v<T, float> ||
                  std::is_same_v<T, double>);

public:
    TypedSetting(SettingGroup& group, const char* name, T dflt, ChangeCallback onChange = nullptr)
        : Setting(group, name, onChange), value(dflt)
    {
    }

    // Reads the text as a value of the type (bool from the digits 0 or 1); text
    // that is no such value leaves the setting as it was.
    void fromString(const char16_t* text) override;
    // "0"/"1", decimal, or 6 significant digits, always in the C locale.
    std::u16string toString() const override;
    double getValue() const override { return static_cast<double>(get()); }
    void setValue(double v) override;
    int getType() const override;

    T get() const { return value.load(std::memory_order_relaxed); }
    operator T() const { return get(); }

    std::atomic<T> value;

private:
    // Stores v when it differs from the value held, then runs the callback.
    void store(T v);
};

extern template class TypedSetting<bool>;
extern template class TypedSetting<int>;
extern template class TypedSetting<float>;
extern template class TypedSetting<double>;

} // namespace ku
