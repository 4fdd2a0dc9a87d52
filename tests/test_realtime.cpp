// The audio path must not allocate, lock or block, and must leave no denormals behind.

#include "shell/Processor.h"
#include "support/ProcessorFixture.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
 #include <csignal>
 #include <linux/audit.h>
 #include <linux/filter.h>
 #include <linux/seccomp.h>
 #include <sys/prctl.h>
 #include <sys/syscall.h>
#endif
#if defined(__SSE__) || defined(_M_X64)
 #include <xmmintrin.h>
#endif
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace
{
using corvane::test::RealtimeGuard;
using corvane::test::setPlain;
using Params = std::vector<std::pair<const char*, float>>;

struct StageCase
{
    const char* name;
    Params params;
    bool viewer = false;
};

const Params kInput { { "in", 3.0f }, { "pol", 1.0f }, { "hpfbyp", 0.0f }, { "hpf", 120.0f }, { "lpfbyp", 0.0f },
                      { "lpf", 8000.0f } };
const Params kBass { { "hpfbyp", 0.0f }, { "hpfbass", 1.0f } };
const Params kTight { { "tight", 30.0f }, { "tightf", 140.0f }, { "tightr", 9.0f } };
const Params kComp { { "thr", -24.0f }, { "ratio", 2.0f }, { "arel", 0.0f }, { "amakeup", 0.0f }, { "makeup", 3.0f },
                     { "mix", 70.0f } };
const Params kCompAuto { { "thr", -18.0f }, { "arel", 1.0f }, { "amakeup", 1.0f } };
const Params kEq { { "lg", 4.0f }, { "lshape", 1.0f }, { "mg", -6.0f }, { "mf", 3.0f }, { "hg", 6.0f },
                   { "hshape", 0.0f }, { "fine", 1.0f } };
const Params kFace { { "drive", 12.0f }, { "facelo", 100.0f }, { "facehi", 8000.0f } };
const Params kTame { { "harshbyp", 0.0f }, { "harsh", 40.0f }, { "harshhi", 1.0f } };
const Params kWidth { { "width", 50.0f }, { "out", -3.0f } };
const Params kBypass { { "bypass", 1.0f } };

Params joined (std::initializer_list<const Params*> parts)
{
    Params all;
    for (const auto* p : parts)
        all.insert (all.end(), p->begin(), p->end());
    return all;
}

std::vector<StageCase> stageCases()
{
    const auto whole = joined ({ &kInput, &kTight, &kComp, &kEq, &kFace, &kTame, &kWidth });
    return {
        { "defaults", {} },
        { "input", kInput },
        { "bassFollow", kBass },
        { "tight", kTight },
        { "comp", kComp },
        { "compAuto", kCompAuto },
        { "eq", kEq },
        { "face", kFace },
        { "faceNoCuts", { { "drive", 24.0f } } },
        { "tame", kTame },
        { "width", kWidth },
        { "whole", whole },
        { "wholeViewer", whole, true },
        { "bypass", kBypass },
        { "bypassDrive", joined ({ &kFace, &kBypass }) },
    };
}

/** A plucked-like test signal: decaying partials with a noise attack, different per channel. */
void fillSignal (juce::AudioBuffer<float>& buffer, int64_t start)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* d = buffer.getWritePointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto n = static_cast<double> (start + i);
            const double t = std::fmod (n / 48000.0, 0.5);
            const double env = std::exp (-6.0 * t);
            const double x = 0.4 * std::sin (2.0 * M_PI * 110.0 * n / 48000.0 + c)
                             + 0.2 * std::sin (2.0 * M_PI * 2700.0 * n / 48000.0)
                             + 0.1 * std::sin (2.0 * M_PI * 3900.0 * n / 48000.0 + 2.0 * c);
            d[i] = static_cast<float> (env * x);
        }
    }
}

/** A processor following the bass plug-in, prepared, with one block of signal ready. */
struct BassFollowing
{
    CorvaneProcessor processor;
    juce::AudioBuffer<float> buffer { 2, 64 };
    juce::MidiBuffer midi;

    BassFollowing()
    {
        setPlain (processor, "hpfbyp", 0.0f);
        setPlain (processor, "hpfbass", 1.0f);
        processor.prepareToPlay (48000.0, 64);
        fillSignal (buffer, 0);
    }
};

struct GuardedRun
{
    int violations = 0;
    std::string first, where;
};

/** Processes blocks of every size, arming the guard only around processBlock itself. afterFill
    may change a block's signal before it is processed. */
