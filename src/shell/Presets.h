#pragma once

#include <utility>
#include <vector>

namespace vesk
{

/** One factory preset: (parameter ID, value in the parameter's own units; a choice's index). */
using PresetSettings = std::vector<std::pair<const char*, float>>;

constexpr int kNumFactoryPresets = 5;

/** Settings of factory preset 1..5 ("Clean" .. "Solo"); empty for any other index.
    Built once on first use and shared by every instance. */
const PresetSettings& factoryPreset (int index);

} // namespace vesk
