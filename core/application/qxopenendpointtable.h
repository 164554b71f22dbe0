/* The open endpoints by stack handle, as every service looks its endpoint up:
 * without a lock (see nalto_publishedtable.h). The application keeps the
 * endpoints in a map under its own lock and publishes a copy here after each
 * change (an endpoint opened or closed, which is rare). */
#ifndef QXOPENENDPOINTTABLE_H_
#define QXOPENENDPOINTTABLE_H_

#include "nalto_publishedtable.h"

class QxServerEndpoint;

using QxOpenEndpointTable = NaltoUtil::PublishedTable<void*, QxServerEndpoint>;

#endif
