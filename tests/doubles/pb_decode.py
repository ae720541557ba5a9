"""Decodes the ZORV.BI messages that the collector receives with the protobuf
runtime and the modules that the build generates from Protocol/*.proto, and
applies the checks that the collector makes of every body.

The generated modules are looked up in the folder that VOIDMARCH_PROTOCOL_PY
names (the build's Protocol/python).
"""

import glob
import importlib
import os
import sys

from google.protobuf import message as pb_message

# Fields the sink can set, and the fields every event of the setup sets
# (the session id only once a session number is known), by field number.
ALLOWED = {
    "ZORV.BI.BootstrapperError": {1, 3, 4, 5, 6, 7, 8},
    "ZORV.BI.BootstrapperSelfPatch": {1, 2, 3, 4, 5},
    "ZORV.BI.SessionGenerate": {1, 2, 3},
    "ZORV.BI.BootstrapperSession": {1, 2, 3, 4, 5, 6, 7, 8},
    "ZORV.BI.BootstrapperInstallReport": {1, 2, 3, 4, 5, 6},
}
REQUIRED = {
    "ZORV.BI.BootstrapperError": {3, 4, 5, 6, 7, 8},
    "ZORV.BI.BootstrapperSelfPatch": set(),
    "ZORV.BI.SessionGenerate": {2, 3},
    "ZORV.BI.BootstrapperSession": {2, 3, 4, 5, 6, 7, 8},
    "ZORV.BI.BootstrapperInstallReport": {2, 3, 6},
}


class DecodeError(Exception):
    pass


def load_messages(folder=None):
    """{full type name: message class} of every generated module in `folder`."""
    folder = folder or os.environ.get("VOIDMARCH_PROTOCOL_PY", "")
    modules = sorted(glob.glob(os.path.join(folder, "*_pb2.py"))) if folder else []
    if not modules:
        raise RuntimeError("no generated protobuf modules in %r (VOIDMARCH_PROTOCOL_PY)" % folder)
    if folder not in sys.path:
        sys.path.insert(0, folder)
    classes = {}
    for path in modules:
        module = importlib.import_module(os.path.basename(path)[:-3])
        for name, descriptor in module.DESCRIPTOR.message_types_by_name.items():
            classes[descriptor.full_name] = getattr(module, name)
    return classes


_classes = None


def message_class(type_name):
    global _classes
    if _classes is None:
        _classes = load_messages()
    return _classes.get(type_name)


def decode(type_name, data):
    """Returns {field name: value} of the fields present; raises DecodeError.

    The body must be the canonical encoding of what it holds, the way the
    program's protobuf library writes it: known fields only, each once, in
    field order, with in-range values and valid UTF-8."""
    cls = message_class(type_name)
    if cls is None:
        raise DecodeError("unknown message type " + repr(type_name))
    msg = cls()
    try:
        msg.ParseFromString(data)
        present = msg.ListFields()
    except (pb_message.DecodeError, UnicodeDecodeError, ValueError) as e:
        raise DecodeError(str(e) or type(e).__name__)
    fields = {}
    for field, value in present:
        # proto2 strings that are not UTF-8 come back as bytes.
        if field.type == field.TYPE_STRING and not isinstance(value, str):
            raise DecodeError("field %d: not UTF-8" % field.number)
        fields[field.name] = value
    unknown = msg.UnknownFields()
    if len(unknown):
        raise DecodeError("unknown field %d" % unknown[0].field_number)
    if msg.SerializeToString() != data:
        raise DecodeError("not the canonical encoding (fields out of order or repeated, "
                          "or values out of range)")
    return fields


def presence_errors(type_name, fields):
    by_name = message_class(type_name).DESCRIPTOR.fields_by_name
    numbers = {by_name[name].number for name in fields}
    errors = []
    for n in sorted(numbers - ALLOWED[type_name]):
        errors.append("field %d not expected" % n)
    for n in sorted(REQUIRED[type_name] - numbers):
        errors.append("field %d missing" % n)
    return errors


def self_test():
    golden = bytes.fromhex(
        "08b96010808" "0f9c0c1c48203" "1a0e6c61756e636865722d7374617274" "220155"
        "2a0467616d65" "3204656e5553" "38fa15" "4000")
    got = decode("ZORV.BI.BootstrapperSession", golden)
    assert got["session_id"] == 12345 and got["timestamp"] == 1700000000000000, got
    assert got["step"] == "launcher-start" and got["is_igr_mode"] is False, got
    assert presence_errors("ZORV.BI.BootstrapperSession", got) == [], got
    assert decode("ZORV.BI.BootstrapperInstallReport", bytes.fromhex("28ffffffffffffffffff01")) == {
        "beta_agent_version": -1}
    assert presence_errors("ZORV.BI.BootstrapperInstallReport", {"beta_agent_version": -1}) == [
        "field 2 missing", "field 3 missing", "field 6 missing"]
    assert presence_errors("ZORV.BI.BootstrapperError", {"timestamp": 1, "step": "s"})[0] == \
        "field 2 not expected"
    bad = {
        "0801" "0801": "repeated",
        "1001" "0801": "out of order",
        "4801": "unknown field",
        "4201ff": "string not UTF-8",
        "4001": "string sent as a number",
        "3880808080" "10": "int32 above its range",
        "0a0101": "wrong wire type",
        "1a05616263": "length beyond the body",
        "08ff": "truncated varint",
    }
    for body, why in bad.items():
        try:
            decode("ZORV.BI.BootstrapperError", bytes.fromhex(body))
        except DecodeError:
            continue
        raise AssertionError("accepted %s (%s)" % (body, why))
    try:
        decode("ZORV.BI.NoSuchMessage", b"")
    except DecodeError:
        pass
    else:
        raise AssertionError("accepted an unknown type")
    return 0


if __name__ == "__main__":
    raise SystemExit(self_test())
