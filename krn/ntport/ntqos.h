// The QoS policy object of the Windows WinSock start-up: the reserve
// information and policy information objects carrying one application
// identity policy element (a policy locator and an application name). Pure
// byte building, so it is checked and fuzzed natively.
#pragma once

#include <cstddef>
#include <cstdint>

// Texts of this many characters or more are refused, never cut.
inline constexpr size_t NT_QOS_TEXT_MAX = 128;

inline constexpr uint32_t NT_QOS_RESERVE_INFO = 1001;
inline constexpr uint32_t NT_QOS_POLICY_INFO = 1003;
inline constexpr uint32_t NT_QOS_FIXED_FILTER = 2;
inline constexpr uint16_t NT_QOS_APP_IDENTITY = 3;
inline constexpr size_t NT_QOS_RESERVE_LEN = 40;
inline constexpr size_t NT_QOS_POLICY_HEAD = 16;

// Builds the object for the two NUL-terminated texts into one new allocation
// (free with NtQosFreePolicy); *pLen gets its total length. Null with *pLen 0
// when a text is null, has NT_QOS_TEXT_MAX characters or more, or the
// allocation fails. The reserve information's pointer points to the policy
// information inside the same block.
unsigned char *NtQosBuildPolicy(const char *appName, const char *locator, uint32_t *pLen);
void NtQosFreePolicy(unsigned char *policy);
