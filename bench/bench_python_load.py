#!/usr/bin/env python3
"""One run of the Python binding's benchmark in this process: the time of
scene_assimp.load(MODEL) (wall and CPU of the load alone, the interpreter's
start left out, as import_case leaves out the process start) and the time to
get every mesh's positions as a numpy array, which should be a view.

usage: bench_python_load.py MODEL
Output, one line: "python seconds=<wall> cpu=<cpu> positions_us=<per access> meshes=<n>
vertices=<n>"
"""

import sys
import time

import scene_assimp


def main(model: str) -> None:
    wall, cpu = time.perf_counter(), time.process_time()
    scene = scene_assimp.load(model)
    wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
    meshes = scene.meshes
    reps = 2000
    start = time.perf_counter()
    for _ in range(reps):
        for mesh in meshes:
            positions = mesh.positions
    access = (time.perf_counter() - start) / (reps * len(meshes)) * 1e6
    vertices = sum(len(mesh.positions) for mesh in meshes)
    assert positions.base is scene
    print(f"python seconds={wall:.4f} cpu={cpu:.4f} positions_us={access:.2f} "
          f"meshes={len(meshes)} vertices={vertices}")


if __name__ == "__main__":
    main(sys.argv[1])
