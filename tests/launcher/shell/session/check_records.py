"""Every session.json the session tests left in the folder must parse as JSON,
and the record holding the awkward texts must read back exactly."""
import json
import pathlib
import sys

folder = pathlib.Path(sys.argv[1])
records = sorted(folder.glob("*.json"))
if not records:
    sys.exit(f"no session records in {folder}")
for record in records:
    with open(record, "rb") as f:
        data = json.loads(f.read().decode("utf-8"))
    if record.name == "escaped.json":
        assert data["game"]["title_id"] == 'CU"SA\\04826', data["game"]
        assert data["explanation"] == "line one \nline two", data["explanation"]
print(f"{len(records)} session records parse")
