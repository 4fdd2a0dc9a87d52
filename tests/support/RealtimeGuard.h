#pragma once

#include <string>

namespace corvane::test
{

/** Catches real-time violations on the audio path. The test binary interposes the allocator
    (malloc family, every operator new/delete), the pthread mutex, rwlock, spin and condition
    waits, sem_wait, a few blocking system calls and the calls that do file work (open, openat,
    close, mkdir, rename, unlink, ftruncate, fchmod, stat, mmap); while a RealtimeGuard is alive on the
    calling thread, every call to one of them is recorded: a count, the first symbol and a
    backtrace of the first offence. Other threads are not affected. */
class RealtimeGuard
{
public:
    RealtimeGuard() noexcept;
    ~RealtimeGuard();

    RealtimeGuard (const RealtimeGuard&) = delete;
    RealtimeGuard& operator= (const RealtimeGuard&) = delete;

    /** Clears the record of violations (all threads). */
    static void reset() noexcept;
    static int violations() noexcept;
    /** Name of the first offending call since the last reset, or an empty string. */
    static std::string firstViolation();
    /** Symbolised backtrace of the first offence (empty if none was captured). */
    static std::string firstBacktrace();

private:
    bool wasArmed;
};

} // namespace corvane::test
