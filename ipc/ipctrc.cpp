/*
 * Defines the trace handle the IPC sources share, null at start.
 */
#include "ipc/ipc.h"

DPTRC_HDL_VAR ipc_tf{nullptr};
