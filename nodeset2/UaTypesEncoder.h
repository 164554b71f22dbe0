/* The value writer of the NodeSet2 export and its content writers: the
 * class is declared by the generated header (its writers come from
 * data/nodeset2/writers.txt); the value writer itself lives in
 * UaTypesEncoder.cpp. */
#ifndef NODESET2_UATYPESENCODER_H_
#define NODESET2_UATYPESENCODER_H_

#include "nodeset2/UaTypesEncoderGenerated.h"

#endif
