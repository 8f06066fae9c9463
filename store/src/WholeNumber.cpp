#include "tavrel/store/WholeNumber.h"

#include <cmath>
#include <limits>

namespace tavrel::store
{
std::optional<int> wholeNumber (const juce::var& value)
{
    // Checked before any conversion: the framework converts a double or a 64-bit value to int unchecked,
    // which is undefined for one outside the range.
    constexpr auto lowest = std::numeric_limits<int>::min();
    constexpr auto highest = std::numeric_limits<int>::max();
    if (value.isInt())
        return (int) value;
    if (value.isInt64())
    {
        const auto v = (juce::int64) value;
        if (v >= lowest && v <= highest)
            return (int) v;
    }
    else if (value.isDouble())
    {
        const auto d = (double) value;
        if (std::isfinite (d) && d == std::floor (d) && d >= lowest && d <= highest)
            return (int) d;
    }
    return std::nullopt;
}
} // namespace tavrel::store
