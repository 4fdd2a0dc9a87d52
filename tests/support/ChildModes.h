#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace corvane::test
{

/** The test binary doubles as its own child process: `corvane_tests --child NAME args...`
    runs a registered mode instead of the tests, so cross-process behaviour is
    tested between real processes without a second executable. */
using ChildMode = std::function<int (const std::vector<std::string>& args)>;

std::map<std::string, ChildMode>& childModes();

struct ChildModeRegistration
{
    ChildModeRegistration (const std::string& name, ChildMode mode) { childModes()[name] = std::move (mode); }
};

/** Path of the running test binary, for starting children. */
std::string selfExecutable();

} // namespace corvane::test
