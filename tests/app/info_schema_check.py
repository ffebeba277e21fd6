"""Validates outputs of `qorpcx info --json` against host/app/info.schema.json.

    info_schema_check.py SCHEMA OUTPUT.json...

Each output is checked against the schema as it ships, and against a strict
copy that lets no field pass that the schema does not name, so that a field
added to the output and not to the schema fails too. Prints what does not
hold; the status is 1 then."""

import copy
import json
import sys

import jsonschema


def strict(schema):
    """The schema with every object that names its properties closed."""
    schema = copy.deepcopy(schema)
    for definition in schema["$defs"].values():
        if "properties" in definition:
            definition["additionalProperties"] = False
    return schema


def main(schema_path, outputs):
    with open(schema_path) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validators = [("schema", jsonschema.Draft202012Validator(schema)),
                  ("strict schema", jsonschema.Draft202012Validator(strict(schema)))]
    failures = 0
    for output in outputs:
        with open(output) as f:
            document = json.load(f)
        for what, validator in validators:
            for error in validator.iter_errors(document):
                failures += 1
                where = "/".join(str(p) for p in error.absolute_path)
                print(f"{output}: {what}: at /{where}: {error.message}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
