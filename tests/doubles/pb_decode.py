"""A small decoder of the protobuf binary encoding for the ZORV.BI
messages, with the checks that the collector applies to every body."""

SCHEMA = {
    "ZORV.BI.BootstrapperError": {
        1: ("session_id", "uint64"), 2: ("timestamp", "uint64"), 3: ("step", "string"),
        4: ("error_type", "string"), 5: ("error_message", "string"), 6: ("context", "string"),
        7: ("bootstrapper_version", "int32"), 8: ("bootstrapper_state", "string"),
    },
    "ZORV.BI.BootstrapperSelfPatch": {
        1: ("session_id", "uint64"), 2: ("timestamp", "uint64"), 3: ("mfil_url", "string"),
        4: ("old_version", "int32"), 5: ("new_version", "int32"),
    },
    "ZORV.BI.SessionGenerate": {
        1: ("session_id", "uint64"), 2: ("timestamp", "uint64"), 3: ("uuid", "string"),
    },
    "ZORV.BI.BootstrapperSession": {
        1: ("session_id", "uint64"), 2: ("timestamp", "uint64"), 3: ("step", "string"),
        4: ("uuid", "string"), 5: ("game_uid", "string"), 6: ("game_locale", "string"),
        7: ("bootstrapper_version", "int32"), 8: ("is_igr_mode", "bool"),
    },
    "ZORV.BI.BootstrapperInstallReport": {
        1: ("session_id", "uint64"), 2: ("timestamp", "uint64"), 3: ("step", "string"),
        4: ("retail_agent_version", "int32"), 5: ("beta_agent_version", "int32"),
        6: ("is_bootstapper_setup", "bool"),
    },
}

# Fields the sink can set, and the fields every event of the setup sets
# (the session id only once a session number is known).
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


def read_varint(data, pos):
    value = 0
    for i in range(10):
        if pos >= len(data):
            raise DecodeError("truncated varint")
        b = data[pos]
        pos += 1
        value |= (b & 0x7F) << (7 * i)
        if not b & 0x80:
            if value >= 1 << 64:
                raise DecodeError("varint above 64 bits")
            return value, pos
    raise DecodeError("varint longer than 10 bytes")


def decode(type_name, data):
    """Returns {field name: value}; raises DecodeError."""
    schema = SCHEMA.get(type_name)
    if schema is None:
        raise DecodeError("unknown message type " + repr(type_name))
    fields = {}
    last = 0
    pos = 0
    while pos < len(data):
        key, pos = read_varint(data, pos)
        number, wire = key >> 3, key & 7
        if number not in schema:
            raise DecodeError("unknown field %d" % number)
        if number <= last:
            raise DecodeError("field %d out of order or repeated" % number)
        last = number
        name, kind = schema[number]
        if kind == "string":
            if wire != 2:
                raise DecodeError("field %d: wire type %d" % (number, wire))
            length, pos = read_varint(data, pos)
            if pos + length > len(data):
                raise DecodeError("field %d: length beyond the body" % number)
            try:
                fields[name] = data[pos:pos + length].decode("utf-8")
            except UnicodeDecodeError:
                raise DecodeError("field %d: not UTF-8" % number)
            pos += length
        else:
            if wire != 0:
                raise DecodeError("field %d: wire type %d" % (number, wire))
            value, pos = read_varint(data, pos)
            if kind == "bool":
                if value not in (0, 1):
                    raise DecodeError("field %d: bool %d" % (number, value))
                value = bool(value)
            elif kind == "int32":
                if value >= 1 << 63:
                    value -= 1 << 64
                if not -(1 << 31) <= value < (1 << 31):
                    raise DecodeError("field %d: int32 out of range" % number)
            fields[name] = value
    return fields


def presence_errors(type_name, fields):
    numbers = {n for n, (name, _) in SCHEMA[type_name].items() if name in fields}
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
    assert decode("ZORV.BI.BootstrapperInstallReport", bytes.fromhex("28ffffffffffffffffff01")) == {
        "beta_agent_version": -1}
    for bad in ("0801" "0801", "1001" "0801", "4801"):
        try:
            decode("ZORV.BI.BootstrapperError", bytes.fromhex(bad))
        except DecodeError:
            continue
        raise AssertionError("accepted " + bad)
    return 0


if __name__ == "__main__":
    raise SystemExit(self_test())