GuardedRun runGuarded (CorvaneProcessor& p, int numChannels, const std::vector<int>& blockSizes,
                       const std::function<void (int)>& betweenBlocks = {},
                       const std::function<void (juce::AudioBuffer<float>&)>& afterFill = {})
{
    juce::MidiBuffer midi;
    std::vector<juce::AudioBuffer<float>> buffers;
    for (const int size : blockSizes)
        buffers.emplace_back (numChannels, size);

    RealtimeGuard::reset();
    int64_t pos = 0;
    int blockIndex = 0;
    for (int rep = 0; rep < 3; ++rep)
        for (auto& buffer : buffers)
        {
            if (betweenBlocks)
                betweenBlocks (blockIndex);
            ++blockIndex;
            fillSignal (buffer, pos);
            if (afterFill)
                afterFill (buffer);
            pos += buffer.getNumSamples();
            RealtimeGuard guard;
            p.processBlock (buffer, midi);
        }
    return { RealtimeGuard::violations(), RealtimeGuard::firstViolation(), RealtimeGuard::firstBacktrace() };
}

const std::vector<int> kBlockSizes { 1, 7, 64, 512, 4096, 8192 };

using RealtimeSafety = ::testing::Test;
} // namespace

TEST_F (RealtimeSafety, GuardSeesAllocationsAndLocks)
{
    // Without this the other tests could pass because nothing is intercepted.
    RealtimeGuard::reset();
    {
        RealtimeGuard guard;
        auto v = std::make_unique<std::vector<int>> (100);
        v.reset();
    }
    EXPECT_GE (RealtimeGuard::violations(), 2);
    EXPECT_EQ (RealtimeGuard::firstViolation(), "operator new");
    EXPECT_FALSE (RealtimeGuard::firstBacktrace().empty());

    std::mutex m;
    RealtimeGuard::reset();
    {
        RealtimeGuard guard;
        const std::lock_guard<std::mutex> lock (m);
    }
    EXPECT_EQ (RealtimeGuard::firstViolation(), "pthread_mutex_lock");

    juce::CriticalSection cs;
    RealtimeGuard::reset();
    {
        RealtimeGuard guard;
        const juce::ScopedLock lock (cs);
    }
    EXPECT_EQ (RealtimeGuard::violations(), 1);

    // File work: what mapping a shared table takes.
    RealtimeGuard::reset();
    {
        RealtimeGuard guard;
        const int fd = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
        struct stat st {};
        EXPECT_EQ (::fstat (fd, &st), 0);
        ::close (fd);
    }
    EXPECT_EQ (RealtimeGuard::firstViolation(), "open");
    EXPECT_EQ (RealtimeGuard::violations(), 3);

    // Outside a guard nothing is recorded.
    RealtimeGuard::reset();
    auto w = std::make_unique<std::vector<int>> (100);
    EXPECT_EQ (RealtimeGuard::violations(), 0);
}

TEST_F (RealtimeSafety, FirstBlockFollowingTheBassInAFreshProcessDoesNoFileWork)
{
    // In a fresh process nothing has mapped the shared tables yet: the instance must have done
    // it before audio starts, so the very first block after prepareToPlay stays clean. The exit
    // status is the number of offences (the first one is printed).
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            BassFollowing bass;
            RealtimeGuard::reset();
            {
                RealtimeGuard guard;
                bass.processor.processBlock (bass.buffer, bass.midi);
            }
            if (RealtimeGuard::violations() > 0)
                std::fprintf (stderr, "first: %s\n%s", RealtimeGuard::firstViolation().c_str(),
                              RealtimeGuard::firstBacktrace().c_str());
            std::_Exit (std::min (RealtimeGuard::violations(), 100));
        },
        ::testing::ExitedWithCode (0), "");
}

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
namespace
{
void reportSystemCall (int, siginfo_t* info, void*)
{
    // Only write and exit are allowed from here on; format the number by hand.
    char text[48] = "system call ";
    int at = 12;
    char digits[12];
    int n = 0;
    for (unsigned v = static_cast<unsigned> (info->si_syscall); n == 0 || v > 0; v /= 10)
        digits[n++] = static_cast<char> ('0' + v % 10);
    while (n > 0)
        text[at++] = digits[--n];
    text[at++] = '\n';
    (void) ::write (2, text, static_cast<size_t> (at));
    ::_exit (1);
}

/** From here on this thread may only read the clock, write to stderr and exit: any other
    system call ends the process through reportSystemCall. */
bool allowOnlyTheClock()
{
  #if defined(__x86_64__)
    constexpr uint32_t arch = AUDIT_ARCH_X86_64;
  #else
    constexpr uint32_t arch = AUDIT_ARCH_AARCH64;
  #endif
    const sock_filter program[] = {
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t> (offsetof (seccomp_data, arch))),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t> (offsetof (seccomp_data, nr))),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_clock_gettime, 5, 0),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_gettimeofday, 4, 0),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_exit_group, 3, 0),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigreturn, 2, 0),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter { static_cast<unsigned short> (std::size (program)), const_cast<sock_filter*> (program) };

    struct sigaction action {};
    action.sa_sigaction = reportSystemCall;
    action.sa_flags = SA_SIGINFO;
    return ::sigaction (SIGSYS, &action, nullptr) == 0 && ::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
           && ::syscall (SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}
} // namespace

