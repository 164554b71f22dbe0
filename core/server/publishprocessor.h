/* The processor of the server subscriptions' publishing work, thread
 * "Qx:Publish Thread". The application core sets its queue limit, names,
 * starts, stops, joins and destroys it. */
#ifndef PUBLISHPROCESSOR_H_
#define PUBLISHPROCESSOR_H_

#include "nalto_threadsingleton.h"
#include "nalto_workitem.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT PublishProcessor {
public:
    // The processor, made on first use; null only when memory is exhausted.
    static NaltoUtil::Processor* instance();
    /* Stops the thread, lets it run the queued items and joins it, then
     * deletes the singleton. Items may ask for the processor until then. */
    static void destroy();

    virtual ~PublishProcessor();

private:
    PublishProcessor();
    PublishProcessor(const PublishProcessor&) = delete;
    PublishProcessor& operator=(const PublishProcessor&) = delete;

    NaltoUtil::Processor m_processor;
    static NaltoUtil::ThreadSingleton<PublishProcessor> s_instance;
};

#endif
