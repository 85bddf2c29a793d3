// The CPIC_* variables the conversation layer reads at its lazy set-up, for
// tests that clear them and the fuzz target that sets them. No test
// framework here: the fuzz target includes it too.
#pragma once

inline constexpr const char *kCpicEnv[] = {"CPIC_MAX_CONV",
                                           "CPIC_USE_UDS",
                                           "CPIC_COMPATIBILITY",
                                           "CPIC_TRACE_LEN",
                                           "CPIC_BUFFERING",
                                           "CPIC_WITH_LU_ADDR",
                                           "CPIC_CONNECT_TIMEOUT",
                                           "CPIC_TRACE_RAW",
                                           "CPIC_TRACE_APPCHDR",
                                           "CPIC_PING",
                                           "CPIC_PING_REPLY",
                                           "CPIC_PING_PERIOD",
                                           "CPIC_PING_TIMEOUT",
                                           "CPIC_SELECT_CHECK_PERIOD",
                                           "CPIC_SELECT_CHECK_TIMEOUT",
                                           "CPIC_NO_NICHECK",
                                           "CPIC_ACCEPT_REMOTE_TRACE"};