TEST_F (RealtimeSafety, BlocksMakeNoSystemCallButReadingTheClock)
{
    // Interposition sees only the calls it names; the kernel sees every one. Under a filter
    // that lets this thread read the clock and nothing else (write only to report), a fresh
    // instance runs its first blocks after prepareToPlay, following the bass plug-in, with
    // the whole strip on, with a scope view open, and under the global bypass.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            BassFollowing bass;
            for (const auto& [id, value] : joined ({ &kInput, &kTight, &kComp, &kEq, &kFace, &kTame, &kWidth }))
                if (std::string (id) != "hpfbyp")
                    setPlain (bass.processor, id, value);
            bass.processor.prepareToPlay (48000.0, 64);
            bass.processor.scope.viewers.store (1);
            auto& bypass = *bass.processor.apvts.getRawParameterValue ("bypass");
            if (! allowOnlyTheClock())
                std::_Exit (2);
            for (int block = 0; block < 8; ++block)
            {
                bypass.store (block >= 6 ? 1.0f : 0.0f);
                bass.processor.processBlock (bass.buffer, bass.midi);
            }
            bass.processor.processBlockBypassed (bass.buffer, bass.midi);
            std::_Exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}
#endif

TEST_F (RealtimeSafety, EveryConfigurationEveryBlockSizeMonoAndStereo)
{
    for (const auto& stageCase : stageCases())
        for (const int numChannels : { 1, 2 })
        {
            SCOPED_TRACE (std::string (stageCase.name) + (numChannels == 1 ? " mono" : " stereo"));
            CorvaneProcessor p;
            for (const auto& [id, value] : stageCase.params)
                setPlain (p, id, value);
            p.prepareToPlay (48000.0, 512); // 4096 and 8192 are longer than prepared
            p.scope.viewers.store (stageCase.viewer ? 1 : 0);

            const auto run = runGuarded (p, numChannels, kBlockSizes);
            EXPECT_EQ (run.violations, 0) << "first: " << run.first << "\n" << run.where;
        }
}

TEST_F (RealtimeSafety, ParameterChangesBetweenBlocksDoNotAllocate)
{
    // Redesigns, glides, stage switches (In Your Face restarting its oversamplers), band
    // re-activation and a viewer coming and going, all between guarded blocks.
    CorvaneProcessor p;
    for (const auto& [id, value] : joined ({ &kInput, &kTight, &kComp, &kEq, &kFace, &kTame, &kWidth }))
        setPlain (p, id, value);
    p.prepareToPlay (44100.0, 256);

    const auto changes = [&p] (int block) {
        const bool odd = (block % 2) != 0;
        setPlain (p, "drive", odd ? 0.0f : 6.0f + static_cast<float> (block % 5));
        setPlain (p, "hpf", odd ? 40.0f : 300.0f);
        setPlain (p, "lpf", odd ? 5000.0f : 12000.0f);
        setPlain (p, "tightf", odd ? 90.0f : 250.0f);
        setPlain (p, "mbyp", odd ? 1.0f : 0.0f);
        setPlain (p, "lg", static_cast<float> (block % 7) - 3.0f);
        setPlain (p, "ratio", static_cast<float> (block % 4));
        setPlain (p, "arel", odd ? 1.0f : 0.0f);
        setPlain (p, "facehi", odd ? 19950.0f : 3000.0f);
        setPlain (p, "bypass", block % 5 == 4 ? 1.0f : 0.0f);
        p.scope.viewers.store (block % 3 == 0 ? 1 : 0);
    };
    for (const int numChannels : { 2, 1 })
    {
        const auto run = runGuarded (p, numChannels, kBlockSizes, changes);
        EXPECT_EQ (run.violations, 0) << "first: " << run.first << "\n" << run.where;
    }
}

