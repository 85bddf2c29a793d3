// What the Windows DLL's entry point asks of the thread library's Win32
// platform layer.
#pragma once

// From now on the layer's TLS callback leaves the key destructors of an
// ending thread to the DLL's thread detach (ThrCleanupKeyMem). Called at
// process attach, before any thread of the process ends in the DLL.
void ThrPNoTlsCallback(void);
