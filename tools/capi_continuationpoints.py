"""The continuation point family: what every continuation point offers, the
history read points of the raw, processed and event kinds, and the browse
points, from data/capi/continuationpoints.tsv (format in tools/capi_kinds.py).
Outputs: the C header and export list (as every family),
capi/QxServerContinuationPointApi.h and capi/QxServerContinuationPointApi.gen.cpp."""
import os

from capi_kinds import read_kind_table, render_cpp_code, render_cpp_header

FAMILY = "continuationpoints"
SOURCE = "data/capi/continuationpoints.tsv"
HEADER = os.path.join("capi", "QxServerContinuationPointApi.h")
CODE = os.path.join("capi", "QxServerContinuationPointApi.gen.cpp")

GROUPS = {
    "common": ("point", {"any": ("QxSServerContinuationPoint", "ServerContinuationPoint",
                                 "QxServerContinuationPoint")}),
    "history": ("point", {kind: ("QxSServerHistoryRead%sContinuationPoint" % name,
                                 "ServerHistoryRead%sContinuationPoint" % name,
                                 "QxServerHistoryRead%sContinuationPoint" % name)
                          for kind, name in (("raw", "Raw"), ("processed", "Processed"), ("event", "Event"))}),
    "browse": ("point", {"browse": ("QxSServerBrowseContinuationPoint", "ServerBrowseContinuationPoint",
                                    "QxServerBrowseContinuationPoint")}),
}


def read(path):
    return read_kind_table(path, GROUPS)


def render_header(rows):
    return render_cpp_header(rows, SOURCE, "QX_SERVER_CONTINUATION_POINT_API_H_", [
        "The continuation points over the core's objects (the C header",
        "ostrikua/continuationpoints.h declares the same functions over the C",
        "records of the same layout): kind, context in its three forms, and the",
        "details of the call that made the point. The handle is the address of",
        "the point's ApiObject part; the class behind it is not checked."])


def render_code(rows):
    return render_cpp_code(rows, SOURCE, HEADER, ["core/server/qxserverbasenode.h",
                                                  "core/server/qxservercontinuationpoint.h",
                                                  "core/server/qxserverhistoryreadtransaction.h"])


ENTRY = (read, [(HEADER, render_header), (CODE, render_code)])
