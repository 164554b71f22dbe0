/* An endpoint's sessions by number, as every request of a session looks its
 * session up: without a lock (see nalto_publishedtable.h). The endpoint keeps
 * its sessions in a map under its lock (m_sync) and publishes a copy here
 * after each change, under that lock; it lets the reference of a removed
 * session go only after that publish returned. Creating and closing a
 * session copies the table (16 bytes a session): sessions are made and
 * closed far less often than they are used. */
#ifndef QXSESSIONTABLE_H_
#define QXSESSIONTABLE_H_

#include "nalto_publishedtable.h"

class QxServerSession;

using QxSessionTable = NaltoUtil::PublishedTable<unsigned int, QxServerSession>;

#endif
