#include "shell/Presets.h"

#include <array>
#include <cstddef>

namespace vesk
{

const PresetSettings& factoryPreset (int index)
{
    static const std::array<PresetSettings, kNumFactoryPresets + 1> table {
        PresetSettings {},
        PresetSettings { { "hpfbyp", 0.0f }, { "hpf", 80.0f }, { "thr", -18.0f }, { "mf", 3.0f }, { "mg", 2.0f },
                         { "hf", 2.0f }, { "hg", 2.0f } },
        PresetSettings { { "hpfbyp", 0.0f }, { "hpf", 100.0f }, { "thr", -22.0f }, { "mix", 70.0f }, { "lf", 2.0f },
                         { "lshape", 1.0f }, { "lg", -2.0f }, { "hf", 2.0f }, { "hg", 4.0f } },
        PresetSettings { { "hpfbyp", 0.0f }, { "hpf", 80.0f }, { "lpfbyp", 0.0f }, { "lpf", 12000.0f },
                         { "tight", 14.0f }, { "tightr", 4.0f }, { "thr", -10.0f }, { "mf", 2.0f }, { "mg", 2.0f },
                         { "drive", 5.0f } },
        PresetSettings { { "hpfbyp", 0.0f }, { "hpf", 100.0f }, { "lpfbyp", 0.0f }, { "lpf", 9000.0f },
                         { "tight", 18.0f }, { "tightr", 6.0f }, { "thr", -8.0f }, { "lf", 2.0f }, { "lshape", 1.0f },
                         { "lg", -2.0f }, { "mf", 2.0f }, { "mg", 2.0f }, { "harshbyp", 0.0f }, { "harsh", 16.0f } },
        PresetSettings { { "hpfbyp", 0.0f }, { "hpf", 100.0f }, { "lpfbyp", 0.0f }, { "lpf", 10000.0f },
                         { "thr", -12.0f }, { "mf", 1.0f }, { "mg", 4.0f }, { "hf", 0.0f }, { "hshape", 1.0f },
                         { "hg", 2.0f }, { "harshbyp", 0.0f }, { "harsh", 16.0f }, { "drive", 7.0f } },
    };
    return index >= 1 && index <= kNumFactoryPresets ? table[static_cast<std::size_t> (index)] : table[0];
}

} // namespace vesk
