/* One Call call: a transaction with one request per CallMethodRequest, in the
 * order of the call. The application runs each method, sets the request's
 * status, output arguments, input argument results and their diagnostic
 * infos, and completes it; the last completion hands the transaction to
 * serverEndMethodCall. */
#ifndef QXSERVERMETHODCALLTRANSACTION_H_
#define QXSERVERMETHODCALLTRANSACTION_H_

#include <vector>

#include "core/types/nodeidstruct.h"
#include "core/types/servicestructs.h"
#include "core/types/valuestruct.h"
#include "qxserverdatatransaction.h"

class QxServerMethodCallRequest;
struct _OpcUa_CallMethodRequest;

class OSTRIK_EXPORT QxServerMethodCallTransaction : public QxServerDataTransaction {
public:
    QxServerMethodCallTransaction(QxServerSession* session, void* endpointHandle, void* stackContext,
                                  unsigned int requestHandle, const char* auditEntryId,
                                  unsigned int returnDiagnostics, unsigned int timeoutHint);
    explicit QxServerMethodCallTransaction(void* twin);
    ~QxServerMethodCallTransaction() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerMethodCallTransaction; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerMethodCallTransaction;
    }
    tagEnumStatusCode complete_API(tagEnumStatusCode status) override;
    tagEnumStatusCode start() override;
    void onRequestCompleted() override;
    // As the Read transaction's: all requests with a reference each, or 0 and null with the reason.
    virtual tagEnumStatusCode getRequests_API(unsigned int* count, QxServerMethodCallRequest*** requests);

    tagEnumStatusCode complete();
    // Releases every request (no lock).
    void clear() { m_requests.clear(); }

    void reserve(size_t count) { m_requests.reserve(count); }
    void addRequest(QxServerMethodCallRequest* request);
    const std::vector<KwCmnPointer<QxServerMethodCallRequest>>& getRequests() const { return m_requests; }

private:
    std::vector<KwCmnPointer<QxServerMethodCallRequest>> m_requests;
};

