#pragma once
// Limits a helper process puts on itself before it takes up what it was handed (scint-metafile
// with an outside file, scint-server's free SQL process with a statement a user typed): what
// runs away there (a loop, a join that swallows memory) ends that process, not the program
// that waits for it. Header only: the helpers link none of the workstation's libraries.
#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
#define SCINT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCINT_ASAN 1
#endif
#endif
#ifndef SCINT_ASAN
#define SCINT_ASAN 0
#endif

namespace scint {

inline constexpr bool kAddressSanitized = SCINT_ASAN != 0;

inline bool LimitResource(int resource, rlim_t soft, rlim_t hard) {
    const rlimit l{soft, hard};
    return setrlimit(resource, &l) == 0;
}

// The most address space the process may map from now on: an allocation past it fails. Not
// under AddressSanitizer, whose shadow memory alone maps terabytes at start (false then, and
// when the system refused).
inline bool LimitAddressSpace(rlim_t bytes) {
    if constexpr (kAddressSanitized) return false;
    return LimitResource(RLIMIT_AS, bytes, bytes);
}

}  // namespace scint
