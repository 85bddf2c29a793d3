// The once-per-process WinSock start-up of the Windows build, with optional
// QoS tagging of stream connections (environment QOSENABLE), and an alertable
// sleep in milliseconds.
#pragma once

#include <winsock2.h>
#include <qos.h>

// 0 when WinSock is started (or was already), -1 when neither version 2.0
// nor 1.1 could be started (tried again on the next call).
int NtWinsockStartup(void);
// Whether NtWinsockStartup has succeeded.
bool NtWinsockStarted(void);
// The QoS-capable TCP provider record, or null when QoS is off.
const WSAPROTOCOL_INFOW *NtQosTcpProvider(void);
// The QoS record, or null when QoS is off. Its flow specifications ask for
// qualitative service and it carries the policy object when one was built;
// without one (no UDP provider, a refused text or a failed allocation) they
// ask for no change.
QOS *NtQosRecord(void);
// Sleeps milliseconds alertably (-1 cast to unsigned: without end); 0 after
// the full time, 258 when a wake-up finds the time already used up.
unsigned int NtSleepMs(unsigned int milliseconds);
