/* The process-wide state of the object interface between load and unload,
 * for the library's own code and its tests; not exported to applications.
 * A singleton cell is null when the library is not loaded, empty when its
 * singleton does not exist yet; it holds one reference to its singleton. */
#ifndef VELQUIN_PELLUXSTATE_H_
#define VELQUIN_PELLUXSTATE_H_

#include <atomic>
#include <vector>

#include "api/values/bytestring.h"
#include "api/velquinbase.h"

class ByteStringStruct;

namespace Velquin {

class Application;
class Creator;
class Trace;
namespace Server {
class AddressSpaceRoot;
class Diagnostics;
}  // namespace Server

/* The inner text of every "Extension" element of a node's extension text
 * as its file holds it (in any namespace; one nested in another stays part
 * of the outer one's text), as the node keeps them: the blanks between
 * elements dropped, and the empty default namespace the export declares on
 * a root without one of its own taken off again. Malformed XML ends the
 * reading; what was found before stays. */
std::vector<ByteString> extensionTexts(const ByteStringStruct& text);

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
