#include "formats/ConverterOperationLock.h"

namespace zuvMoss
{
bool OperationLock::tryEnter()
{
    if (! processMutex.try_lock())
        return false;

    if (fileLock.enter (0))
        return true;

    processMutex.unlock();
    return false;
}

void OperationLock::exit()
{
    fileLock.exit();
    processMutex.unlock();
}

OperationLock& operationLock()
{
    static OperationLock lock;
    return lock;
}
} // namespace zuvMoss
