// Test support: whether this build runs under AddressSanitizer, which
// reserves far more address space and memory than the program itself uses,
// so that tests of memory limits skip themselves there.
#pragma once

namespace quorlith::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
inline constexpr bool kAddressSanitized = __has_feature(address_sanitizer);
#else
inline constexpr bool kAddressSanitized = false;
#endif

}  // namespace quorlith::testing
