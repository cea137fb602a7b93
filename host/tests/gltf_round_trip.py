#!/usr/bin/env python3
"""Round trip of one corpus file through glTF, for the corpus sweep.

usage: gltf_round_trip.py DOCUMENT LISTING GLB BACK_DOCUMENT BACK_LISTING BACK_SUMMARY

DOCUMENT and LISTING are the scene document and `--list cameras,lights,nodes`
of the import of the model; GLB its export; BACK_* the document, listing and
summary of the import of GLB. Checks:
  - every node of the model sits where a node of the same name sits after
    the round trip (world positions, the model's up axis turned to +Y,
    1e-5 relative; a node renamed on the way is matched by position),
  - vertex and face totals of the GLB (triangles, lines, points) are those
    the import of the GLB reports,
  - material, texture, camera and light counts agree,
  - base colour, metallic and roughness of every material agree,
  - camera and light world positions and view directions agree.
Prints one line "gltf: ok ..." or "gltf: mismatch <what>; ..."; exit 0 or 4.
"""
import json
import math
import re
import struct
import sys

TOLERANCE = 1e-5
# Rows of the turn from each up axis to +Y (as the writer turns the root).
UP_TURNS = {0: ((0, -1, 0), (1, 0, 0), (0, 0, 1)),
            1: ((1, 0, 0), (0, 1, 0), (0, 0, 1)),
            2: ((1, 0, 0), (0, 0, 1), (0, -1, 0))}


def turn(rows, v):
    return tuple(sum(r[k] * v[k] for k in range(3)) for r in rows)


def close(a, b, scale):
    return all(abs(x - y) <= TOLERANCE * max(1.0, scale, abs(x), abs(y)) for x, y in zip(a, b))


def read_listing(path):
    """(cameras, lights, nodes): objects as (name, position, direction), nodes as (name, position)."""
    cameras, lights, nodes = [], [], []
    with open(path, encoding='utf-8', errors='replace') as f:
        for line in f:
            line = line.rstrip('\n')
            fields = line.split('\t')
            if fields[0] in ('camera', 'light') and len(fields) >= 3:
                frame = {}
                for field in fields[3:]:
                    words = field.split()
                    if words and words[0] in ('position', 'direction') and len(words) == 4:
                        frame[words[0]] = tuple(float(w) for w in words[1:])
                (cameras if fields[0] == 'camera' else lights).append(
                    (fields[1], frame.get('position'), frame.get('direction')))
            else:
                # A node: name, x, y, z (after the header line, which does not convert).
                words = fields
                if len(words) == 4:
                    try:
                        nodes.append((words[0], tuple(float(w) for w in words[1:])))
                    except ValueError:
                        pass
    return cameras, lights, nodes


def read_summary(path):
    counts = {}
    with open(path, encoding='utf-8', errors='replace') as f:
        for line in f:
            words = line.split()
            if len(words) == 2 and words[1].isdigit():
                counts[words[0]] = int(words[1])
    return counts


def read_glb(path):
    """The JSON of a .glb and its binary chunk."""
    with open(path, 'rb') as f:
        data = f.read()
    magic, version, length = struct.unpack_from('<III', data, 0)
    if magic != 0x46546C67 or version != 2 or length != len(data):
        raise ValueError('not a GLB 2 file')
    size, kind = struct.unpack_from('<II', data, 12)
    binary = data[20 + size + 8:] if len(data) > 20 + size + 8 else b''
    return json.loads(data[20:20 + size]), binary


def accessor_bytes(gltf, binary, index):
    accessor = gltf['accessors'][index]
    view = gltf['bufferViews'][accessor['bufferView']]
    start = view.get('byteOffset', 0) + accessor.get('byteOffset', 0)
    return binary[start:start + view['byteLength']]


def matrix_of(node):
    t = node.get('translation', [0, 0, 0])
    x, y, z, w = node.get('rotation', [0, 0, 0, 1])
    s = node.get('scale', [1, 1, 1])
    r = [[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
         [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
         [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]]
    return [[r[i][0] * s[0], r[i][1] * s[1], r[i][2] * s[2], t[i]] for i in range(3)]


def compose(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) + (a[i][3] if j == 3 else 0)
             for j in range(4)] for i in range(3)]


