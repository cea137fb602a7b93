#!/usr/bin/env python3
"""Prints the node tree of a model: each node's world position, and below it
the meshes it holds with their vertex and triangle counts.

usage: print_tree.py MODEL
"""

import sys

import scene_assimp


def main(path: str) -> None:
    scene = scene_assimp.load(path)
    for node in scene.nodes:
        depth = node.path.count("/")
        x, y, z = node.world[:3, 3]
        print(f"{'  ' * depth}{node.name}  at ({x:.3g}, {y:.3g}, {z:.3g})")
        for obj in node.objects:
            if obj.type == "mesh":
                mesh = scene_assimp.Mesh(obj)
                print(f"{'  ' * (depth + 1)}mesh {mesh.name}: {len(mesh.positions)} positions, "
                      f"{len(mesh.triangles)} triangles")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    main(sys.argv[1])
