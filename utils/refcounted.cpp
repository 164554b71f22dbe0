#include "refcounted.h"

void Refcounted::releaseMemory() const { delete this; }

long Refcounted::addRef() const { return NaltoUtil::interlockedIncrement(&m_refCount); }

long Refcounted::release() const {
    long count = NaltoUtil::interlockedDecrement(&m_refCount);
    if (count == 0) releaseMemory();
    return count;
}
