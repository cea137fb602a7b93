#!/usr/bin/env python3
"""Round trip of one corpus file through glTF, for the corpus sweep.

usage: gltf_round_trip.py DOCUMENT LISTING GLB BACK_DOCUMENT BACK_LISTING BACK_SUMMARY
                          [POSES BACK_POSES]

DOCUMENT and LISTING are the scene document and `--list cameras,lights,nodes`
of the import of the model; GLB its export; BACK_* the document, listing and
summary of the import of GLB. Checks:
  - every node of the model sits where a node of the same name sits after
    the round trip (world positions, the model's up axis turned to +Y,
    1e-5 relative, plus the shear glTF loses above an animated node; a node
    renamed on the way is matched by position),
  - vertex and face totals of the GLB (triangles, lines, points) are those
    the import of the GLB reports,
  - material, texture, camera, light and skin counts agree,
  - base colour, metallic and roughness of every material agree,
  - camera and light world positions and view directions agree,
  - every skin read back has the joints of a skin of the model (the node
    that lists it added when some vertex had no weights; renamed nodes
    matched as above), each vertex's weights sum to 1 (1e-6) and each
    joint's bind pose is the model's (1e-5),
  - with POSES and BACK_POSES, `--time T... --list poses` of the model and
    of GLB: at every time, the local translate, rotate (up to sign) and
    scale of every node an animation of GLB drives equal the model's (1e-4
    of the value's size; a root node's turned to +Y first).
Prints one line "gltf: ok ..." (ending "; gltf playback: ok ..." when played)
or "gltf: mismatch <what>; ..."; exit 0 or 4. One process per file: the
sweep starts it under `python3 -S`, so only the standard library is used.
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


def close(a, b, scale, slack=0.0):
    return all(abs(x - y) <= TOLERANCE * max(1.0, scale, abs(x), abs(y)) + slack
               for x, y in zip(a, b))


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
    # differ by rounding): each such content counts once. Skinned meshes are
    # never joined.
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
        skinned = any('JOINTS_0' in p['attributes'] for p in mesh['primitives'])
        if not skinned and any(len(other) == len(points) and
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


def document_objects(text):
    """(type, {attribute: value}) of every object of a scene document's text, in order."""
    pairs = json.loads(text, object_pairs_hook=lambda p: p)
    return [(t, dict((k.split('^')[0], v) for k, v in body)) for t, body in pairs
            if isinstance(body, list)]


def unit(v):
    length = math.sqrt(sum(x * x for x in v))
    return tuple(x / length for x in v) if length > 0 else v


def is_link(value):
    """A link's path is a list of (kind, step) pairs naming an object first."""
    return isinstance(value, list) and len(value) >= 2 and value[0] == 0 and \
        isinstance(value[1], str)


def follow(by_name, value, depth=0):
    """The value a link points at (an object, then members and items), or the value itself."""
    if not is_link(value) or depth > 8:
        return value
    at = by_name.get(value[1])
    for kind, step in zip(value[2::2], value[3::2]):
        if kind == 1 and isinstance(at, list) and len(at) == 2 and at[0] == 'map':
            at = map_fields(at)
        if kind == 1 and isinstance(at, dict):
            at = at.get(step)
        elif kind == 2 and isinstance(at, list) and isinstance(step, int) and step < len(at):
            at = at[step]
        else:
            return None
    return follow(by_name, at, depth + 1)


def map_fields(item):
    """The fields of a map item ["map", [[key^type, value], ...]]."""
    return dict((k.split('^')[0], v) for k, v in item[1]) if len(item) > 1 else {}


def skins_of(objects):
    """[(joint names, bind transforms, per-vertex weight sums)] of every skin."""
    by_name = {body.get('name'): body for t, body in objects}
    meshes = {body.get('name'): body for t, body in objects if t == 'mesh'}
    found = []
    for t, body in objects:
        if t != 'skin':
            continue
        mesh = meshes.get(body.get('baseMesh'), {})
        joints = [j for j in body.get('joints', []) if isinstance(j, str)]
        transforms, sums = [], []
        for item in mesh.get('bindPoseSets', [])[:1]:
            transforms = follow(by_name, map_fields(item).get('transforms')) or []
        for item in mesh.get('jointsSets', [])[:1]:
            # Meshes of one source share their joint arrays through links.
            fields = {k: follow(by_name, v) or [] for k, v in map_fields(item).items()}
            weights = fields.get('weights', [])
            at = 0
            for n in fields.get('jointCounts', []):
                sums.append(sum(weights[at:at + n]))
                at += n
        found.append((joints, transforms, sums))
    return found


