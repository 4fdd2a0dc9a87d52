#pragma once

#include "shell/ParameterTable.h"

#include <utility>
#include <vector>

namespace vesk
{

/** One factory preset: (parameter, value in the parameter's own units; a choice's index). */
using PresetSettings = std::vector<std::pair<Param, float>>;

/** One per name of kPresetNames after "-". */
constexpr int kNumFactoryPresets = static_cast<int> (kPresetNames.size) - 1;

/** Settings of factory preset 1..5 ("Clean" .. "Solo"); empty for any other index.
    Built once on first use and shared by every instance. */
const PresetSettings& factoryPreset (int index);

} // namespace vesk
