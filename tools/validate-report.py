#!/usr/bin/env python3
"""Checks a report of fenwyrd-cli --report against report.schema.json, with nothing but the
standard library. It knows the parts of JSON Schema that the schema uses and refuses a schema
that uses any other, so that nothing is passed unchecked.

    tools/validate-report.py REPORT [SCHEMA]

Exit code 0 when the report is valid, 1 when it is not (each fault on a line of its own),
2 when a file cannot be read or the schema uses something this check does not know.
"""

import json
import re
import sys
from pathlib import Path

KNOWN = {
    "$schema", "$id", "$defs", "title", "description", "$ref", "type", "const", "enum",
    "pattern", "minimum", "maximum", "minLength", "minItems", "properties", "required",
    "additionalProperties", "items", "if", "then", "else", "not",
}

TYPES = {
    "object": lambda v: isinstance(v, dict),
    "array": lambda v: isinstance(v, list),
    "string": lambda v: isinstance(v, str),
    "boolean": lambda v: isinstance(v, bool),
    "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
    "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
    "null": lambda v: v is None,
}


class UnknownKeyword(Exception):
    pass


def same(a, b):
    # JSON's equality: true is not 1.
    return type(a) is type(b) and a == b if isinstance(a, bool) or isinstance(b, bool) else a == b


def resolve(root, reference):
    if not reference.startswith("#/"):
        raise UnknownKeyword("$ref outside the schema: " + reference)
    node = root
    for part in reference[2:].split("/"):
        node = node[part.replace("~1", "/").replace("~0", "~")]
    return node


def errors(value, schema, root, where):
    unknown = set(schema) - KNOWN
    if unknown:
        raise UnknownKeyword(", ".join(sorted(unknown)))
    if "$ref" in schema:
        yield from errors(value, resolve(root, schema["$ref"]), root, where)
    if "type" in schema:
        types = schema["type"] if isinstance(schema["type"], list) else [schema["type"]]
        if not any(TYPES[t](value) for t in types):
            yield f"{where}: {json.dumps(value, ensure_ascii=False)[:80]} is not of type {schema['type']}"
            return
    if "const" in schema and not same(value, schema["const"]):
        yield f"{where}: must be {json.dumps(schema['const'])}"
    if "enum" in schema and not any(same(value, option) for option in schema["enum"]):
        yield f"{where}: {json.dumps(value, ensure_ascii=False)} is not one of {schema['enum']}"
    if isinstance(value, str):
        if "pattern" in schema and not re.search(schema["pattern"], value):
            yield f"{where}: {json.dumps(value, ensure_ascii=False)} does not match {schema['pattern']}"
        if "minLength" in schema and len(value) < schema["minLength"]:
            yield f"{where}: shorter than {schema['minLength']}"
    if TYPES["number"](value) and "minimum" in schema and value < schema["minimum"]:
        yield f"{where}: {value} is less than {schema['minimum']}"
    if TYPES["number"](value) and "maximum" in schema and value > schema["maximum"]:
        yield f"{where}: {value} is more than {schema['maximum']}"
    if isinstance(value, list):
        if "minItems" in schema and len(value) < schema["minItems"]:
            yield f"{where}: fewer than {schema['minItems']} items"
        if "items" in schema:
            for index, item in enumerate(value):
                yield from errors(item, schema["items"], root, f"{where}[{index}]")
    if isinstance(value, dict):
        properties = schema.get("properties", {})
        for name in schema.get("required", []):
            if name not in value:
                yield f"{where}: {name} is missing"
        for name, member in value.items():
            if name in properties:
                yield from errors(member, properties[name], root, f"{where}.{name}")
            elif schema.get("additionalProperties", True) is False:
                yield f"{where}: {name} is not allowed"
            elif isinstance(schema.get("additionalProperties"), dict):
                yield from errors(member, schema["additionalProperties"], root, f"{where}.{name}")
    if "not" in schema and not any(errors(value, schema["not"], root, where)):
        yield f"{where}: must not match {json.dumps(schema['not'])}"
    if "if" in schema:
        branch = "else" if any(errors(value, schema["if"], root, where)) else "then"
        if branch in schema:
            yield from errors(value, schema[branch], root, where)


def main(arguments):
    if len(arguments) not in (1, 2):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    schema_path = Path(arguments[1]) if len(arguments) == 2 else Path(__file__).parent.parent / "report.schema.json"
    try:
        report = json.loads(Path(arguments[0]).read_text(encoding="utf-8"))
        schema = json.loads(schema_path.read_text(encoding="utf-8"))
    except (OSError, ValueError) as error:
        print(f"cannot read: {error}", file=sys.stderr)
        return 2
    try:
        faults = list(errors(report, schema, schema, "$"))
    except UnknownKeyword as error:
        print(f"the schema uses what this check does not know: {error}", file=sys.stderr)
        return 2
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
