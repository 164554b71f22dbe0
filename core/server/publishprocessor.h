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
    using Ref = NaltoUtil::ThreadSingleton<PublishProcessor>::Ref;

    /* For the application's life cycle (and tests): the processor, made on
     * first use; null when memory is exhausted or while it is destroyed. */
    static NaltoUtil::Processor* instance();
    /* For every other user: the publish processor held until the Ref goes,
     * or an empty Ref when there is none; none is made here. */
    static Ref acquire();
    // The life cycle's acquire: makes the processor first when there is none.
    static Ref acquireOrCreate();
    /* Stops the thread, lets it run the queued items and joins it, waits for
     * the users that hold it, then deletes the singleton. Items may ask for
     * the processor until then. */
    static void destroy();

    NaltoUtil::Processor& processor() { return m_processor; }

    virtual ~PublishProcessor();

private:
    PublishProcessor();
    PublishProcessor(const PublishProcessor&) = delete;
    PublishProcessor& operator=(const PublishProcessor&) = delete;

    NaltoUtil::Processor m_processor;
    static NaltoUtil::ThreadSingleton<PublishProcessor> s_instance;
};

#endif