def glb_content(gltf, binary):
    worlds = {}
    identity = [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0]]
    nodes = gltf.get('nodes', [])
    stack = [(n, identity) for n in gltf['scenes'][gltf.get('scene', 0)]['nodes']]
    while stack:
        n, parent = stack.pop()
        worlds[n] = compose(parent, matrix_of(nodes[n]))
        stack.extend((c, worlds[n]) for c in nodes[n].get('children', []))
    accessors = gltf.get('accessors', [])
    vertices = faces = 0
    # The importer joins meshes whose content agrees within a small epsilon
    # (assimp's instance finding; copies of one mesh baked for two nodes can
    # differ by rounding): each such content counts once.
    seen = {}
    for mesh in gltf.get('meshes', []):
        key = []
        points = []
        for p in mesh['primitives']:
            key.append((p.get('material'), p.get('mode', 4), tuple(sorted(p['attributes']))))
            for name in sorted(p['attributes']):
                accessor = gltf['accessors'][p['attributes'][name]]
                if accessor['componentType'] == 5126:
                    data = accessor_bytes(gltf, binary, p['attributes'][name])
                    points.extend(struct.unpack(f'<{len(data) // 4}f', data))
            if 'indices' in p:
                key.append(accessor_bytes(gltf, binary, p['indices']))
        key = tuple(key)
        extent = max([1e-30] + [abs(v) for v in points])
        same = seen.setdefault(key, [])
        if any(len(other) == len(points) and
               all(abs(x - y) <= 1e-4 * extent for x, y in zip(other, points)) for other in same):
            continue
        same.append(points)
        for p in mesh['primitives']:
            count = accessors[p['attributes']['POSITION']]['count']
            corners = count
            used = range(count)
            if 'indices' in p:
                index = accessors[p['indices']]
                corners = index['count']
                code = 'H' if index['componentType'] == 5123 else 'I'
                used = set(struct.unpack(f'<{corners}{code}', accessor_bytes(
                    gltf, binary, p['indices'])[:corners * struct.calcsize(code)]))
            # Each primitive is read as a mesh of the vertices it uses, equal
            # vertices (every attribute the same) joined.
            streams = []
            for name in sorted(p['attributes']):
                accessor = accessors[p['attributes'][name]]
                width = {'SCALAR': 1, 'VEC2': 2, 'VEC3': 3, 'VEC4': 4}[accessor['type']]
                data = accessor_bytes(gltf, binary, p['attributes'][name])
                if accessor['componentType'] == 5126:
                    streams.append((width, struct.unpack(f'<{len(data) // 4}f', data)))
            vertices += len({tuple(v[i * w:(i + 1) * w] for w, v in streams) for i in used})
            faces += corners // {0: 1, 1: 2, 4: 3}[p.get('mode', 4)]
    slots = 0
    for m in gltf.get('materials', []):
        pbr = m.get('pbrMetallicRoughness', {})
        slots += ('baseColorTexture' in pbr) + 2 * ('metallicRoughnessTexture' in pbr)
        slots += sum(k in m for k in ('normalTexture', 'occlusionTexture', 'emissiveTexture'))
    frames = {'camera': [], 'light': []}
    for n in sorted(worlds):
        w = worlds[n]
        frame = (tuple(w[i][3] for i in range(3)), tuple(-w[i][2] for i in range(3)))
        if 'camera' in nodes[n]:
            frames['camera'].append(frame)
        if 'KHR_lights_punctual' in nodes[n].get('extensions', {}):
            frames['light'].append(frame)
    return worlds, vertices, faces, slots, frames


def document_objects(path):
    """(type, {attribute: value}) of every object of a scene document, in order."""
    with open(path, encoding='utf-8', errors='replace') as f:
        pairs = json.load(f, object_pairs_hook=lambda p: p)
    return [(t, dict((k.split('^')[0], v) for k, v in body)) for t, body in pairs
            if isinstance(body, list)]


def unit(v):
    length = math.sqrt(sum(x * x for x in v))
    return tuple(x / length for x in v) if length > 0 else v


