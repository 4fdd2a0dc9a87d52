#pragma once

// Helpers for the cross-process tests of the shared folder and tables: a child
// copy of the test binary with its own environment, driven line by line over
// its stdin/stdout, and a private scratch folder.

#include "support/ChildModes.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vesk::test
{

/** Environment changes for a child: a value sets the variable, nullopt removes it. */
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class ChildProcess
{
public:
    ChildProcess (const std::string& mode, const std::vector<std::string>& args, const EnvChanges& env)
    {
        int toChild[2] = { -1, -1 };
        int fromChild[2] = { -1, -1 };
        if (::pipe (toChild) != 0 || ::pipe (fromChild) != 0)
            return;
        for (const int fd : { toChild[0], toChild[1], fromChild[0], fromChild[1] })
            ::fcntl (fd, F_SETFD, FD_CLOEXEC);   // only the dup2'd copies reach the child

        std::vector<std::string> argStrings { corvane::test::selfExecutable(), "--child", mode };
        argStrings.insert (argStrings.end(), args.begin(), args.end());

        std::vector<std::string> envStrings;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            const auto name = entry.substr (0, entry.find ('='));
            if (env.count (name) == 0)
                envStrings.push_back (entry);
        }
        for (const auto& [name, value] : env)
            if (value.has_value())
                envStrings.push_back (name + "=" + *value);

        auto argv = pointers (argStrings);
        auto envp = pointers (envStrings);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2 (&actions, fromChild[1], 1);

        if (posix_spawn (&pid, argStrings[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);
        ::close (toChild[0]);
        ::close (fromChild[1]);
        input = toChild[1];
        output = fromChild[0];
    }

    ~ChildProcess()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            int status = 0;
            ::waitpid (pid, &status, 0);
        }
        if (input >= 0) ::close (input);
        if (output >= 0) ::close (output);
    }

    bool started() const noexcept { return pid > 0; }

    void send (const std::string& line)
    {
        const auto text = line + "\n";
        [[maybe_unused]] const auto written = ::write (input, text.data(), text.size());
    }

    /** The next line of the child's stdout, or "" on timeout or end of output. */
    std::string readLine (int timeoutMs = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        for (;;)
        {
            const auto end = buffered.find ('\n');
            if (end != std::string::npos)
            {
                auto line = buffered.substr (0, end);
                buffered.erase (0, end + 1);
                return line;
            }

            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return {};

            pollfd p { output, POLLIN, 0 };
            if (::poll (&p, 1, (int) left) <= 0)
                return {};

            char chunk[512];
            const auto n = ::read (output, chunk, sizeof (chunk));
            if (n <= 0)
                return {};
            buffered.append (chunk, (std::size_t) n);
        }
    }

    /** Sends a command and returns the child's one-line answer. */
    std::string ask (const std::string& line, int timeoutMs = 10000)
    {
        send (line);
        return readLine (timeoutMs);
    }

    /** Waits for the child to exit; returns its exit code, or -1 (killed) after the timeout. */
    int wait (int timeoutMs = 20000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        int status = 0;

        while (pid > 0)
        {
            const auto r = ::waitpid (pid, &status, WNOHANG);
            if (r == pid)
            {
                pid = -1;
                return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
            }
            if (std::chrono::steady_clock::now() > deadline)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &status, 0);
                pid = -1;
                return -1;
            }
            ::usleep (2000);
        }
        return -1;
    }

    /** Everything the child still prints until it exits, then its exit code. */
    std::pair<int, std::string> finish (int timeoutMs = 20000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
            pollfd p { output, POLLIN, 0 };
            if (left <= 0 || ::poll (&p, 1, (int) left) <= 0)
                break;

            char chunk[512];
            const auto n = ::read (output, chunk, sizeof (chunk));
            if (n <= 0)
                break;
            buffered.append (chunk, (std::size_t) n);
        }

        const auto code = wait (timeoutMs);
        std::string all;
        all.swap (buffered);
        return { code, all };
    }

private:
    static std::vector<char*> pointers (std::vector<std::string>& strings)
    {
        std::vector<char*> result;
        for (auto& s : strings)
            result.push_back (s.data());
        result.push_back (nullptr);
        return result;
    }

    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string buffered;
};

/** A fresh private folder under /tmp, removed (without following links) at the end. */
class ScratchFolder
{
public:
    ScratchFolder()
    {
        char name[] = "/tmp/vesk-shared-test-XXXXXX";
        if (::mkdtemp (name) != nullptr)
            folder = juce::File (name);
    }

    ~ScratchFolder()
    {
        if (folder != juce::File())
        {
            // Give back what a test may have taken away, so everything can go.
            ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
            const auto inner = folder.getChildFile ("VeskwoodAudio");
            if (inner.isDirectory() && ! inner.isSymbolicLink())
                ::chmod (inner.getFullPathName().toRawUTF8(), 0700);
            folder.deleteRecursively (false);
        }
    }

    const juce::File& path() const noexcept { return folder; }
    std::string str() const { return folder.getFullPathName().toStdString(); }

private:
    juce::File folder;
};

} // namespace vesk::test
