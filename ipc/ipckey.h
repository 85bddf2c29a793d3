// Operating-system keys of the IPC objects of one system: the type's base
// setting plus the key plus 100 x the two-digit system number, so that
// several systems of one host use keys of their own.
//
// Bases: "ipc/shm_os_key_bottom" (10000), "ipc/sem_os_key_bottom" (20000),
// "ipc/evt_os_key_bottom" (3000000), "ipc/msq_os_key_bottom" (40000).
// Stateless; error lines go to ipc_tf (ipc/ipc.h) at level 1.
#pragma once

#include "zortypes.h"

enum : int { IPC_KEY_SHM = 1, IPC_KEY_SEM = 2, IPC_KEY_EVT = 3, IPC_KEY_MSQ = 4 };
enum : int { IPC_KEY_OK = 0, IPC_KEY_ERROR = 1 };

// The system number 0 .. 99 (0, with an error line, when it is not one).
int ZorSystemNr();
// The OS key of `key` of a type: *os_key and its decimal text (12
// characters at least) when given. IPC_KEY_OK; IPC_KEY_ERROR for another
// type, a missing base or a base that is no number (nothing written).
// The key wraps like a 32-bit two's-complement value.
int IpcGetKey(unsigned key, int type, long *os_key, ZOR_UC *os_key_text);
int IpcShmKey(unsigned key, long *os_key, ZOR_UC *os_key_text);
int IpcSemKey(unsigned key, long *os_key, ZOR_UC *os_key_text);
int IpcEvtKey(unsigned key, long *os_key, ZOR_UC *os_key_text);
int IpcMsgQueKey(unsigned key, long *os_key, ZOR_UC *os_key_text);
