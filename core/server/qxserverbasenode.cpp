#include "qxserverbasenode.h"

TypesDependencyMap* g_TypesDependencyMap = nullptr;

NaltoUtil::Sync* QxServerBaseNode::m_typeDependencyMapSync = nullptr;
