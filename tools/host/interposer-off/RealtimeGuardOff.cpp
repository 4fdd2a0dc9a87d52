// The host's real-time guard where a sanitizer owns the allocator and the locks (its
// interceptors and our interposer cannot both replace malloc): it records nothing, and the
// sanitizer is the check in those builds.
#include "support/RealtimeGuard.h"

namespace corvane::test
{

RealtimeGuard::RealtimeGuard() noexcept : wasArmed (false) {}
// The flag is the real guard's; reading it here keeps clang from calling it unused in this one.
RealtimeGuard::~RealtimeGuard() { static_cast<void> (wasArmed); }
void RealtimeGuard::reset() noexcept {}
int RealtimeGuard::violations() noexcept { return 0; }
std::string RealtimeGuard::firstViolation() { return {}; }
std::string RealtimeGuard::firstBacktrace() { return {}; }

} // namespace corvane::test
