/* How much a count read from a peer may claim before anything is allocated
 * for it: shared by the typed value codec and the structured field codec. */
#ifndef DECODERBOUNDS_H_
#define DECODERBOUNDS_H_

#include "opcua_decoder.h"

/* What a count read now may claim: the bytes the memory stream still holds
 * and the maximum message size leaves, less what arrays being read around
 * this field still need; and the maximum array length (0: none). A decoder
 * that is not the binary one gives no bound but its own. */
unsigned long long QxDecoderBytesLeft(OpcUa_Decoder* decoder, unsigned int& maxArrayLength);

#endif
