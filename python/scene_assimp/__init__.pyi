import os
from typing import Any, Literal

import numpy as np
import numpy.typing as npt

__version__: str

class ImportError(RuntimeError): ...

def load(path: str | os.PathLike[str], *, isolated: bool = ..., timeout: float | None = ...,
         max_memory: int | None = ..., **options: Any) -> Scene: ...
def read_json(path: str | os.PathLike[str]) -> Scene: ...
def formats() -> list[str]: ...

class Object:
    """An object of the scene: its type, name and attributes."""
    type: str
    name: str
    id: int
    def get(self, name: str, default: Any = ...) -> Any: ...
    def attributes(self) -> dict[str, Any]: ...
    def local(self) -> npt.NDArray[np.float64] | None: ...
    def triangles(self) -> npt.NDArray[np.int32]: ...

class Node:
    name: str
    path: str
    parent: Node | None
    children: list[Node]
    local: npt.NDArray[np.float64]
    world: npt.NDArray[np.float64]
    objects: list[Object]
    object: Object

class Texture:
    name: str
    type: str
    file: str | None
    data: npt.NDArray[np.uint8] | None
    attributes: dict[str, Any]

class Material:
    name: str
    type: str
    attributes: dict[str, Any]

class Mesh:
    object: Object
    name: str
    def __init__(self, obj: Object) -> None: ...
    @property
    def positions(self) -> npt.NDArray[np.float32]: ...
    @property
    def normals(self) -> npt.NDArray[np.float32] | None: ...
    @property
    def tangents(self) -> npt.NDArray[np.float32] | None: ...
    @property
    def uvs(self) -> list[npt.NDArray[np.float32]]: ...
    @property
    def colors(self) -> list[npt.NDArray[np.float32]]: ...
    @property
    def triangles(self) -> npt.NDArray[np.int32]: ...
    @property
    def material(self) -> Material | None: ...

class Camera:
    name: str
    node: Node | None
    world: npt.NDArray[np.float64] | None
    attributes: dict[str, Any]

class Light:
    name: str
    type: Literal["directional", "point", "spot", "area", "other"]
    node: Node | None
    world: npt.NDArray[np.float64] | None
    attributes: dict[str, Any]

class Skin:
    name: str
    mesh: Mesh | None
    joints: list[str]
    joint_counts: npt.NDArray[np.uint8] | npt.NDArray[np.uint16] | None
    joint_indices: npt.NDArray[np.uint16] | None
    weights: npt.NDArray[np.float32] | None
    bind_poses: list[npt.NDArray[np.float64]]

class Animation:
    name: str
    start: float
    end: float
    channels: list[str]

class Scene:
    @property
    def nodes(self) -> list[Node]: ...
    @property
    def meshes(self) -> list[Mesh]: ...
    @property
    def materials(self) -> list[Material]: ...
    @property
    def cameras(self) -> list[Camera]: ...
    @property
    def lights(self) -> list[Light]: ...
    @property
    def skins(self) -> list[Skin]: ...
    @property
    def animations(self) -> list[Animation]: ...
    @property
    def time_range(self) -> tuple[float, float]: ...
    @property
    def warnings(self) -> list[str]: ...
    def pose(self, t: float) -> dict[str, tuple[tuple[float, float, float],
                                                tuple[float, float, float, float],
                                                tuple[float, float, float]]]: ...
    def world(self, t: float) -> dict[str, npt.NDArray[np.float64]]: ...
    def to_json(self, layout: Literal["keyed", "list"] = ...) -> str: ...
    def export(self, path: str | os.PathLike[str], *,
               layout: Literal["keyed", "list"] = ...) -> None: ...
