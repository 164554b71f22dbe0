#!/usr/bin/env python3
"""Generate the compiled-in namespace-0 node table of the server address space.

Input:  data/namespace0/model.txt          (the types, their declarations and argument texts; format in its header)
        data/opcua-1.03/NodeIds.csv        (symbolic name,numeric id,node class)
        data/namespace0/extra_nodeids.csv  (1.03 ids that the later NodeIds.csv and node set dropped;
                                            name,id,class,browse name; they stand in for the node set)
        data/opcua-1.03/Opc.Ua.NodeSet2.xml (every NodeId is checked there: NodeClass, BrowseName,
                                             supertype of a type, parent of a declaration)
Output: core/server/qxnamespacezerotable.cpp (s_objectTypes, the records in table order)

Every NodeId comes from NodeIds.csv by the standard's symbolic name: a type by its name,
a declaration by "Type_Name", a method's argument property by "Type_Method_InputArguments"
or "Type_Method_OutputArguments".

Run from anywhere: python3 tools/gen_nodetables.py [--check]
With --check nothing is written; the exit code is 1 when the committed output differs from
what the inputs give. The output is committed; the build does not need Python.
"""
import csv
import os
import sys

import gen_output
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODEL_FILE = os.path.join("data", "namespace0", "model.txt")
NODEIDS_FILE = os.path.join("data", "opcua-1.03", "NodeIds.csv")
EXTRA_FILE = os.path.join("data", "namespace0", "extra_nodeids.csv")
NODESET_FILE = os.path.join("data", "opcua-1.03", "Opc.Ua.NodeSet2.xml")
OUT_SOURCE = os.path.join("core", "server", "qxnamespacezerotable.cpp")

NS = "{http://opcfoundation.org/UA/2011/03/UANodeSet.xsd}"
KIND_VARIABLE, KIND_VARIABLE_TYPE, KIND_OBJECT_TYPE, KIND_OBJECT = 1, 2, 3, 4
KIND_PROPERTY, KIND_METHOD, KIND_ARGUMENT = 5, 7, 8
NODESET_CLASS = {"Object": "UAObject", "Variable": "UAVariable", "Method": "UAMethod",
                 "ObjectType": "UAObjectType", "VariableType": "UAVariableType", "DataType": "UADataType"}
RULE_NAMES = {"Mandatory": "ModellingRule_Mandatory", "Optional": "ModellingRule_Optional",
              "MandatoryShared": "ModellingRule_MandatoryShared", "no rule": None}

# Types whose supertype in 1.03 differs from the later node set: type -> 1.03 supertype.
MOVED_TYPES = {2069: 2052}  # AuditSessionEventType derived from AuditEventType in 1.03


class DataError(Exception):
    pass


def split_top(text, sep):
    """Splits text at sep where no parenthesis is open."""
    parts, depth, start, i = [], 0, 0, 0
    while i < len(text):
        c = text[i]
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        elif depth == 0 and text.startswith(sep, i):
            parts.append(text[start:i])
            i += len(sep)
            start = i
            continue
        i += 1
    parts.append(text[start:])
    return [p.strip() for p in parts]


def name_and_spec(text, where):
    """'Name (spec)rest' -> (Name, spec, rest)."""
    open_at = text.find(" (")
    if open_at < 0:
        raise DataError("%s: no '(' in %r" % (where, text))
    depth = 0
    for i in range(open_at + 1, len(text)):
        if text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
            if depth == 0:
                return text[:open_at], text[open_at + 2:i], text[i + 1:]
    raise DataError("%s: unbalanced parentheses in %r" % (where, text))


def data_type_of(item):
    """'Name*[]' -> (Name, valueRank)."""
    rank = -1
    if item.endswith("[]"):
        rank, item = 1, item[:-2]
    return item.rstrip("*"), rank


class Ids:
    def __init__(self):
        self.by_name = {}
        with open(os.path.join(ROOT, NODEIDS_FILE), newline="", encoding="utf-8") as f:
            for row in csv.reader(f):
                if len(row) >= 3 and row[0].strip() and not row[0].startswith("#"):
                    self.by_name[row[0].strip()] = (int(row[1]), row[2].strip())
        self.extra = {}
        with open(os.path.join(ROOT, EXTRA_FILE), newline="", encoding="utf-8") as f:
            for row in csv.reader(f):
                if len(row) >= 4 and row[0].strip() and not row[0].startswith("#"):
                    if row[0].strip() in self.by_name:
                        raise DataError("%s: %s is in %s already" % (EXTRA_FILE, row[0], NODEIDS_FILE))
                    self.by_name[row[0].strip()] = (int(row[1]), row[2].strip())
                    self.extra[int(row[1])] = (row[2].strip(), row[3].strip())

    def get(self, name, node_class, where):
        if name not in self.by_name:
            raise DataError("%s: %s is not in %s" % (where, name, NODEIDS_FILE))
        number, found = self.by_name[name]
        if found != node_class:
            raise DataError("%s: %s is a %s, not a %s" % (where, name, found, node_class))
        return number


