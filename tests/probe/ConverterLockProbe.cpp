// Tries the converter's operation lock from a process of its own: exit code 0 when it was free,
// 1 when another process holds it.

#include "formats/ConverterOperationLock.h"

int main()
{
    const zuvMoss::OperationLock::ScopedTry lock (zuvMoss::operationLock());
    return lock.isLocked() ? 0 : 1;
}