def shear_slack(objects):
    """Per node name, the sum of the shears above it when it or a node above
    it is animated. glTF has no shear: the export bakes it into meshes and
    static children, but animation keys drive their node's own values, so
    such a node is off by up to that shear times its distance."""
    nodes = {body.get('name'): body for t, body in objects if t == 'node'}
    parent = {}
    for name, body in nodes.items():
        for child in body.get('children') or []:
            if isinstance(child, str) and child in nodes:
                parent.setdefault(child, name)

    def animated(body):
        return any(is_link(body.get(k)) for k in ('translate', 'rotate', 'scale'))

    slack = {}
    for name, body in nodes.items():
        total, moving, seen, at = 0.0, animated(body), {name}, parent.get(name)
        while at is not None and at not in seen:
            seen.add(at)
            shear = nodes[at].get('shear')
            if isinstance(shear, list):
                total += max([0] + [abs(x) for x in shear if isinstance(x, (int, float))])
            moving = moving or animated(nodes[at])
            at = parent.get(at)
        if moving and total:
            slack[name] = total
    return slack


def check_skins(objects, back_objects, renamed):
    """Problems of the skins read back (their joints named as in the model
    through 'renamed'), and a summary."""
    problems = []
    model = skins_of(objects)
    back = [([renamed.get(j, j) for j in joints], transforms, sums)
            for joints, transforms, sums in skins_of(back_objects)]
    bind = {}
    for joints, transforms, _ in model:
        for name, matrix in zip(joints, transforms):
            bind.setdefault(name, matrix)
    unmatched = bad_weights = bad_poses = 0
    for joints, transforms, sums in back:
        if not any(list(dict.fromkeys(j)) == joints or list(dict.fromkeys(j)) == joints[:-1]
                   for j, _, _ in model):
            unmatched += 1
        bad_weights += sum(1 for s in sums if abs(s - 1) > 1e-6)
        for name, matrix in zip(joints, transforms):
            want = bind.get(name)
            if want is not None and not close(matrix, want, 1.0):
                bad_poses += 1
    if unmatched:
        problems.append(f'{unmatched} of {len(back)} skins read back have other joints')
    if bad_weights:
        problems.append(f'{bad_weights} vertices with weights not summing to 1')
    if bad_poses:
        problems.append(f'{bad_poses} bind poses differ')
    return problems, f'skins {len(model)}/{len(back)}'


def read_poses(path):
    """[{name: [(t, q, s)]}] per time block of `--list poses`."""
    blocks = [{}]
    with open(path, encoding='utf-8', errors='replace') as f:
        for line in f:
            if line.startswith('time '):
                if blocks[-1]:
                    blocks.append({})
                continue
            words = line.rstrip('\n').rsplit(None, 10)
            if len(words) != 11:
                continue
            try:
                v = [float(w) for w in words[1:]]
            except ValueError:
                continue
            blocks[-1].setdefault(words[0], []).append((v[0:3], v[3:7], v[7:10]))
    return [b for b in blocks if b]


def quat_turn(rows):
    """The unit quaternion (w, x, y, z) of a rotation matrix given by rows."""
    m = rows
    w = math.sqrt(max(0.0, 1 + m[0][0] + m[1][1] + m[2][2])) / 2
    if w > 1e-6:
        return (w, (m[2][1] - m[1][2]) / (4 * w), (m[0][2] - m[2][0]) / (4 * w),
                (m[1][0] - m[0][1]) / (4 * w))
    x = math.sqrt(max(0.0, 1 + m[0][0] - m[1][1] - m[2][2])) / 2
    return (0.0, x, (m[0][1] + m[1][0]) / (4 * x), (m[0][2] + m[2][0]) / (4 * x))


def quat_mul(a, b):
    return (a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
            a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
            a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
            a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0])


def near(a, b):
    """Equal within 1e-4 of the value's size (glTF's single-precision key
    times move a fast node by more than 1e-4 absolute)."""
    return max(abs(x - y) for x, y in zip(a, b)) <= 1e-4 * max([1.0] + [abs(x) for x in a])


def playback(gltf, up, poses, back_poses):
    """A problem of the .glb's animations, or None, and a summary."""
    nodes = gltf.get('nodes', [])
    roots = set(gltf['scenes'][gltf.get('scene', 0)]['nodes'])
    driven = {}
    for animation in gltf.get('animations', []):
        for channel in animation['channels']:
            n = channel['target']['node']
            if 'name' in nodes[n]:
                driven[nodes[n]['name']] = n in roots
    turn_q = quat_turn(up)
    model, back = read_poses(poses), read_poses(back_poses)
    if len(model) != len(back):
        return f'playback: {len(model)} times listed, {len(back)} read back', ''
    checked = differ = 0
    worst = ''
    for at, (ours, theirs) in enumerate(zip(model, back)):
        for name, root in driven.items():
            if name not in ours or name not in theirs:
                continue
            t, q, s = ours[name][0]
            if root:
                t, q = turn(up, t), quat_mul(turn_q, q)
            checked += 1
            if not any(near(t, bt) and near(s, bs) and (near(q, bq) or near(q, [-x for x in bq]))
                       for bt, bq, bs in theirs[name]):
                differ += 1
                worst = worst or f'{name} at time {at + 1}: {t} {q} {s} vs {theirs[name][0]}'
    if differ:
        return f'playback: {differ} of {checked} poses differ ({worst})', ''
    return None, (f'gltf playback: ok {checked} poses of {len(driven)} animated nodes '
                  f'at {len(model)} times')


