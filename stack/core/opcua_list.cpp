/*
 * Keeps data pointers in a doubly linked chain, together with a count and one cursor that walks
 * and deletions share. Both add operations get their element from NewElement, which refuses null
 * data, so a null answer from a read means that there is no element. Single removals go through
 * Unlink, which repairs the neighbours, both ends, the cursor and the count; OpcUa_List_Clear
 * instead frees the chain as a whole and zeroes the record. The caller brackets the work on a
 * shared list with Enter and Leave, as nothing else here locks.
 */
#include "opcua_list.h"

#include <string.h>

#include "opcua_memory.h"
#include "opcua_mutex.h"

namespace {

/* Takes the element out of the list; a cursor on it moves to the next. */
void Unlink(OpcUa_List* pList, OpcUa_ListElement* pElement)
{
    // An element without a predecessor is the first, so the list's head pointer has to move
    // instead of a neighbour's link; the tail is handled the same way below.
    if (pElement->PrevElement != OpcUa_Null)
    {
        pElement->PrevElement->NextElement = pElement->NextElement;
    }
    else
    {
        pList->FirstElement = pElement->NextElement;
    }
    if (pElement->NextElement != OpcUa_Null)
    {
        pElement->NextElement->PrevElement = pElement->PrevElement;
    }
    else
    {
        pList->LastElement = pElement->PrevElement;
    }
    // Without this step the cursor would point at an element that the caller is about to free.
    // With A, B, C and the cursor on B, removing B leaves it on C; removing C with the cursor
    // there leaves it null.
    if (pList->CurrentElement == pElement)
    {
        pList->CurrentElement = pElement->NextElement;
    }
    // The element leaves with no links, which OpcUa_List_EnQueueCurrentElement relies on when it
    // makes it the last of another chain.
    pElement->NextElement = OpcUa_Null;
    pElement->PrevElement = OpcUa_Null;
    --pList->ElementCount;
}

// Compares the pointers, not what they point to, and gives the match nearest the head when the
// same data was added twice.
OpcUa_ListElement* FindElement(OpcUa_List* pList, OpcUa_Void* pData)
{
    for (OpcUa_ListElement* pElement = pList->FirstElement; pElement != OpcUa_Null; pElement = pElement->NextElement)
    {
        if (pElement->Data == pData)
        {
            return pElement;
        }
    }
    return OpcUa_Null;
}

// Checks the arguments for both add operations and sets the data. The element is not linked yet
// and the count is unchanged, so a failure here leaves the list as it was.
OpcUa_StatusCode NewElement(OpcUa_List* pList, OpcUa_Void* pData, OpcUa_ListElement** ppElement)
{
    if (pList == OpcUa_Null || pData == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode uStatus = OpcUa_ListElement_Create(ppElement);
    if (OpcUa_IsGood(uStatus))
    {
        (*ppElement)->Data = pData;
    }
    return uStatus;
}

} // namespace

OpcUa_Void OpcUa_ListElement_Initialize(OpcUa_ListElement* pElement)
{
    if (pElement != OpcUa_Null)
    {
        memset(pElement, 0, sizeof(*pElement));
    }
}

OpcUa_StatusCode OpcUa_ListElement_Create(OpcUa_ListElement** ppElement)
{
    if (ppElement == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppElement = (OpcUa_ListElement*)OpcUa_Memory_Alloc(sizeof(OpcUa_ListElement));
    if (*ppElement == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    // Zeroing gives null links, so the add operations set just the one link that leads into the
    // list.
    OpcUa_ListElement_Initialize(*ppElement);
    return OpcUa_Good;
}

// Resets the fields without unlinking. On an element still in a list this would cut the chain,
// since its neighbours keep pointing at it.
OpcUa_Void OpcUa_ListElement_Clear(OpcUa_ListElement* pElement)
{
    OpcUa_ListElement_Initialize(pElement);
}

// Frees the element but neither its data nor its place in a chain, so it must have been taken out
// of its list first.
OpcUa_Void OpcUa_ListElement_Delete(OpcUa_ListElement** ppElement)
{
    if (ppElement == OpcUa_Null || *ppElement == OpcUa_Null)
    {
        return;
    }
    OpcUa_Memory_Free(*ppElement);
    *ppElement = OpcUa_Null;
}

OpcUa_StatusCode OpcUa_List_Initialize(OpcUa_List* pList)
{
    if (pList == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // The fields are zeroed before the lock is made, so old contents of the memory cannot pass for
    // elements. Elements already in the list would be lost, so a used list needs OpcUa_List_Clear
    // first.
    memset(pList, 0, sizeof(*pList));
    return OpcUa_Mutex_Create(&pList->Mutex);
}

OpcUa_StatusCode OpcUa_List_Create(OpcUa_List** ppList)
{
    if (ppList == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppList = OpcUa_Null;
    // The list stays in a local until its lock exists, so the caller sees null on failure and
    // never a half-made list.
    OpcUa_List* pList = (OpcUa_List*)OpcUa_Memory_Alloc(sizeof(OpcUa_List));
    if (pList == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_StatusCode uStatus = OpcUa_List_Initialize(pList);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_Memory_Free(pList);
        return uStatus;
    }
    *ppList = pList;
    return OpcUa_Good;
}

OpcUa_Void OpcUa_List_Clear(OpcUa_List* pList)
{
    if (pList == OpcUa_Null)
    {
        return;
    }
    OpcUa_ListElement* pElement = pList->FirstElement;
    while (pElement != OpcUa_Null)
    {
        // The link has to be read before the element that holds it is freed.
        OpcUa_ListElement* pNext = pElement->NextElement;
        OpcUa_Memory_Free(pElement);
        pElement = pNext;
    }
    // The lock goes away here, so no thread may hold it or wait for it. Afterwards Enter and Leave
    // do nothing on this list until OpcUa_List_Initialize gives it a new lock.
    OpcUa_Mutex_Delete(&pList->Mutex);
    memset(pList, 0, sizeof(*pList));
}

OpcUa_Void OpcUa_List_Delete(OpcUa_List** ppList)
{
    if (ppList == OpcUa_Null || *ppList == OpcUa_Null)
    {
        return;
    }
    OpcUa_List_Clear(*ppList);
    OpcUa_Memory_Free(*ppList);
    *ppList = OpcUa_Null;
}

OpcUa_Void OpcUa_List_Enter(OpcUa_List* pList)
{
    if (pList != OpcUa_Null && pList->Mutex != OpcUa_Null)
    {
        OpcUa_Mutex_Lock(pList->Mutex);
    }
}

OpcUa_Void OpcUa_List_Leave(OpcUa_List* pList)
{
    if (pList != OpcUa_Null && pList->Mutex != OpcUa_Null)
    {
        OpcUa_Mutex_Unlock(pList->Mutex);
    }
}

OpcUa_StatusCode OpcUa_List_AddElement(OpcUa_List* pList, OpcUa_Void* pData)
{
    OpcUa_ListElement* pElement = OpcUa_Null;
    OpcUa_StatusCode uStatus = NewElement(pList, pData, &pElement);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    // The cursor is left alone here, so after a first add to an empty list it is still null and a
    // walk has to begin with OpcUa_List_ResetCurrent.
    pElement->NextElement = pList->FirstElement;
    if (pList->FirstElement != OpcUa_Null)
    {
        pList->FirstElement->PrevElement = pElement;
    }
    else
    {
        pList->LastElement = pElement;
    }
    pList->FirstElement = pElement;
    ++pList->ElementCount;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_List_AddElementToEnd(OpcUa_List* pList, OpcUa_Void* pData)
{
    OpcUa_ListElement* pElement = OpcUa_Null;
    OpcUa_StatusCode uStatus = NewElement(pList, pData, &pElement);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    pElement->PrevElement = pList->LastElement;
    if (pList->LastElement != OpcUa_Null)
    {
        pList->LastElement->NextElement = pElement;
    }
    else
    {
        pList->FirstElement = pElement;
    }
    pList->LastElement = pElement;
    // A walk that has run off the end finds the new element with OpcUa_List_GetCurrentElement;
    // calling GetNextElement at that point would step past it.
    if (pList->CurrentElement == OpcUa_Null)
    {
        pList->CurrentElement = pElement;
    }
    ++pList->ElementCount;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_List_DeleteElement(OpcUa_List* pList, OpcUa_Void* pData)
{
    if (pList == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_ListElement* pElement = pList->CurrentElement;
    // Trying the cursor first spares the search when a walk deletes what it is visiting, and picks
    // the right one of two equal entries. With X, Y, X and the cursor on the last X, that one
    // goes; with the cursor on Y, the first X goes.
    if (pElement == OpcUa_Null || pElement->Data != pData)
    {
        pElement = FindElement(pList, pData);
    }
    if (pElement == OpcUa_Null)
    {
        return OpcUa_BadNotFound;
    }
    Unlink(pList, pElement);
    OpcUa_Memory_Free(pElement);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_List_GetNumberOfElements(OpcUa_List* pList, OpcUa_UInt32* puCount)
{
    if (pList == OpcUa_Null || puCount == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *puCount = pList->ElementCount;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_List_ResetCurrent(OpcUa_List* pList)
{
    if (pList == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    pList->CurrentElement = pList->FirstElement;
    return OpcUa_Good;
}

OpcUa_Void* OpcUa_List_GetCurrentElement(OpcUa_List* pList)
{
    if (pList == OpcUa_Null || pList->CurrentElement == OpcUa_Null)
    {
        return OpcUa_Null;
    }
    return pList->CurrentElement->Data;
}

// A null cursor stays null, so after the end has been reached further calls keep answering null
// until the cursor is set again.
OpcUa_Void* OpcUa_List_GetNextElement(OpcUa_List* pList)
{
    if (pList == OpcUa_Null || pList->CurrentElement == OpcUa_Null)
    {
        return OpcUa_Null;
    }
    pList->CurrentElement = pList->CurrentElement->NextElement;
    return OpcUa_List_GetCurrentElement(pList);
}

OpcUa_Void* OpcUa_List_GetPrevElement(OpcUa_List* pList)
{
    // Once the cursor has passed the end there is no way back from here, as a null cursor has no
    // predecessor.
    if (pList == OpcUa_Null || pList->CurrentElement == OpcUa_Null ||
        pList->CurrentElement->PrevElement == OpcUa_Null)
    {
        return OpcUa_Null;
    }
    pList->CurrentElement = pList->CurrentElement->PrevElement;
    return pList->CurrentElement->Data;
}

OpcUa_Void* OpcUa_List_GetElement(OpcUa_List* pList, OpcUa_Void* pData)
{
    if (pList == OpcUa_Null)
    {
        return OpcUa_Null;
    }
    OpcUa_ListElement* pElement = FindElement(pList, pData);
    return pElement != OpcUa_Null ? pElement->Data : OpcUa_Null;
}

OpcUa_Void* OpcUa_List_RemoveFirstElement(OpcUa_List* pList)
{
    if (pList == OpcUa_Null || pList->FirstElement == OpcUa_Null)
    {
        return OpcUa_Null;
    }
    OpcUa_ListElement* pElement = pList->FirstElement;
    // The data pointer is saved because the element is freed before the answer is given.
    OpcUa_Void* pData = pElement->Data;
    Unlink(pList, pElement);
    OpcUa_Memory_Free(pElement);
    // Unlink moves the cursor just when it stood on the removed element; this puts it at the head
    // in the other cases too. With A, B, C and the cursor on C, removing A leaves it on B.
    pList->CurrentElement = pList->FirstElement;
    return pData;
}

// In a walk, go on with OpcUa_List_GetCurrentElement after this. With A, B, C and the cursor on B,
// it already stands on C, and GetNextElement would skip C.
OpcUa_Void OpcUa_List_DeleteCurrentElement(OpcUa_List* pList)
{
    if (pList == OpcUa_Null || pList->CurrentElement == OpcUa_Null)
    {
        return;
    }
    OpcUa_ListElement* pElement = pList->CurrentElement;
    Unlink(pList, pElement);
    OpcUa_Memory_Free(pElement);
}

// The list's count drops and the element now belongs to the caller, who has to free it, for
// instance with OpcUa_ListElement_Delete. Head and tail must both start as null for an empty
// chain.
OpcUa_Void OpcUa_List_EnQueueCurrentElement(OpcUa_List* pList, OpcUa_ListElement** ppHead, OpcUa_ListElement** ppTail)
{
    if (pList == OpcUa_Null || pList->CurrentElement == OpcUa_Null || ppHead == OpcUa_Null || ppTail == OpcUa_Null)
    {
        return;
    }
    OpcUa_ListElement* pElement = pList->CurrentElement;
    Unlink(pList, pElement);
    pElement->PrevElement = *ppTail;
    if (*ppTail != OpcUa_Null)
    {
        (*ppTail)->NextElement = pElement;
    }
    else
    {
        *ppHead = pElement;
    }
    *ppTail = pElement;
}
