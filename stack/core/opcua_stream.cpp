/*
 * Routes each stream operation to the function the implementation stored in the stream record. The
 * functions share no state; a pointer to member names the slot, and the dispatch helper checks the
 * record before it reads that slot.
 */
#include "opcua_stream.h"

#include "opcua_record_dispatch.h"

OpcUa_StatusCode OpcUa_Stream_Read(OpcUa_Stream* pStream, OpcUa_Byte* pDestination, OpcUa_UInt32* puCount)
{
    // The count pointer is passed on unchecked, so a null one is the implementation's to handle.
    return OpcUaRecordDispatch::call(pStream, &OpcUa_Stream::Read, pDestination, puCount);
}

OpcUa_StatusCode OpcUa_Stream_Write(OpcUa_Stream* pStream, OpcUa_Byte* pSource, OpcUa_UInt32 uCount)
{
    return OpcUaRecordDispatch::call(pStream, &OpcUa_Stream::Write, pSource, uCount);
}

OpcUa_StatusCode OpcUa_Stream_Flush(OpcUa_Stream* pStream, OpcUa_Boolean bLastCall)
{
    return OpcUaRecordDispatch::call(pStream, &OpcUa_Stream::Flush, bLastCall);
}

OpcUa_StatusCode OpcUa_Stream_Close(OpcUa_Stream* pStream)
{
    return OpcUaRecordDispatch::call(pStream, &OpcUa_Stream::Close);
}

OpcUa_StatusCode OpcUa_Stream_GetChunkLength(OpcUa_Stream* pStream, OpcUa_UInt32* puLength)
{
    // Checked before the dispatch, so the implementation's function is never entered with a null
    // out pointer; the two buffer functions below guard their argument in the same way.
    if (puLength == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return OpcUaRecordDispatch::call(pStream, &OpcUa_Stream::GetChunkLength, puLength);
}

OpcUa_StatusCode OpcUa_Stream_AttachBuffer(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer)
{
    if (pBuffer == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return OpcUaRecordDispatch::call(pStream, &OpcUa_Stream::AttachBuffer, pBuffer);
}

OpcUa_StatusCode OpcUa_Stream_DetachBuffer(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer)
{
    if (pBuffer == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return OpcUaRecordDispatch::call(pStream, &OpcUa_Stream::DetachBuffer, pBuffer);
}

OpcUa_StatusCode OpcUa_Stream_GetPosition(OpcUa_Stream* pStream, OpcUa_UInt32* puPosition)
{
    return OpcUaRecordDispatch::call(pStream, &OpcUa_Stream::GetPosition, puPosition);
}

OpcUa_StatusCode OpcUa_Stream_SetPosition(OpcUa_Stream* pStream, OpcUa_UInt32 uPosition)
{
    return OpcUaRecordDispatch::call(pStream, &OpcUa_Stream::SetPosition, uPosition);
}

OpcUa_Void OpcUa_Stream_Delete(OpcUa_Stream** ppStream)
{
    // The caller's own pointer is handed on, not the record, so that the implementation can null
    // it; a second Delete through that pointer then does nothing.
    OpcUaRecordDispatch::destroy(ppStream, &OpcUa_Stream::Delete);
}
