// Event flags: one System V semaphore per flag (value 0 set, positive
// reset), found by a key through a process-local table whose index is the
// flag's handle, valid in the process that opened it.
//
// Keys and handles:
//   predefined 1 .. 99000         handle = key; EvtPrSetCount consecutive keys
//                                 share one set at OS key base + (key-1)/count
//   variable   99001 .. 99800     handle = key; one set each at OS key
//                                 base + 9999 - (99800 - key), made by EvtCreate
//   global     100001 .. 100005   handle = key - 200; one set of five at
//                                 EVT OS key bottom + 999999 for the whole host
// where base = "ipc/evt_os_key_bottom" (3000000) + 10000 x the decimal value
// of "ZORSYSTEM". "ipc/evt_pr_set_count" (60, at most 60) sets the sharing;
// "ipc/evt_access_code" (octal, 0740) the sets' mode.
//
// A set that this process just created exclusively and that got id 0 is
// removed and made again (id 0 is what old callers read as "none"); a set
// that exists already is used with whatever id it has and never removed on
// the way in.
//
// Thread safety: the table and the settings are process-wide and unguarded;
// callers serialise set-up, open, create and close. Between processes the
// semaphore operations are the synchronisation (EvtWtRst is one atomic
// step; EvtRstWt is two). Error lines go to ipc_tf (ipc/ipc.h) at level 1.
#pragma once

#include <ctime>

#include "zortypes.h"

enum : int {
  EVT_OK = 0,
  EVT_ERROR = 1,     // a system call failed, no management, predefined keys unusable
  EVT_INVALID = 2,   // invalid key or handle, a handle not opened here; EvtInfo: no further flag
  EVT_NOT_SET = 11,  // the flag is reset and the caller asked not to wait
  EVT_INTERRUPTED = 12,  // a signal ended the wait
};

enum : int {
  EVT_PR_KEY_MAX = 99000,
  EVT_VR_KEY_LOW = 99001,
  EVT_VR_KEY_MAX = 99800,
  EVT_GL_KEY_LOW = 100001,
  EVT_GL_KEY_MAX = 100005,
  EVT_GL_HANDLE_OFFSET = 200,  // global handle = key - this
  EVT_HANDLE_MAX = 99805,
  EVT_GL_SET_SIZE = 5,
  EVT_PR_SET_COUNT_MAX = 60,
};

// Wait modes: EVT_NO_WAIT never blocks; any other value blocks. A signal
// ends a blocking wait with EVT_INTERRUPTED unless mode is EVT_WAIT (-1),
// which waits on.
enum : int { EVT_NO_WAIT = 0, EVT_WAIT = -1 };

// Reads the settings (every call); sets the table up when there is none.
// EVT_OK; EVT_ERROR when "ipc/evt_pr_set_count" is below 10 (the table is
// set up all the same; below 1 predefined keys are refused).
int EvtInMgt();
// Makes the flag of a key usable and stores its handle. A predefined or
// global key opens (or creates, every flag reset) its whole set; a variable
// key opens only a flag that some process made with EvtCreate. EVT_OK;
// EVT_INVALID for an invalid key, a variable flag that does not exist, or
// a key whose set lies where another range's sets lie (the last variable
// key of system 99 on the host-wide set; with a set count of 10 or less,
// the predefined keys whose sets would reach the variable keys; a key
// whose OS key the bottom brings to 0, the system's private key; a
// variable key whose OS key holds a set of more than one semaphore);
// EVT_ERROR for a failed system call, no management, or a predefined key
// while "ipc/evt_pr_set_count" is below 1.
int EvtOpen(int key, int *handle);
// Makes a new variable flag (reset) and stores its key, which is also its
// handle; a key whose set another range uses is passed over. EVT_OK; EVT_ERROR when no variable key
// is left or a call fails.
int EvtCreate(int *key);
// Set (value 0) and reset (value 1). EVT_OK, EVT_ERROR, EVT_INVALID.
int EvtSet(int handle);
int EvtRst(int handle);
// Waits until the flag is set: EvtWait leaves it set, EvtWtRst resets it in
// the same step, EvtRstWt resets it first. EVT_OK, EVT_ERROR, EVT_INVALID,
// EVT_NOT_SET (mode EVT_NO_WAIT), EVT_INTERRUPTED.
int EvtWait(int handle, int mode);
int EvtWtRst(int handle, int mode);
int EvtRstWt(int handle, int mode);
// Gives the handle up; a variable flag's set is removed. EVT_OK, EVT_ERROR
// (no management, removal failed), EVT_INVALID (handle out of range).
[[nodiscard]] int EvtClose(int handle);
// Iterator over the open flags from `key` on (predefined, variable,
// global): its key (global ones as 100001 .. 100005), OS key as "%010d" (11
// characters; one below -999999999 as its unsigned value), set id, semaphore number, 1 when set,
// the pid of the set's last operation on semaphore 0, and (when stamp is given) the set's last
// change time. EVT_OK; EVT_INVALID with *found_key 0 when none is left;
// EVT_ERROR without management.
int EvtInfo(int key, int *found_key, ZOR_UC *key_text, int *set_id, int *sem_no, int *is_set,
            int *last_pid, time_t *stamp);
// Removes every set the table knows (other processes' too: the clean-up of
// a whole system) and drops the table. EVT_OK.
int EvtRmMgt();
// Gets a set of `count` semaphores for an OS key, creating it with every
// flag reset when it is new. EVT_OK or EVT_ERROR.
int GetOsEvtSet(int os_key, int count, int *set_id);
