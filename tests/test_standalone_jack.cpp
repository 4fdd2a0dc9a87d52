// The Standalone app plays through JACK: started against a private JACK server (dummy
// driver, no real-time rights needed) with saved audio settings that choose JACK, it must
// open the JACK device type and connect its ports to the server's system ports. If JACK
// support were missing from the build, the app would fall back to ALSA and never appear
// as a JACK client.
#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

/** A program run in its own process group with its own environment, ended with its whole
    group (xvfb-run starts a display server beside the app) when the test is done. */
class ScopedProcess
{
public:
    /** Output goes to logFile (the servers are chatty), or stays with ours when empty. */
    ScopedProcess (const std::vector<std::string>& command, const std::vector<std::string>& environment,
                   const std::string& logFile)
    {
        const int log = logFile.empty() ? -1 : ::open (logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        // Everything the child needs is prepared before fork: after it, only exec.
        std::vector<char*> argv, envp;
        for (const auto& arg : command)
            argv.push_back (const_cast<char*> (arg.c_str()));
        argv.push_back (nullptr);
        for (const auto& var : environment)
            envp.push_back (const_cast<char*> (var.c_str()));
        envp.push_back (nullptr);

        pid = ::fork();
        if (pid == 0)
        {
            ::setpgid (0, 0);
            if (log >= 0)
            {
                ::dup2 (log, STDOUT_FILENO);
                ::dup2 (log, STDERR_FILENO);
            }
            ::execvpe (argv[0], argv.data(), envp.data());
            ::_exit (127);
        }
        if (pid > 0)
            ::setpgid (pid, pid); // also from here, so the group exists before we might signal it
        if (log >= 0)
            ::close (log);
    }

    ~ScopedProcess()
    {
        if (pid <= 0)
            return;
        ::kill (-pid, SIGTERM);
        for (int i = 0; i < 50 && ! finished(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        ::kill (-pid, SIGKILL);
        if (! exited)
            ::waitpid (pid, nullptr, 0);
    }

    bool started() const noexcept { return pid > 0; }

    /** True once the process has ended (then it is reaped). */
    bool finished()
    {
        if (! exited && ::waitpid (pid, nullptr, WNOHANG) == pid)
            exited = true;
        return exited;
    }

    ScopedProcess (const ScopedProcess&) = delete;
    ScopedProcess& operator= (const ScopedProcess&) = delete;

private:
    pid_t pid = -1;
    bool exited = false;
};

std::vector<std::string> environmentWith (const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** var = environ; *var != nullptr; ++var)
    {
        const std::string entry (*var);
        const auto name = entry.substr (0, entry.find ('=') + 1);
        bool replaced = false;
        for (const auto& e : extra)
            replaced = replaced || e.rfind (name, 0) == 0;
        if (! replaced)
            env.push_back (entry);
    }
    env.insert (env.end(), extra.begin(), extra.end());
    return env;
}

/** jack_lsp's answer for the given server: ports with their connections, or "" while it is not up. */
juce::String jackPorts (const std::string& server)
{
    juce::ChildProcess lsp;
    if (! lsp.start (juce::StringArray { "env", "JACK_DEFAULT_SERVER=" + juce::String (server), "JACK_NO_START_SERVER=1",
                                         "jack_lsp", "-c" }))
        return {};
    const auto text = lsp.readAllProcessOutput();
    lsp.waitForProcessToFinish (10000);
    return lsp.getExitCode() == 0 ? text : juce::String();
}

/** Polls until the predicate holds or the time is up (a hang guard, not a speed check). */
template <typename Predicate>
bool waitFor (Predicate&& predicate, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
    {
        if (predicate())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
    }
    return predicate();
}

} // namespace

TEST (StandaloneJack, OpensTheJackDeviceTypeAndConnectsItsPorts)
{
    for (const auto* tool : { "jackd", "jack_lsp", "xvfb-run" })
        ASSERT_TRUE (juce::File::isAbsolutePath (tool) || system (("command -v " + std::string (tool) + " > /dev/null").c_str()) == 0)
            << tool << " is missing: scripts/install-deps.sh installs it";

    // A server name and a home folder of this test's own: nothing collides with a JACK
    // server or Standalone settings of the machine's user.
    const auto scratch = juce::File::createTempFile ("corvane-jack");
    ASSERT_TRUE (scratch.createDirectory());
    const auto server = "corvane-test-" + std::to_string (::getpid());
    const auto home = scratch.getChildFile ("home");

    // The Standalone keeps its audio settings in ~/.config/<name>.settings; these choose JACK
    // and the dummy driver's system ports.
    const auto settings = home.getChildFile (".config").getChildFile ("Vesk Corvane.settings");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory());
    ASSERT_TRUE (settings.replaceWithText (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<PROPERTIES>\n"
        "  <VALUE name=\"audioSetup\">\n"
        "    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\"\n"
        "                 audioDeviceRate=\"48000\" audioDeviceBufferSize=\"256\"/>\n"
        "  </VALUE>\n"
        "  <VALUE name=\"shouldMuteInput\" val=\"1\"/>\n"
        "</PROPERTIES>\n"));

    const auto env = environmentWith ({ "HOME=" + home.getFullPathName().toStdString(), "JACK_DEFAULT_SERVER=" + server,
                                        "JACK_NO_START_SERVER=1", "JACK_NO_AUDIO_RESERVATION=1" });
    ScopedProcess jackd ({ "jackd", "--no-realtime", "--name", server, "-d", "dummy", "-r", "48000", "-p", "256" }, env,
                         scratch.getChildFile ("jackd.log").getFullPathName().toStdString());
    ASSERT_TRUE (jackd.started());
    ASSERT_TRUE (waitFor ([&] { return jackPorts (server).contains ("system:playback_1"); }, std::chrono::seconds (20)))
        << "the private JACK server did not come up:\n" << scratch.getChildFile ("jackd.log").loadFileAsString();

    {
        // Under a virtual display of its own, so the test needs no desktop.
        ScopedProcess app ({ "xvfb-run", "--auto-servernum", "--server-args=-screen 0 1024x768x24", CORVANE_STANDALONE_EXE },
                           env, scratch.getChildFile ("standalone.log").getFullPathName().toStdString());
        ASSERT_TRUE (app.started());

        juce::String ports;
        const auto connected = waitFor ([&] {
            ports = jackPorts (server);
            return ports.contains ("Vesk Corvane:out_1\n   system:playback_1")
                   && ports.contains ("Vesk Corvane:out_2\n   system:playback_2");
        }, std::chrono::seconds (60));
        EXPECT_TRUE (connected) << "JACK ports:\n" << ports << "\nStandalone output:\n"
                                << scratch.getChildFile ("standalone.log").loadFileAsString();
        EXPECT_TRUE (ports.contains ("Vesk Corvane:in_1")) << ports;
        EXPECT_FALSE (app.finished()) << "the Standalone quit";
    }

    // The app is gone: its client left the server.
    EXPECT_TRUE (waitFor ([&] { return ! jackPorts (server).contains ("Vesk Corvane:"); }, std::chrono::seconds (20)));
    scratch.deleteRecursively();
}
