/* The processor of the server subscriptions' publishing work, thread
 * "Qx:Publish Thread". The application core sets its queue limit, names,
 * starts, stops, joins and destroys it. */
#ifndef PUBLISHPROCESSOR_H_
#define PUBLISHPROCESSOR_H_

#include "nalto_workitem.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT PublishProcessor {
public:
    // The processor, made on first use; null only when memory is exhausted.
    static NaltoUtil::Processor* instance();
    // Deletes it; the owner has stopped and joined it before.
    static void destroy();

    virtual ~PublishProcessor();

private:
    PublishProcessor();
    PublishProcessor(const PublishProcessor&) = delete;
    PublishProcessor& operator=(const PublishProcessor&) = delete;

    NaltoUtil::Processor m_processor;
    static PublishProcessor* m_pInstance;
};

#endif
