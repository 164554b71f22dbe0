"""The history read family: the requests and transactions of HistoryRead, raw,
processed and event kinds, from data/capi/historyread.tsv (format in
tools/capi_kinds.py). Outputs: the C header and export list (as every family),
capi/QxServerHistoryReadApi.h and capi/QxServerHistoryReadApi.gen.cpp."""
import os

from capi_kinds import read_kind_table, render_cpp_code, render_cpp_header

FAMILY = "historyread"
SOURCE = "data/capi/historyread.tsv"
HEADER = os.path.join("capi", "QxServerHistoryReadApi.h")
CODE = os.path.join("capi", "QxServerHistoryReadApi.gen.cpp")

KINDS = (("raw", "Raw"), ("processed", "Processed"), ("event", "Event"))
GROUPS = {
    side.lower(): (side.lower(), {kind: ("QxSHistoryRead%s%s" % (name, side), "HistoryRead%s%s" % (name, side),
                                         "QxServerHistoryRead%s%s" % (name, side)) for kind, name in KINDS})
    for side in ("Request", "Transaction")
}


def read(path):
    return read_kind_table(path, GROUPS)


def render_header(rows):
    return render_cpp_header(rows, SOURCE, "QX_SERVER_HISTORY_READ_API_H_", [
        "The requests and transactions of HistoryRead over the core's objects (the",
        "C header ostrikua/historyread.h declares the same functions over the C",
        "records of the same layout). Handles are the addresses of the objects'",
        "ApiObject parts; nodes and continuation points handed out carry one core",
        "reference for the caller. Records filled are deep copies the caller clears."])


def render_code(rows):
    return render_cpp_code(rows, SOURCE, HEADER, ["core/server/qxserverhistoryreadtransaction.h",
                                                  "core/server/qxservervariable.h"])


ENTRY = (read, [(HEADER, render_header), (CODE, render_code)])