class NodeSet:
    def __init__(self, extra):
        self.nodes = {}
        self.extra = extra
        for element in ET.parse(os.path.join(ROOT, NODESET_FILE)).getroot():
            node_id = element.get("NodeId")
            if node_id is None or not node_id.startswith("i="):
                continue
            supertype = None
            for ref in element.iter(NS + "Reference"):
                if ref.get("ReferenceType") == "HasSubtype" and ref.get("IsForward") == "false":
                    supertype = int(ref.text.strip()[2:])
            parent = element.get("ParentNodeId")
            self.nodes[int(node_id[2:])] = (element.tag[len(NS):], element.get("BrowseName"), supertype,
                                            int(parent[2:]) if parent and parent.startswith("i=") else None)

    def check(self, number, node_class, browse_name, where, supertype=None, parent=None):
        if number in self.extra:
            if self.extra[number] != (node_class, browse_name):
                raise DataError("%s: i=%d is %s %r in %s" % ((where, number) + self.extra[number] + (EXTRA_FILE,)))
            return
        if number not in self.nodes:
            raise DataError("%s: i=%d is not in %s" % (where, number, NODESET_FILE))
        tag, name, super_found, parent_found = self.nodes[number]
        if tag != NODESET_CLASS[node_class] or name != browse_name:
            raise DataError("%s: i=%d is %s %r in the node set, not %s %r"
                            % (where, number, tag, name, NODESET_CLASS[node_class], browse_name))
        if supertype is not None and super_found != supertype and MOVED_TYPES.get(number) != supertype:
            raise DataError("%s: i=%d has the supertype %s in the node set, not i=%d"
                            % (where, number, super_found, supertype))
        if parent is not None and parent_found is not None and parent_found != parent:
            raise DataError("%s: i=%d has the parent i=%d in the node set, not i=%d"
                            % (where, number, parent_found, parent))


