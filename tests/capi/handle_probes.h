/* Handles that the flat functions must refuse, for the handle sweep: made
 * here, apart from the sweep, which sees only the installed C headers. */
#ifndef TESTS_CAPI_HANDLE_PROBES_H_
#define TESTS_CAPI_HANDLE_PROBES_H_

#include <vector>

namespace handle_probes {

// A live object of the library's registry whose class no flat function accepts; one reference.
void* makeForeign();
void dropForeign(void* handle);
// The address of an object that was made and freed again (ASan keeps it from reuse a while).
void* freedAddress();
/* Live objects of the server's service classes that no construct function
 * makes (transactions, their requests, continuation points, monitored
 * items), one reference each, for a running library (after QxInit). */
struct ServiceObject {
    const char* name;
    void* handle;
};
std::vector<ServiceObject> makeServiceObjects();
// Gives back the references makeServiceObjects took; transactions still open are ended first.
void dropServiceObjects(const std::vector<ServiceObject>& objects);
// True while the handle is a live object of the library (never reads it).
bool isLive(void* handle);
// The statics as QxInit makes them, and their end.
bool startStatics();
void stopStatics();

}  // namespace handle_probes

#endif
