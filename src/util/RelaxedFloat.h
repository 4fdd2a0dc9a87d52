#pragma once

#include <atomic>

namespace vesk
{

/** One sample shared between threads without a lock. The audio thread writes while the message
    thread reads, so each sample is an atomic with relaxed order: on x86 and ARM that is the same
    plain load and store as a float, but the concurrent access is defined behaviour. Reads and
    writes look like a float's. */
struct RelaxedFloat
{
    std::atomic<float> value { 0.0f };

    RelaxedFloat() noexcept = default;
    RelaxedFloat (float v) noexcept : value (v) {}
    RelaxedFloat (const RelaxedFloat& other) noexcept : value (static_cast<float> (other)) {}

    operator float() const noexcept { return value.load (std::memory_order_relaxed); }

    RelaxedFloat& operator= (float v) noexcept
    {
        value.store (v, std::memory_order_relaxed);
        return *this;
    }

    RelaxedFloat& operator= (const RelaxedFloat& other) noexcept { return *this = static_cast<float> (other); }
};

static_assert (std::atomic<float>::is_always_lock_free, "shared samples must not take a lock");
static_assert (sizeof (RelaxedFloat) == sizeof (float), "shared samples must stay plain floats in memory");

} // namespace vesk