TEST_F (RealtimeSafety, RecoveryFromNonFiniteBlocksDoesNotAllocate)
{
    // Every third block carries a NaN: processBlock silences it and resets the whole chain, with
    // In Your Face and a scope view in use.
    for (const int numChannels : { 1, 2 })
    {
        SCOPED_TRACE (numChannels == 1 ? "mono" : "stereo");
        CorvaneProcessor p;
        for (const auto& [id, value] : joined ({ &kInput, &kTight, &kComp, &kEq, &kFace, &kTame, &kWidth }))
            setPlain (p, id, value);
        p.prepareToPlay (48000.0, 512);
        p.scope.viewers.store (1);

        int block = 0, poisoned = 0;
        const auto run = runGuarded (p, numChannels, kBlockSizes, {}, [&] (juce::AudioBuffer<float>& buffer) {
            if (block++ % 3 != 1)
                return;
            buffer.setSample (numChannels - 1, buffer.getNumSamples() / 2, std::numeric_limits<float>::quiet_NaN());
            ++poisoned;
        });
        EXPECT_EQ (run.violations, 0) << "first: " << run.first << "\n" << run.where;
        EXPECT_GE (poisoned, 6);
    }
}

namespace
{
/** The floating-point control word that holds the flush-to-zero and denormals-are-zero modes. */
uint64_t fpMode()
{
#if defined(__SSE__) || defined(_M_X64)
    return _mm_getcsr();
#elif defined(__aarch64__)
    uint64_t fpcr = 0;
    asm volatile ("mrs %0, fpcr" : "=r"(fpcr));
    return fpcr;
#else
    return 0;
#endif
}

bool isZeroOrNormal (float x)
{
    return x == 0.0f || std::abs (x) >= FLT_MIN;
}

/** Counts samples in (0, FLT_MIN): denormals. */
int countDenormals (const float* data, int n)
{
    int count = 0;
    for (int i = 0; i < n; ++i)
        count += isZeroOrNormal (data[i]) ? 0 : 1;
    return count;
}
} // namespace

TEST_F (RealtimeSafety, DecayIntoSilenceLeavesNoDenormals)
{
    // A note fading through the denormal range into digital silence: every filter, envelope and
    // delay line decays towards zero, and none may hand a denormal on.
    for (const auto& stageCase : stageCases())
    {
        SCOPED_TRACE (stageCase.name);
        CorvaneProcessor p;
        for (const auto& [id, value] : stageCase.params)
            setPlain (p, id, value);
        p.prepareToPlay (48000.0, 128);
        p.scope.viewers.store (stageCase.viewer ? 1 : 0);

        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        int denormals = 0, scopeDenormals = 0;
        double level = 0.5;
        for (int block = 0; block < 1500; ++block) // 4 s: 1 s of decaying tone, then silence
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 128; ++i)
                {
                    const int n = block * 128 + i;
                    buffer.setSample (c, i, n < 48000 ? static_cast<float> (level * std::sin (0.05 * n + c)) : 0.0f);
                    level *= 0.9993; // 0.5 -> about 1e-15 over the second
                }
            p.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                denormals += countDenormals (buffer.getReadPointer (c), 128);
        }
        const std::vector<float> output (p.scope.output.begin(), p.scope.output.end());
        const std::vector<float> face (p.scope.face.begin(), p.scope.face.end());
        scopeDenormals += countDenormals (output.data(), vesk::ScopeBuffers::size);
        scopeDenormals += countDenormals (face.data(), vesk::ScopeBuffers::size);
        EXPECT_EQ (denormals, 0);
        EXPECT_EQ (scopeDenormals, 0);
    }
}

TEST_F (RealtimeSafety, FloatingPointModeIsRestoredAfterEachBlock)
{
    CorvaneProcessor p;
    for (const auto& [id, value] : joined ({ &kInput, &kTight, &kComp, &kEq, &kFace, &kTame, &kWidth }))
        setPlain (p, id, value);
    p.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;

    for (const bool hostFlushes : { false, true, false })
    {
        juce::FloatVectorOperations::disableDenormalisedNumberSupport (hostFlushes);
        const auto hostMode = fpMode();
        fillSignal (buffer, 0);
        p.processBlock (buffer, midi);
        EXPECT_EQ (fpMode(), hostMode) << "host flushes: " << hostFlushes;

        // Empty blocks return early and must restore the mode too.
        juce::AudioBuffer<float> empty (2, 0);
        p.processBlock (empty, midi);
        EXPECT_EQ (fpMode(), hostMode);
    }
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (false);
}
