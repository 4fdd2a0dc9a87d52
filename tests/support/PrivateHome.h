#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace corvane::test
{

/** Points HOME at an empty folder while it lives, so a window that keeps its size in the
    user's folder never reads or writes the real one. */
class ScopedPrivateHome
{
public:
    ScopedPrivateHome()
    {
        folder.createDirectory();
        if (const char* h = std::getenv ("HOME"))
            saved = h;
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedPrivateHome()
    {
        if (saved)
            ::setenv ("HOME", saved->c_str(), 1);
        else
            ::unsetenv ("HOME");
        folder.deleteRecursively();
    }

    ScopedPrivateHome (const ScopedPrivateHome&) = delete;
    ScopedPrivateHome& operator= (const ScopedPrivateHome&) = delete;

    const juce::File& path() const noexcept { return folder; }

private:
    juce::File folder = juce::File::createTempFile ("corvane-home");
    std::optional<std::string> saved;
};

} // namespace corvane::test
