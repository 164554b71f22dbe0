/* The two trace records that flat functions write, both from the source
 * "CApi" in the Api group:
 *  - the entry record (Info): "<Class>::<method>(...) ";
 *  - the error record (Error), only for a bad status (bit 31 set, never an
 *    uncertain one): "Error result from API call <Class>::<method>(...) "
 *    followed by the status name.
 * The level's mask is tested before any text is composed, so a record that
 * would be dropped costs one test and allocates nothing; the texts are built
 * on the process heap, never through the application's installed allocator. */
#ifndef QX_API_TRACE_H_
#define QX_API_TRACE_H_

#include "ostrik_export.h"

namespace QxApiTrace {
OSTRIK_EXPORT void entry(const char* className, const char* method);
OSTRIK_EXPORT void error(const char* className, const char* method, unsigned int status);
// The error record when status is bad; answers status unchanged.
inline unsigned int result(const char* className, const char* method, unsigned int status) {
    if ((status & 0x80000000u) != 0) error(className, method, status);
    return status;
}
/* The error record for every status that is not Good, uncertain ones too,
 * for the functions whose callers are to hear of those as well. */
OSTRIK_EXPORT void errorUnlessGood(const char* className, const char* method, unsigned int status);
/* The traced setters' error record, which names the method with empty
 * brackets: "Error result from API call <Class>::<method>() " and the status
 * name; answers status unchanged. */
OSTRIK_EXPORT void setterError(const char* className, const char* method, unsigned int status);
inline unsigned int setterResult(const char* className, const char* method, unsigned int status) {
    if ((status & 0x80000000u) != 0) setterError(className, method, status);
    return status;
}
/* The entry record with a text of the function's own, for the few whose
 * text has not the usual shape ("<Class>::<method>()", no blank). */
OSTRIK_EXPORT void entryText(const char* text);
/* The error record with a text of the function's own, whatever the status:
 * "Error result from API call <text>" followed by the status name. */
OSTRIK_EXPORT void errorText(const char* text, unsigned int status);
/* The setters' error record for a bad or an uncertain status (either top
 * bit set), for the functions whose callers are to hear of uncertain ones
 * too; answers status unchanged. */
OSTRIK_EXPORT unsigned int setterResultUnlessGood(const char* className, const char* method, unsigned int status);
/* While one lives, the calling thread's error records of flat functions are
 * left out: for a caller inside the library that expects the failure and
 * reports it in its own words (the import's replace of a node that cannot
 * be removed). The entry records stay. */
class QuietErrors {
public:
    QuietErrors();
    ~QuietErrors();
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    bool m_wasQuiet;
};
}  // namespace QxApiTrace

#endif