class OSTRIK_EXPORT QxServerMethodCallRequest : public QxServerDataRequest {
public:
    // For a public object of the application: empty ids, no arguments, no parent.
    QxServerMethodCallRequest();
    /* Copies the ids and the input arguments of the call. When memory runs
     * out the request holds no input arguments and its status code is
     * BadOutOfMemory, so the client learns that the call was not made. */
    QxServerMethodCallRequest(QxServerMethodCallTransaction* parent, const _OpcUa_CallMethodRequest& call);
    QxServerMethodCallRequest(QxServerMethodCallTransaction* parent, const CallMethodRequestStruct& call);
    ~QxServerMethodCallRequest() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerMethodCallRequest; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerMethodCallRequest; }
    tagEnumStatusCode complete_API() override;
    KwCmnPointer<QxServerDataTransaction> getParentTransaction() override { return m_parent.get(); }

    virtual NodeIdStruct* getObjectIdHandle_API() { return &m_objectId; }
    virtual NodeIdStruct* getMethodIdHandle_API() { return &m_methodId; }
    // The input values as a null-terminated array; null without input arguments.
    virtual ValueStruct** getInputArgumentsHandle_API() { return m_inputArguments; }
    /* Replaces the output arguments by copies of count values. Without
     * memory, or when a value cannot be copied, the request holds none and
     * its status code becomes that failure, which is also answered. */
    virtual tagEnumStatusCode setOutputArguments_API(unsigned int count, const ValueStruct* values);
    /* The same from a list of count pointers, as the flat interface passes
     * them: a null list with a count above 0 is BadInvalidArgument and
     * changes nothing; a null entry is BadInvalidArgument and leaves no
     * output arguments (the request's status code, as for a failed copy). */
    tagEnumStatusCode setOutputArgumentList_API(unsigned int count, const ValueStruct* const* values);
    virtual tagEnumStatusCode getStatusCode_API() const { return m_statusCode; }
    virtual tagEnumStatusCode setStatusCode_API(tagEnumStatusCode status) {
        m_statusCode = status;
        return QxStatus(0);
    }
    // Replaces the input argument results; without memory as setOutputArguments_API.
    virtual tagEnumStatusCode setInputReturns_API(unsigned int count, const tagEnumStatusCode* statuses);
    virtual tagEnumStatusCode setInputArgumentDiagnosticInfos_API(unsigned int count,
                                                                  const DiagnosticInfoStruct* infos);
    /* The same from a list of count pointers: a null list with a count above
     * 0 is BadInvalidArgument and changes nothing; a null entry is
     * BadInvalidArgument and leaves none (the transaction told). */
    tagEnumStatusCode setInputArgumentDiagnosticInfoList_API(unsigned int count,
                                                             const DiagnosticInfoStruct* const* infos);
    virtual void getInputArgumentDiagnosticInfos(unsigned int* count, DiagnosticInfoStruct** infos);
    virtual DiagnosticInfoStruct* getDiagnosticInfoHandle_API() { return &m_diagnosticInfo; }
    virtual DiagnosticInfoStruct* getDiagnosticInfo() { return &m_diagnosticInfo; }
    virtual tagEnumStatusCode setDiagnosticInfo_API(const DiagnosticInfoStruct* info);

    // For the adapter's encoding.
    unsigned int getInputArgumentCount() const { return m_inputArgumentCount; }
    unsigned int getOutputArgumentCount() const { return m_outputArgumentCount; }
    ValueStruct** getOutputArguments() const { return m_outputArguments; }
    unsigned int getInputArgumentResultCount() const { return m_inputArgumentResultCount; }
    const tagEnumStatusCode* getInputArgumentResults() const { return m_inputArgumentResults; }
    /* The request's results as one record without a copy: the record points
     * into the request's arrays (the input argument diagnostic infos only
     * withInfos) and lets them go unfreed when the view ends. For the
     * answer's copy and for the count of what the results hold. */
    class ResultView {
    public:
        ResultView(QxServerMethodCallRequest& request, bool withInfos);
        ~ResultView();
        ResultView(const ResultView&) = delete;
        ResultView& operator=(const ResultView&) = delete;
        const CallMethodResultStruct& record() const { return m_record; }

    private:
        CallMethodResultStruct m_record;
    };

    // Completed by the transaction: the status, not counted; output arguments stay.
    void complete(tagEnumStatusCode status) {
        m_statusCode = status;
        m_state = RequestState_Completed;
    }

private:
    template <class Source>
    void copyInputArguments(unsigned int count, const Source* values);
    static void freeValues(ValueStruct*& storage, ValueStruct**& pointers, unsigned int& count);
    // value(i) gives the i-th source value, null for a missing one.
    template <class Get>
    static tagEnumStatusCode copyValues(unsigned int count, Get value, ValueStruct*& storage, ValueStruct**& pointers);
    template <class Get>
    tagEnumStatusCode replaceOutputArguments(unsigned int count, Get value);
    template <class Get>
    tagEnumStatusCode replaceInputArgumentDiagnosticInfos(unsigned int count, Get info);
    void freeInputArgumentDiagnosticInfos();
    // The heap of the request's results (CallMethodResultHeapBytes), charged on its completion.
    unsigned long long heldResultBytes();
    // Past the call's bound: output arguments, input argument results and their infos go; BadResponseTooLarge.
    void giveUpResults();

    KwCmnPointer<QxServerMethodCallTransaction> m_parent;
    NodeIdStruct m_methodId;
    NodeIdStruct m_objectId;
    ValueStruct** m_inputArguments;
    ValueStruct* m_inputArgumentStorage;
    unsigned int m_inputArgumentCount;
    ValueStruct** m_outputArguments;
    ValueStruct* m_outputArgumentStorage;
    unsigned int m_outputArgumentCount;
    tagEnumStatusCode* m_inputArgumentResults;
    unsigned int m_inputArgumentResultCount;
    tagEnumStatusCode m_statusCode;
    DiagnosticInfoStruct* m_inputArgumentDiagnosticInfos;
    unsigned int m_inputArgumentDiagnosticInfoCount;
    DiagnosticInfoStruct m_diagnosticInfo;
};

#endif