def main(document, listing, glb, back_document, back_listing, back_summary, poses=None,
         back_poses=None):
    problems = []
    with open(document, encoding='utf-8', errors='replace') as f:
        text = f.read()
    found = re.search(r'"upAxis\^uint8":\s*(\d)', text)
    up = UP_TURNS.get(int(found.group(1)) if found else 1, UP_TURNS[1])
    # The model's document is large when it holds keys: parsed only for
    # skins, or to explain a node that moved.
    parsed = []

    def model_objects():
        if not parsed:
            parsed.append(document_objects(text))
        return parsed[0]

    cameras, lights, nodes = read_listing(listing)
    back_cameras, back_lights, back_nodes = read_listing(back_listing)
    gltf, binary = read_glb(glb)
    worlds, vertices, faces, slots, frames = glb_content(gltf, binary)
    summary = read_summary(back_summary)

    # Nodes: by name, then by position for the ones renamed on the way
    # (preferably to a name that starts with theirs).
    slack = None
    scale = max([1.0] + [abs(c) for _, p in nodes for c in p if math.isfinite(c)])
    by_name = {}
    for name, p in back_nodes:
        by_name.setdefault(name, []).append(p)
    model_names = {name for name, _ in nodes}
    missing = 0
    renamed = {}
    for name, p in nodes:
        want = turn(up, p)
        if not all(math.isfinite(c) for c in want):
            continue
        if any(close(want, q, scale) for q in by_name.get(name, [])):
            continue
        if slack is None:
            slack = shear_slack(model_objects()) if 'shear^' in text else {}
        off = slack.get(name, 0.0) * scale
        if any(close(want, q, scale, off) for q in by_name.get(name, [])):
            continue
        there = [n for n, q in back_nodes if close(want, q, scale, off)]
        if not there:
            missing += 1
        elif any(n not in model_names for n in there):
            new = min((n for n in there if n not in model_names),
                      key=lambda n: not n.startswith(name))
            renamed.setdefault(new, name)
    if missing:
        problems.append(f'{missing} of {len(nodes)} nodes moved')

    back_faces = summary.get('faces', 0)
    if summary.get('vertices', 0) != vertices or back_faces != faces:
        problems.append(f'vertices/faces {vertices}/{faces} written, '
                        f'{summary.get("vertices", 0)}/{back_faces} read back')
    # assimp's glTF reader always adds its default material after the file's
    # own; the importer keeps it as "Material".
    with open(back_document, encoding='utf-8', errors='replace') as f:
        objects = document_objects(f.read())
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
        # The reader makes a skinned mesh of each primitive.
        'skins': (sum(len(gltf['meshes'][n['mesh']]['primitives']) for n in gltf.get('nodes', [])
                      if 'skin' in n and 'mesh' in n),
                  sum(1 for t, _ in objects if t == 'skin')),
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

    has_skins = '"skin":' in text or any(t == 'skin' for t, _ in objects)
    skin_problems, skin_summary = check_skins(model_objects(), objects, renamed) \
        if has_skins else ([], 'skins 0')
    problems.extend(skin_problems)
    summary_line = (f'{skin_summary}, nodes {len(nodes)}, vertices {vertices}, faces {faces}, '
                    f'materials {len(gltf.get("materials", []))}, textures {slots}, '
                    f'cameras {len(cameras)}, lights {len(frames["light"])}')
    if poses:
        problem, played = playback(gltf, up, poses, back_poses)
        if problem:
            problems.append(problem)
        else:
            summary_line += '; ' + played
    if problems:
        print('gltf: mismatch ' + '; '.join(problems) + f' ({summary_line})')
        return 4
    print('gltf: ok ' + summary_line)
    return 0


if __name__ == '__main__':
    try:
        sys.exit(main(*sys.argv[1:9]))
    except Exception as error:  # a broken file is a finding, not a crash of the sweep
        print(f'gltf: mismatch unreadable ({type(error).__name__}: {error})')
        sys.exit(4)