def main(document, listing, glb, back_document, back_listing, back_summary):
    problems = []
    with open(document, encoding='utf-8', errors='replace') as f:
        found = re.search(r'"upAxis\^uint8":\s*(\d)', f.read())
    up = UP_TURNS.get(int(found.group(1)) if found else 1, UP_TURNS[1])

    cameras, lights, nodes = read_listing(listing)
    back_cameras, back_lights, back_nodes = read_listing(back_listing)
    gltf, binary = read_glb(glb)
    worlds, vertices, faces, slots, frames = glb_content(gltf, binary)
    summary = read_summary(back_summary)

    # Nodes: by name, then by position for the ones renamed on the way.
    scale = max([1.0] + [abs(c) for _, p in nodes for c in p if math.isfinite(c)])
    by_name = {}
    for name, p in back_nodes:
        by_name.setdefault(name, []).append(p)
    back_points = [p for _, p in back_nodes]
    missing = 0
    for name, p in nodes:
        want = turn(up, p)
        if not all(math.isfinite(c) for c in want):
            continue
        if any(close(want, q, scale) for q in by_name.get(name, [])):
            continue
        if not any(close(want, q, scale) for q in back_points):
            missing += 1
    if missing:
        problems.append(f'{missing} of {len(nodes)} nodes moved')

    back_faces = summary.get('faces', 0)
    if summary.get('vertices', 0) != vertices or back_faces != faces:
        problems.append(f'vertices/faces {vertices}/{faces} written, '
                        f'{summary.get("vertices", 0)}/{back_faces} read back')
    # assimp's glTF reader always adds its default material after the file's
    # own; the importer keeps it as "Material".
    objects = document_objects(back_document)
    back_materials = [body for t, body in objects if t == 'principalMaterial']
    written = len(gltf.get('materials', []))
    if len(back_materials) == written + 1 and \
            str(back_materials[-1].get('name', '')).startswith('Material'):
        back_materials.pop()
    counted = {
        'materials': (written, len(back_materials)),
        'textures': (slots, summary.get('fileTexture', 0) + summary.get('embeddedTexture', 0)),
        'cameras': (len(cameras), len(back_cameras)),
        'lights': (len(frames['light']), len(back_lights)),
    }
    for what, (a, b) in counted.items():
        if a != b:
            problems.append(f'{what} {a} written, {b} read back')

    # Material values, matched by name (the reader may order them otherwise).
    by_material_name = {}
    for body in back_materials:
        by_material_name.setdefault(body.get('name'), []).append(body)
    maps = {body.get('name'): body for t, body in objects if t in ('fileTexture', 'embeddedTexture')}
    differ = 0
    for m in gltf.get('materials', []):
        same = by_material_name.get(m.get('name'), [])
        if not same:
            continue
        back = same.pop(0)
        pbr = m.get('pbrMetallicRoughness', {})
        color = pbr.get('baseColorFactor', [1, 1, 1, 1])[:3]
        if not close(color, back.get('color', [0.8, 0.8, 0.8]), 1):
            differ += 1
        elif abs(pbr.get('roughnessFactor', 1) - back.get('roughness', 0.2)) > 1e-5:
            differ += 1
        elif 'metallicRoughnessTexture' in pbr:
            metal = maps.get(back.get('metalMap'), {})
            if abs(metal.get('colorGain', [1])[0] - pbr.get('metallicFactor', 1)) > 1e-5:
                differ += 1
    if differ:
        problems.append(f'{differ} materials differ')

    # Camera and light frames, in order.
    moved = 0
    for kind, back in (('camera', back_cameras), ('light', back_lights)):
        for (position, direction), (_, p, d) in zip(frames[kind], back):
            if p is None or not close(position, p, scale) or \
                    (d is not None and not close(unit(direction), unit(d), 1)):
                moved += 1
    if moved:
        problems.append(f'{moved} camera/light frames differ')

    summary_line = (f'nodes {len(nodes)}, vertices {vertices}, faces {faces}, '
                    f'materials {len(gltf.get("materials", []))}, textures {slots}, '
                    f'cameras {len(cameras)}, lights {len(frames["light"])}')
    if problems:
        print('gltf: mismatch ' + '; '.join(problems) + f' ({summary_line})')
        return 4
    print('gltf: ok ' + summary_line)
    return 0


if __name__ == '__main__':
    try:
        sys.exit(main(*sys.argv[1:7]))
    except Exception as error:  # a broken file is a finding, not a crash of the sweep
        print(f'gltf: mismatch unreadable ({type(error).__name__}: {error})')
        sys.exit(4)
