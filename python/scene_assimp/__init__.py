"""Imported 3D scenes as numpy arrays.

    import scene_assimp
    scene = scene_assimp.load("robot.glb", import_normals="compute")
    for mesh in scene.meshes:
        print(mesh.name, mesh.positions.shape, mesh.triangles.shape)

Every format assimp reads loads, archives and compressed files included
("car.zip/car/scene.gltf", "scan.ply.gz"). Vertex arrays are read-only views
of the scene's own buffers: nothing is copied, and an array keeps its scene
alive. Matrices are 4x4 float64 arrays for column vectors (translation in the
last column).
"""

from __future__ import annotations

import dataclasses
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
from typing import Any

import numpy as np

from . import _native
from ._native import ImportError, Object, formats

__version__: str = _native.__version__
__all__ = ["load", "read_json", "formats", "ImportError", "Scene", "Object", "Node", "Mesh", "Material",
           "Texture", "Camera", "Light", "Skin", "Animation", "__version__"]


def _snake(name: str) -> str:
    return re.sub(r"(?<!^)(?=[A-Z])", "_", name).lower()


# Python keyword -> the importer's option name ("import_normals" -> "importNormals").
_OPTIONS = {_snake(name): name for name in _native.option_names()}


def _option_texts(options: dict[str, Any]) -> dict[str, str]:
    texts = {}
    for key, value in options.items():
        if key not in _OPTIONS:
            raise ValueError(f"unknown option {key!r}; the options are: "
                             + ", ".join(sorted(_OPTIONS)))
        if isinstance(value, bool):
            value = "true" if value else "false"
        texts[_OPTIONS[key]] = str(value)
    return texts


def _python_names(message: str) -> str:
    """Names the option in an importer message as the caller spelled it."""
    return re.sub(r"command line option '-(\w+)'",
                  lambda m: f"option '{_snake(m.group(1))}'", message)


def load(path: str | os.PathLike, *, isolated: bool = False, timeout: float | None = None,
         max_memory: int | None = None, **options: Any) -> Scene:
    """Imports the model at `path`.

    Options are the importer's switches as keywords: import_normals="compute"
    ("none", "file", "compute"), up_axis="z", import_cameras=False, ... An
    unknown option or a value that does not fit raises ValueError naming the
    allowed values; a model that cannot be read raises ImportError with the
    reason. With isolated=True the import runs in a child process, limited to
    `timeout` seconds and `max_memory` MiB of address space, so a file that
    crashes or exhausts the reader raises ImportError instead of ending Python.
    """
    path = os.fspath(path)
    texts = _option_texts(options)
    if not isolated:
        if timeout is not None or max_memory is not None:
            raise ValueError("timeout and max_memory apply to isolated=True loads")
        scene = Scene()
        try:
            scene._import(path, texts)
        except ValueError as error:
            raise ValueError(_python_names(str(error))) from None
        return scene
    return _load_isolated(path, texts, timeout, max_memory)