def c_text(text):
    if text is None:
        return "nullptr"
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def generate():
    ids = Ids()
    nodeset = NodeSet(ids.extra)
    with open(os.path.join(ROOT, MODEL_FILE), encoding="utf-8") as f:
        lines = [(n, l.rstrip("\n")) for n, l in enumerate(f, 1)]
    descriptions = {}
    for n, line in lines:
        if line.startswith("arg "):
            head, text = line[4:].split(": ", 1)
            method, argument = head.split(" ")
            descriptions[(method, argument)] = text
    used = set()

    def rule_id(name, where):
        if name not in RULE_NAMES:
            raise DataError("%s: unknown modelling rule %r" % (where, name))
        return 0 if RULE_NAMES[name] is None else ids.get(RULE_NAMES[name], "Object", where)

    def data_type_id(name, where):
        return ids.get(name, "DataType", where)

    records = []
    for n, line in lines:
        if not line.startswith("- "):
            continue
        where = "%s:%d" % (MODEL_FILE, n)
        text = line[2:]
        if not text.endswith("."):
            raise DataError("%s: a type line ends with '.'" % where)
        type_name, spec, rest = name_and_spec(text[:-1], where)
        items = split_top(spec, ", ")
        is_variable_type = len(items) > 1 and items[1] == "variable type"
        node_class = "VariableType" if is_variable_type else "ObjectType"
        type_id = ids.get(type_name, node_class, where)
        super_id = type_id if items[0] == "none" else ids.get(items[0], node_class, where)
        nodeset.check(type_id, node_class, type_name, where, supertype=None if items[0] == "none" else super_id)
        abstract = "abstract" in items
        if is_variable_type:
            data_type, _ = data_type_of(items[2])
            rank = 1 if "ValueRank 1" in items else -1
            records.append("VariableTypeRecord(%d, %d, %d, %s, %d, %s)"
                           % (type_id, super_id, data_type_id(data_type, where), c_text(type_name), rank,
                              "true" if abstract else "false"))
        else:
            records.append("ObjectTypeRecord(%d, %d, %s, %s)"
                           % (type_id, super_id, c_text(type_name), "true" if abstract else "false"))
        if not rest:
            continue
        if not rest.startswith(": "):
            raise DataError("%s: unexpected %r" % (where, rest))
        for declaration in split_top(rest[2:], ", "):
            name, dspec, tail = name_and_spec(declaration, where)
            if tail:
                raise DataError("%s: unexpected %r after %s" % (where, tail, name))
            head, _, arguments = dspec.partition(": ")
            ditems = split_top(head, ", ")
            kind_word = ditems[0]
            rule = "Mandatory"
            for extra in ditems[1:]:
                if extra in RULE_NAMES:
                    rule = extra
            extras = [x for x in ditems[1:] if x not in RULE_NAMES]
            symbol = "%s_%s" % (type_name, name)
            if kind_word == "method":
                method_id = ids.get(symbol, "Method", where)
                nodeset.check(method_id, "Method", name, where, parent=type_id)
                records.append("MethodRecord(%d, %s, %d)" % (method_id, c_text(name), rule_id(rule, where)))
                # The argument properties have the rule Mandatory unless the method has none.
                argument_rule = rule_id("no rule" if rule == "no rule" else "Mandatory", where)
                for section in split_top(arguments, "; ") if arguments else []:
                    direction, _, list_text = section.partition(" ")
                    if direction not in ("in", "out"):
                        raise DataError("%s: argument direction %r" % (where, direction))
                    suffix = "InputArguments" if direction == "in" else "OutputArguments"
                    property_id = ids.get("%s_%s" % (symbol, suffix), "Variable", where)
                    nodeset.check(property_id, "Variable", suffix, where, parent=method_id)
                    for argument in split_top(list_text, ", "):
                        argument_name, data_type = argument.split(" ")
                        data_type, rank = data_type_of(data_type)
                        key = ("%s.%s" % (type_name, name), argument_name)
                        used.add(key)
                        records.append("MethodArgumentRecord(%d, %d, %s, %s, %d, %d, %s)"
                                       % (property_id, data_type_id(data_type, where), c_text(argument_name),
                                          c_text(descriptions.get(key)), rank, argument_rule,
                                          "true" if direction == "in" else "false"))
            elif kind_word.startswith("object of "):
                object_id = ids.get(symbol, "Object", where)
                nodeset.check(object_id, "Object", name, where, parent=type_id)
                type_definition = ids.get(kind_word[len("object of "):], "ObjectType", where)
                records.append("ObjectRecord(%d, %d, %d, %s)"
                               % (object_id, type_definition, rule_id(rule, where), c_text(name)))
            else:
                variable_id = ids.get(symbol, "Variable", where)
                nodeset.check(variable_id, "Variable", name, where, parent=type_id)
                if kind_word == "variable" or kind_word.startswith("variable of "):
                    variable_type = ids.get(kind_word[len("variable of "):] if kind_word != "variable"
                                            else "BaseDataVariableType", "VariableType", where)
                    if not extras:
                        raise DataError("%s: %s has no DataType" % (where, name))
                    data_type, rank = data_type_of(extras[0])
                    records.append("VariableRecord(%d, %d, %d, %s, %d, %d)"
                                   % (variable_id, data_type_id(data_type, where), variable_type, c_text(name),
                                      rank, rule_id(rule, where)))
                else:
                    data_type, rank = data_type_of(kind_word)
                    records.append("PropertyRecord(%d, %d, %s, %d, %d)"
                                   % (variable_id, data_type_id(data_type, where), c_text(name), rank,
                                      rule_id(rule, where)))
    unused = sorted(set(descriptions) - used)
    if unused:
        raise DataError("%s: descriptions of unknown arguments: %s" % (MODEL_FILE, unused))
    out = ["/* Generated by tools/gen_nodetables.py from data/namespace0/model.txt and the OPC UA 1.03",
           " * NodeIds; do not edit. The standard namespace-0 types and their instance declarations in",
           " * the order the walk builds them. */",
           '#include "core/server/qxnamespacezerotable.h"',
           "",
           "namespace QxNamespaceZero {",
           "",
           "const NodeTableRecord s_objectTypes[] = {"]
    out += ["    %s," % r for r in records]
    out += ["};",
            "",
            "const size_t s_objectTypeCount = sizeof(s_objectTypes) / sizeof(s_objectTypes[0]);",
            "",
            "}  // namespace QxNamespaceZero",
            ""]
    return {OUT_SOURCE: "\n".join(out)}


def main(argv):
    return gen_output.run("gen_nodetables", ROOT, generate, argv, (DataError, OSError, ET.ParseError, ValueError))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
