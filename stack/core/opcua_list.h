/* A doubly linked list of data pointers with a cursor and a lock of its own.
 * The list owns its elements, never the data. The operations do not take
 * the lock: a shared list is used between OpcUa_List_Enter and
 * OpcUa_List_Leave, and a cursor walk stays inside one such bracket. */
#ifndef OPCUA_LIST_H_
#define OPCUA_LIST_H_

#include "opcua_platformdefs.h"
#include "opcua_p_mutex.h"

OPCUA_BEGIN_EXTERN_C

typedef struct _OpcUa_ListElement
{
    struct _OpcUa_ListElement* NextElement;
    struct _OpcUa_ListElement* PrevElement;
    OpcUa_Void* Data; /* not owned */
} OpcUa_ListElement;

typedef struct _OpcUa_List
{
    OpcUa_ListElement* FirstElement;
    OpcUa_ListElement* LastElement;
    OpcUa_ListElement* CurrentElement; /* the cursor */
    OpcUa_UInt32 ElementCount;
    OpcUa_Mutex Mutex;
} OpcUa_List;

OPCUA_EXPORT OpcUa_Void OpcUa_ListElement_Initialize(OpcUa_ListElement* pElement);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ListElement_Create(OpcUa_ListElement** ppElement);
OPCUA_EXPORT OpcUa_Void OpcUa_ListElement_Clear(OpcUa_ListElement* pElement);
OPCUA_EXPORT OpcUa_Void OpcUa_ListElement_Delete(OpcUa_ListElement** ppElement);

/* An empty list with its lock. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_List_Initialize(OpcUa_List* pList);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_List_Create(OpcUa_List** ppList);
/* Frees every element (not the data), empties the list, deletes its lock. */
OPCUA_EXPORT OpcUa_Void OpcUa_List_Clear(OpcUa_List* pList);
OPCUA_EXPORT OpcUa_Void OpcUa_List_Delete(OpcUa_List** ppList);

OPCUA_EXPORT OpcUa_Void OpcUa_List_Enter(OpcUa_List* pList);
OPCUA_EXPORT OpcUa_Void OpcUa_List_Leave(OpcUa_List* pList);

/* At the head. BadInvalidArgument for null arguments, BadOutOfMemory. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_List_AddElement(OpcUa_List* pList, OpcUa_Void* pData);
/* At the tail; a null cursor moves onto the new element. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_List_AddElementToEnd(OpcUa_List* pList, OpcUa_Void* pData);
/* Deletes the cursor's element when it holds the data (the cursor moves on),
 * else the first element that holds it (the cursor stays). BadNotFound. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_List_DeleteElement(OpcUa_List* pList, OpcUa_Void* pData);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_List_GetNumberOfElements(OpcUa_List* pList, OpcUa_UInt32* puCount);
/* The cursor onto the first element. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_List_ResetCurrent(OpcUa_List* pList);

OPCUA_EXPORT OpcUa_Void* OpcUa_List_GetCurrentElement(OpcUa_List* pList);
/* Moves the cursor on and answers its data; past the end the cursor becomes
 * null and the answer null. */
OPCUA_EXPORT OpcUa_Void* OpcUa_List_GetNextElement(OpcUa_List* pList);
/* Moves the cursor back and answers its data; at the start null, the cursor
 * stays. */
OPCUA_EXPORT OpcUa_Void* OpcUa_List_GetPrevElement(OpcUa_List* pList);
/* The data when some element holds it, else null; the cursor stays. */
OPCUA_EXPORT OpcUa_Void* OpcUa_List_GetElement(OpcUa_List* pList, OpcUa_Void* pData);
/* Deletes the first element and answers its data; the cursor ends on the
 * new first element. Null for an empty list. */
OPCUA_EXPORT OpcUa_Void* OpcUa_List_RemoveFirstElement(OpcUa_List* pList);

/* Unlinks and frees the cursor's element; the cursor moves to the next. */
OPCUA_EXPORT OpcUa_Void OpcUa_List_DeleteCurrentElement(OpcUa_List* pList);
/* Moves the cursor's element, not freed, to the end of the caller's chain
 * given by its head and tail; the cursor moves to the next element. */
OPCUA_EXPORT OpcUa_Void OpcUa_List_EnQueueCurrentElement(OpcUa_List* pList, OpcUa_ListElement** ppHead,
                                                         OpcUa_ListElement** ppTail);

OPCUA_END_EXTERN_C

#endif