def _load_isolated(path: str, texts: dict[str, str], timeout: float | None,
                   max_memory: int | None) -> Scene:
    folder = tempfile.mkdtemp(prefix="scene_assimp-")
    try:
        document = os.path.join(folder, "scene.json")
        reason = os.path.join(folder, "reason.txt")
        limit = None if max_memory is None else int(max_memory) << 20

        def limits() -> None:
            if limit is not None:
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        child = subprocess.Popen(
            [sys.executable, "-m", "scene_assimp._child", path, document, reason,
             json.dumps(texts)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=limits, start_new_session=True)
        try:
            code = child.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
            raise ImportError(f"cannot import '{path}': gave up after {timeout} s") from None
        if code < 0:
            raise ImportError(f"cannot import '{path}': the reader crashed "
                              f"({signal.Signals(-code).name})")
        text = open(reason, encoding="utf-8").read() if os.path.exists(reason) else ""
        if code == 2:
            raise ValueError(_python_names(text))
        if code != 0:
            raise ImportError(text or f"cannot import '{path}': the reader ended with {code}")
        return read_json(document)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def read_json(path: str | os.PathLike) -> Scene:
    """Reads a scene document (from Scene.to_json or the scene-import host)."""
    scene = Scene()
    scene._read_json(os.fspath(path))
    return scene


@dataclasses.dataclass(eq=False)
class Node:
    """A node of the scene tree; `local` and `world` are 4x4 matrices."""
    name: str
    path: str
    parent: Node | None
    children: list[Node]
    local: np.ndarray
    world: np.ndarray
    # What hangs below the node besides nodes: meshes, cameras, lights, ...
    objects: list[Any]
    object: Any = dataclasses.field(repr=False)


@dataclasses.dataclass(eq=False)
class Texture:
    """A texture: `file` for one read from a file, `data` (uint8 view) for
    image bytes the model carries."""
    name: str
    type: str
    file: str | None
    data: np.ndarray | None
    attributes: dict[str, Any] = dataclasses.field(repr=False)


@dataclasses.dataclass(eq=False)
class Material:
    """A material: its attribute values, with textures as Texture objects."""
    name: str
    type: str
    attributes: dict[str, Any] = dataclasses.field(repr=False)


def _value(value: Any) -> Any:
    """Attribute values with referenced textures made Texture objects."""
    if isinstance(value, _native.Object) and value.type.endswith("Texture"):
        data = value.get("pixelData")
        if data is None:
            data = value.get("embeddedFile")
        return Texture(value.name, value.type, value.get("file"), data,
                       {k: _value(v) for k, v in value.attributes().items()})
    if isinstance(value, list):
        return [_value(v) for v in value]
    return value


def _material(obj: Any) -> Material | None:
    if obj is None:
        return None
    return Material(obj.name, obj.type, {k: _value(v) for k, v in obj.attributes().items()})


class Mesh:
    """A polygon mesh. The vertex arrays are read-only views of the scene's
    buffers; `triangles` is decoded (n x 3 int32, polygons as fans)."""

    def __init__(self, obj: Any) -> None:
        self.object = obj
        self.name: str = obj.name

    def __repr__(self) -> str:
        return f"<Mesh {self.name!r} {len(self.positions)} vertices>"

    @property
    def positions(self) -> np.ndarray:
        return self._array("positions", 3, np.float32)

    @property
    def normals(self) -> np.ndarray | None:
        return self.object.get("normals")

    @property
    def tangents(self) -> np.ndarray | None:
        return self.object.get("tangents")

    @property
    def uvs(self) -> list[np.ndarray]:
        """One array per texture coordinate set (n x 2, or n x 3 for UVW)."""
        return [_first(s, "UV", "UVW", "UVWQ") for s in self.object.get("uvSets") or []]

    @property
    def colors(self) -> list[np.ndarray]:
        """One array per vertex colour set (n x 4 RGBA, or n x 3 RGB)."""
        return [_first(s, "RGBA", "RGB") for s in self.object.get("colorSets") or []]

    @property
    def triangles(self) -> np.ndarray:
        return self.object.triangles()

    @property
    def material(self) -> Material | None:
        """The material of the mesh's first primitive."""
        for primitive in self.object.get("primitives") or []:
            for material in primitive.get("materials") or []:
                if material is not None:
                    return _material(material)
        return None

    def _array(self, name: str, columns: int, dtype: Any) -> np.ndarray:
        value = self.object.get(name)
        return np.empty((0, columns), dtype) if value is None else value


def _first(values: dict[str, Any], *names: str) -> Any:
    for name in names:
        if values.get(name) is not None:
            return values[name]
    return None


@dataclasses.dataclass(eq=False)
class Camera:
    """A camera and where it is: `world` of the node it hangs below."""
    name: str
    node: Node | None
    world: np.ndarray | None
    attributes: dict[str, Any] = dataclasses.field(repr=False)


_LIGHT_TYPES = {0: "directional", 1: "point", 2: "spot", 3: "area"}


@dataclasses.dataclass(eq=False)
class Light:
    """A light; `type` is directional, point, spot or area."""
    name: str
    type: str
    node: Node | None
    world: np.ndarray | None
    attributes: dict[str, Any] = dataclasses.field(repr=False)


@dataclasses.dataclass(eq=False)
class Skin:
    """A skinned mesh: for vertex i, `joint_counts[i]` influences follow in
    `joint_indices` (indices into `joints`) and `weights`."""
    name: str
    mesh: Mesh | None
    joints: list[str]
    joint_counts: np.ndarray | None
    joint_indices: np.ndarray | None
    weights: np.ndarray | None
    bind_poses: list[np.ndarray]


@dataclasses.dataclass(eq=False)
class Animation:
    """An animation clip: its time range in seconds and its channels' names."""
    name: str
    start: float
    end: float
    channels: list[str]


class Scene(_native.Scene):
    """An imported scene; made by load() or read_json()."""

    def _walk(self) -> list[Node]:
        nodes: list[Node] = []
        top = self._scene_object()
        root = top.get("root") if top is not None else None
        if root is None:
            return nodes
        on_path: set[Any] = set()

        def visit(obj: Any, parent: Node | None) -> Node:
            local = obj.local()
            if local is None:
                local = np.eye(4)
            world = local if parent is None else parent.world @ local
            path = obj.name if parent is None else f"{parent.path}/{obj.name}"
            node = Node(obj.name, path, parent, [], local, world, [], obj)
            nodes.append(node)
            on_path.add(obj)
            for child in obj.get("children") or []:
                if child is None or child in on_path:
                    continue
                if child.type == "node":
                    node.children.append(visit(child, node))
                else:
                    node.objects.append(child)
            on_path.discard(obj)
            return node

        visit(root, None)
        return nodes

    @property
    def nodes(self) -> list[Node]:
        """Every node, depth first from the root."""
        return self._walk()

    @property
    def meshes(self) -> list[Mesh]:
        return [Mesh(obj) for obj in self._objects("mesh")]

    @property
    def materials(self) -> list[Material]:
        return [_material(obj) for obj in self._objects()
                if obj.type.endswith("Material")]

    def _placed(self, type_name: str) -> list[tuple[Any, Node | None]]:
        places: dict[Any, Node] = {}
        for node in self._walk():
            for obj in node.objects:
                if obj.type == type_name:
                    places.setdefault(obj, node)
        return [(obj, places.get(obj)) for obj in self._objects(type_name)]

    def _placed_records(self, type_name: str, record: Any, *leading: Any) -> list[Any]:
        """One `record` per object of the type: its name, what `leading`
        derives from the object, its node, the node's world and its attributes."""
        return [record(obj.name, *(derive(obj) for derive in leading), node,
                       None if node is None else node.world, obj.attributes())
                for obj, node in self._placed(type_name)]

    @property
    def cameras(self) -> list[Camera]:
        return self._placed_records("camera", Camera)

    @property
    def lights(self) -> list[Light]:
        return self._placed_records(
            "light", Light, lambda obj: _LIGHT_TYPES.get(obj.get("lightType", 0), "other"))

    @property
    def skins(self) -> list[Skin]:
        skins = []
        for obj in self._objects("skin"):
            base = obj.get("baseMesh")
            sets = (base.get("jointsSets") or []) if base is not None else []
            poses = (base.get("bindPoseSets") or []) if base is not None else []
            joints_set = _item(sets, obj.get("jointsSetIndex", 0)) or {}
            pose_set = _item(poses, obj.get("bindPoseSetIndex", 0)) or {}
            skins.append(Skin(
                obj.name, Mesh(base) if base is not None else None,
                [joint.name for joint in obj.get("joints") or [] if joint is not None],
                joints_set.get("jointCounts"), joints_set.get("indices"),
                joints_set.get("weights"), list(pose_set.get("transforms") or [])))
        return skins

    @property
    def animations(self) -> list[Animation]:
        return [Animation(obj.name, obj.get("startTime", 0.0), obj.get("endTime", 0.0),
                          [c.name for c in obj.get("keyframeChannels") or [] if c is not None])
                for obj in self._objects("animClip")]

    @property
    def time_range(self) -> tuple[float, float]:
        """The scene's animation range in seconds."""
        top = self._scene_object()
        if top is None:
            return (0.0, 0.0)
        return (top.get("startTime", 0.0), top.get("endTime", 0.0))

    def pose(self, t: float) -> dict[str, tuple[Any, Any, Any]]:
        """Plays the animation at `t` seconds: node path -> (translate,
        rotate as a w, x, y, z quaternion, scale)."""
        self._play(float(t))
        return {node.path: (node.object.get("translate", (0.0, 0.0, 0.0)),
                            node.object.get("rotate", (1.0, 0.0, 0.0, 0.0)),
                            node.object.get("scale", (1.0, 1.0, 1.0)))
                for node in self._walk()}

    def world(self, t: float) -> dict[str, np.ndarray]:
        """Plays the animation at `t` seconds: node path -> world 4x4."""
        self._play(float(t))
        return {node.path: node.world for node in self._walk()}

    def export(self, path: str | os.PathLike, *, layout: str = "list") -> None:
        """Writes the scene to `path`: glTF 2.0 for .glb (one file) and .gltf
        (buffer and images beside it), the scene document for .json (in
        `layout`). What glTF cannot hold is left out; see `warnings`."""
        target = os.fspath(path)
        if target.lower().endswith(".json"):
            with open(target, "w", encoding="utf-8") as out:
                out.write(self.to_json(layout))
        else:
            self._export_gltf(target)


def _item(values: list[Any], index: int) -> Any:
    return values[index] if 0 <= index < len(values) else None
