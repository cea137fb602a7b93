#!/usr/bin/env bash
# Runs every jq and Python example of the scene document's format page on the
# sample and compares what it prints with the output block after it. Then
# checks what the examples only show on one case: the index decoder against
# --plain-indices for every mesh, the world position against --list nodes for
# every node that is not animated, and --read of plain indices.
#
#   check_examples.sh SCENE_IMPORT PAGE SAMPLE
set -uo pipefail
host=$1 page=$2 sample=$3
command -v jq >/dev/null || { echo "check_examples: jq is missing (scripts/setup.sh installs it)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

"$host" -q "$sample" -o scene.json || { echo "the sample did not import" >&2; exit 1; }
"$host" -q "$sample" --plain-indices -o plain.json || exit 1
"$host" -q "$sample" --list nodes >listing.txt || exit 1

python3 - "$page" <<'PY'
import json, re, subprocess, sys

page = open(sys.argv[1], encoding="utf-8").read()
blocks = re.findall(r"```(\w*)\n(.*?)```", page, re.S)
failures, ran, code = 0, 0, {}
for (lang, body), (next_lang, expected) in zip(blocks, blocks[1:] + [("", "")]):
    if lang not in ("sh", "python"):
        continue
    if next_lang != "text":
        print(f"an example has no output block:\n{body}")
        failures += 1
        continue
    command = ["bash", "-c", body] if lang == "sh" else ["python3", "-c", body]
    run = subprocess.run(command, capture_output=True, text=True)
    ran += 1
    if run.returncode != 0 or run.stdout != expected:
        print(f"example {ran} ({lang}) printed:\n{run.stdout}{run.stderr}expected:\n{expected}")
        failures += 1
    if lang == "python":
        for name in ("decode_indices", "world_position"):
            if f"def {name}(" in body:
                code[name] = body
if ran < 7 or set(code) != {"decode_indices", "world_position"}:
    print(f"only {ran} examples, {sorted(code)}")
    failures += 1

# The decoder, on every mesh, gives what --plain-indices writes.
scope = {}
exec(code.get("decode_indices", ""), scope)
coded = [o["attributes"] for o in json.load(open("scene.json")) if o["type"] == "mesh"]
plain = [o["attributes"] for o in json.load(open("plain.json")) if o["type"] == "mesh"]
for mesh, want in zip(coded, plain):
    if scope["decode_indices"](mesh) != want["indices^uint32[]"] or \
            want.get("indicesDeltaCompression^uint8") != 0:
        print(f"{mesh['name^string']}: the decoder and --plain-indices differ")
        failures += 1
if len(coded) != len(plain) or not coded:
    print("the documents hold different meshes")
    failures += 1

# The world positions, for every node whose chain up has no animated attribute.
scope = {}
exec(code.get("world_position", ""), scope)
# Name, then the first three numbers (tab- or space-separated); a header line has none.
listed = {}
for line in open("listing.txt").read().splitlines():
    fields = line.split("\t") if "\t" in line else line.split(" ")
    numbers = []
    for f in fields[1:]:
        try:
            numbers.append(float(f))
        except ValueError:
            numbers = []
        if len(numbers) == 3:
            listed[fields[0]] = numbers
            break
checked = 0
for name in scope.get("nodes", {}):
    chain, n = [], name
    while n is not None:
        chain.append(n)
        n = scope["parent"].get(n)
    if any(k.endswith("^link") for n in chain for k in scope["nodes"][n]):
        continue
    got = listed.get(name, [])
    if len(got) != 3 or any(abs(a - b) > 1e-4 for a, b in zip(scope["world_position"](name), got)):
        print(f"{name}: world position {scope['world_position'](name)}, --list nodes {got}")
        failures += 1
    checked += 1
if checked < 5:
    print(f"only {checked} nodes checked")
    failures += 1
print(f"{ran} examples, {len(coded)} meshes decoded, {checked} world positions")
sys.exit(1 if failures else 0)
PY
status=$?

# --read takes plain indices and writes them as they are; it decodes coded
# ones when asked.
"$host" -q --read plain.json -o again.json && cmp -s plain.json again.json ||
    { echo "--read of plain indices changed the document" >&2; status=1; }
"$host" -q --read scene.json --plain-indices -o decoded.json && cmp -s plain.json decoded.json ||
    { echo "--read --plain-indices differs from --plain-indices" >&2; status=1; }
exit $status
