#!/bin/sh
# object_server tells why an --import failed: before its one line of failure
# (exit code 1) it prints the import's error as FILE:LINE: error: ELEMENT:
# REASON (STATUS); a file with an unreadable value imports and the warning
# names the variable (by the server's NodeId: the file's namespace 1 is the
# server's 3) and its line; a directory given for a file is named as one.
#
#   import_report_test.sh OBJECT_SERVER DATA_DIR
set -u
server=$1
data=$2
. "$(dirname "$0")/script_support.sh"

"$server" --pki "$work/pki" --port 0 --import "$data/subtype_cycle.xml" >"$work/out" 2>"$work/err"
code=$?
[ $code -eq 1 ] || fail "a failed import ends with exit code $code, not 1"
grep -qF "$data/subtype_cycle.xml:10: error: UAObjectType ns=3;i=3: The reference could not be created because it violates constraints imposed by the data model" "$work/err" ||
    fail "the failed import's file, line, element and reason are not on standard error"
grep -qF "importing $data/subtype_cycle.xml failed with status 1 (Bad)" "$work/err" || fail "no line of failure"

"$server" --pki "$work/pki" --port 0 --seconds 0.1 --import "$data/value_misfits.xml" >"$work/out" 2>"$work/err"
code=$?
[ $code -eq 0 ] || fail "an import with warnings ends with exit code $code, not 0"
grep -qF "$data/value_misfits.xml:4: warning: WARNING failed to parse the value, set to NULL. UAVariable ns=3;i=1: its Int32 value cannot be read" "$work/err" ||
    fail "the unreadable value's warning is not on standard error"
grep -qF "$data/value_misfits.xml:16: warning: UAVariable ns=3;i=5: The value (String) does not fit the DataType i=6" "$work/err" ||
    fail "the misfit value's warning, with its element and NodeId, is not on standard error"

"$server" --pki "$work/pki" --port 0 --import "$data" >"$work/out" 2>"$work/err"
code=$?
[ $code -eq 1 ] || fail "an import of a directory ends with exit code $code, not 1"
grep -qF "is a directory, not a NodeSet2 file. (BadFileOpenError)" "$work/err" ||
    fail "the directory given to --import is not named as one"

[ $failed -eq 0 ] || { echo "standard error was:"; cat "$work/err"; }
exit $failed
