// Pool size estimates.
#include "ipc/shmint.h"

void ShmIMemberSizeCheck(int, int, unsigned long) {}
