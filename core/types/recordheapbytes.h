/* Estimates of the heap memory records hold beyond their own size: texts
 * and byte strings by their lengths, arrays by their elements' sizes, the
 * records of filter operands, nested values (ValueHeapBytes), and a fixed
 * share for every block allocated apart (what the allocator keeps beside
 * it), so that a record made of many small blocks does not look cheaper
 * than it is. For budgets of held memory, not exact figures; each walks
 * every element. */
#ifndef RECORDHEAPBYTES_H_
#define RECORDHEAPBYTES_H_

#include "diagnosticinfostruct.h"
#include "filterstructs.h"
#include "historystructs.h"
#include "nodeidstruct.h"
#include "numericrangestruct.h"
#include "ostrik_export.h"
#include "qualifiednamestruct.h"
#include "relativepathstruct.h"
#include "servicestructs.h"

// The share counted for each block allocated apart.
constexpr unsigned long long cHeapBlockBytes = 16;

OSTRIK_EXPORT unsigned long long NodeIdHeapBytes(const NodeIdStruct& id);
OSTRIK_EXPORT unsigned long long QualifiedNameHeapBytes(const QualifiedNameStruct& name);
OSTRIK_EXPORT unsigned long long RelativePathHeapBytes(const RelativePathStruct& path);
OSTRIK_EXPORT unsigned long long NumericRangeHeapBytes(const NumericRangeStruct& range);
OSTRIK_EXPORT unsigned long long SimpleAttributeOperandHeapBytes(const SimpleAttributeOperandStruct& operand);
// The operand's record (its size and share) and what it holds.
OSTRIK_EXPORT unsigned long long FilterOperandHeapBytes(const FilterOperandStruct& operand);
OSTRIK_EXPORT unsigned long long ContentFilterHeapBytes(const ContentFilterStruct& filter);
OSTRIK_EXPORT unsigned long long EventFilterHeapBytes(const EventFilterStruct& filter);
OSTRIK_EXPORT unsigned long long ReadEventDetailsHeapBytes(const ReadEventDetailsStruct& details);
OSTRIK_EXPORT unsigned long long ReadProcessedDetailsHeapBytes(const ReadProcessedDetailsStruct& details);
// A node's Browse result: its continuation point and its references with their ids and names.
OSTRIK_EXPORT unsigned long long BrowseResultHeapBytes(const BrowseResultStruct& result);
/* What its references' display names hold in the localized text manager,
 * counted apart: a server's results share the texts of its own nodes, while
 * the texts of a result decoded from a peer were stored for it alone. */
OSTRIK_EXPORT unsigned long long BrowseResultTextBytes(const BrowseResultStruct& result);
// A diagnostic info's additional info and its chain of inner ones (walked in a loop).
OSTRIK_EXPORT unsigned long long DiagnosticInfoHeapBytes(const DiagnosticInfoStruct& info);
/* A node's HistoryRead result: its continuation point and the values or
 * events of its history data with what they hold. The empty history data
 * record every result carries from its start is not counted: it costs the
 * same for every node, which the operation count bounds, and a node
 * without history would otherwise look as costly as one with a page. */
OSTRIK_EXPORT unsigned long long HistoryReadResultHeapBytes(const HistoryReadResultStruct& result);
// A method's Call result: its input argument results, output arguments and input argument diagnostic infos.
OSTRIK_EXPORT unsigned long long CallMethodResultHeapBytes(const CallMethodResultStruct& result);

#endif
