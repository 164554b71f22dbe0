/* The process-wide state of the object interface between load and unload,
 * for the library's own code and its tests; not exported to applications.
 * A singleton cell is null when the library is not loaded, empty when its
 * singleton does not exist yet; it holds one reference to its singleton. */
#ifndef VELQUIN_PELLUXSTATE_H_
#define VELQUIN_PELLUXSTATE_H_

#include <atomic>

#include "api/velquinbase.h"

namespace Velquin {

class Application;
class Creator;
class Trace;
namespace Server {
class AddressSpaceRoot;
class Diagnostics;
}  // namespace Server

namespace PelluxState {
/* The Creator in force: read by core threads that need a twin, written by
 * load, unload and registerCreator. Null when the library is not loaded. */
Creator* creator();
// The default Creator; null when not loaded.
Creator* defaultCreator();

ObjectPointer<Application>* applicationCell();
ObjectPointer<Server::AddressSpaceRoot>* addressSpaceRootCell();
ObjectPointer<Trace>* traceCell();
ObjectPointer<Server::Diagnostics>* diagnosticsCell();

/* Stores object in cell (releasing the one held) unless it holds it
 * already; a null cell does nothing. */
template <class T>
void store(ObjectPointer<T>* cell, T* object) {
    if (cell != nullptr) *cell = object;
}
}  // namespace PelluxState

}  // namespace Velquin

#endif
