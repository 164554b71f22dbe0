/* Loading and unloading the library under the object interface, and the
 * small process-wide functions around it.
 *
 * The application loads with loadPellux (its own Creator or none, its
 * memory functions or none), optionally installs another Creator with
 * registerCreator, sets up and runs its Velquin::Application, and at the
 * end, after uninitialising and releasing its own public objects, calls
 * unloadPellux. Load, unload, registerApplication and registerCreator are
 * called from one thread while no other thread uses the library. */
#ifndef VELQUIN_PELLUX_H_
#define VELQUIN_PELLUX_H_

#include "common.h"
#include <ostrikua/types.h>

class ByteStringStruct;
class NodeIdStruct;

namespace Velquin {

class Application;
class Creator;
class IByteString;

/* Starts the core (QxInit with the memory functions; a null function is the
 * standard allocator's), then makes the default Creator and the four empty
 * singleton cells, installs creator (the default one when null) and
 * registers the common callback table. A bad status of QxInit is answered
 * unchanged and nothing else is done. */
OSTRIK_EXPORT unsigned int loadPellux(Creator* creator, void* (*allocate)(unsigned long),
                                      void* (*reallocate)(void*, unsigned long), void (*deallocate)(void*));
/* Releases the application, address space root, trace and diagnostics
 * singletons in this order and frees their cells, uninstalls the Creator,
 * deletes the default one and stops the core (QxExit), answering its
 * status. Before any load it only calls QxExit. */
OSTRIK_EXPORT unsigned int unloadPellux();
/* Makes application the application singleton (the one held before is
 * released); 0. Nothing happens when the library is not loaded. */
OSTRIK_EXPORT unsigned int registerApplication(Application* application);
// Installs the Creator in force; null reinstalls the default one; 0.
OSTRIK_EXPORT unsigned int registerCreator(Creator* creator);
// Seeds the random number generator of the cryptography layer with the seed's bytes.
OSTRIK_EXPORT unsigned int seedPrngState(const IByteString& seed);
// Frees the calling thread's cryptography state; for the application's own threads before they end.
OSTRIK_EXPORT void cleanupUserThreadState();

}  // namespace Velquin

class NodeIdStruct;
class ByteStringStruct;
struct _xmlTextReader;

OSTRIK_BEGIN_EXTERN_C
/* Slot 3 of the common table: the twin of coreObject made through the
 * Creator in force (nodes with their NodeId, type definition and extension
 * text, whose "Extension" elements the new node keeps unless it has some
 * already), with one reference for the caller; null when there is no
 * Creator, no operation for the class, or the Creator made none or threw. */
OSTRIK_EXPORT void* _QxCreateApiObject(void* coreObject, const NodeIdStruct* nodeId,
                                       const NodeIdStruct* typeDefinitionId, const ByteStringStruct* extension);
OSTRIK_END_EXTERN_C

/* Skips the content of the reader's current element: the emptiness answer
 * of an empty element (or -1 on error), otherwise the depth reached, the
 * reader standing on the element's end or the next node at its depth. */
OSTRIK_EXPORT int consumeXmlChildNodes(_xmlTextReader* reader);

/* Fills the common callback table and registers it with the core; answers
 * what the registration answers. */
OSTRIK_BEGIN_EXTERN_C
OSTRIK_EXPORT unsigned int globals_common_advise(void);
OSTRIK_END_EXTERN_C

#endif
