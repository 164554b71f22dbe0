/* The core's NodeId record. Only what the process-wide type dependency map
 * needs is declared here: the record type and its order (by NodeId value). */
#ifndef NODEIDSTRUCT_H_
#define NODEIDSTRUCT_H_

class NodeIdStruct;

struct NodeIdStruct_less {
    bool operator()(const NodeIdStruct* a, const NodeIdStruct* b) const;
};

#endif
