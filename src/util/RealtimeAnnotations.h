#pragma once

/** Marks a function as the entry of the audio path. Under clang's RealtimeSanitizer
    (CORVANE_RTSAN builds) every allocation, lock or blocking system call reached from
    it at run time aborts the process with a report; everywhere else it is empty, so
    g++ and normal clang builds see no difference. Put it where `noexcept` would go. */
#if defined(__has_feature)
 #if __has_feature(realtime_sanitizer)
  #define CORVANE_RTSAN_ACTIVE 1
 #endif
#endif
#if ! defined(CORVANE_RTSAN_ACTIVE) && defined(CORVANE_RTSAN) && defined(__clang__)
 #if CORVANE_RTSAN
  #define CORVANE_RTSAN_ACTIVE 1
 #endif
#endif

#if defined(CORVANE_RTSAN_ACTIVE) && defined(__clang__)
 #define CORVANE_NONBLOCKING [[clang::nonblocking]]
#else
 #define CORVANE_NONBLOCKING
#endif
