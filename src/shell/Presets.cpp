/*
 * Holds the factory presets as one table of (parameter, value) lists and hands out a reference by
 * index. The table is a function-local static, built on the first call and shared afterwards. Slot
 * 0 stays empty and doubles as the answer for any index outside 1..kNumFactoryPresets, so a caller
 * sees an empty list as nothing to apply.
 */
#include "shell/Presets.h"

#include <array>
#include <cstddef>

namespace vesk
{

const PresetSettings& factoryPreset (int index)
{
    // One slot more than there are presets, so index n maps straight to table[n]; each list holds
    // only the parameters that preset sets, in their own units.
    static const std::array<PresetSettings, kNumFactoryPresets + 1> table {
        PresetSettings {},
        PresetSettings { { Param::hpfbyp, 0.0f }, { Param::hpf, 80.0f }, { Param::thr, -18.0f }, { Param::mf, 3.0f },
                         { Param::mg, 2.0f }, { Param::hf, 2.0f }, { Param::hg, 2.0f } },
        PresetSettings { { Param::hpfbyp, 0.0f }, { Param::hpf, 100.0f }, { Param::thr, -22.0f },
                         { Param::mix, 70.0f }, { Param::lf, 2.0f }, { Param::lshape, 1.0f }, { Param::lg, -2.0f },
                         { Param::hf, 2.0f }, { Param::hg, 4.0f } },
        PresetSettings { { Param::hpfbyp, 0.0f }, { Param::hpf, 80.0f }, { Param::lpfbyp, 0.0f },
                         { Param::lpf, 12000.0f }, { Param::tight, 14.0f }, { Param::tightr, 4.0f },
                         { Param::thr, -10.0f }, { Param::mf, 2.0f }, { Param::mg, 2.0f }, { Param::drive, 5.0f } },
        PresetSettings { { Param::hpfbyp, 0.0f }, { Param::hpf, 100.0f }, { Param::lpfbyp, 0.0f },
                         { Param::lpf, 9000.0f }, { Param::tight, 18.0f }, { Param::tightr, 6.0f },
                         { Param::thr, -8.0f }, { Param::lf, 2.0f }, { Param::lshape, 1.0f }, { Param::lg, -2.0f },
                         { Param::mf, 2.0f }, { Param::mg, 2.0f }, { Param::harshbyp, 0.0f },
                         { Param::harsh, 16.0f } },
        PresetSettings { { Param::hpfbyp, 0.0f }, { Param::hpf, 100.0f }, { Param::lpfbyp, 0.0f },
                         { Param::lpf, 10000.0f }, { Param::thr, -12.0f }, { Param::mf, 1.0f }, { Param::mg, 4.0f },
                         { Param::hf, 0.0f }, { Param::hshape, 1.0f }, { Param::hg, 2.0f }, { Param::harshbyp, 0.0f },
                         { Param::harsh, 16.0f }, { Param::drive, 7.0f } },
    };
    // Index 3 returns table[3], while 0 or -1 fall to the empty table[0].
    return index >= 1 && index <= kNumFactoryPresets ? table[static_cast<std::size_t> (index)] : table[0];
}

} // namespace vesk
