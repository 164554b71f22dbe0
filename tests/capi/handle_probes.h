/* Handles that the flat functions must refuse, for the handle sweep: made
 * here, apart from the sweep, which sees only the installed C headers. */
#ifndef TESTS_CAPI_HANDLE_PROBES_H_
#define TESTS_CAPI_HANDLE_PROBES_H_

namespace handle_probes {

// A live object of the library's registry whose class no flat function accepts; one reference.
void* makeForeign();
void dropForeign(void* handle);
// The address of an object that was made and freed again (ASan keeps it from reuse a while).
void* freedAddress();
// The statics as QxInit makes them, and their end.
bool startStatics();
void stopStatics();

}  // namespace handle_probes

#endif
