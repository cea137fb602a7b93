"""The Python package on the project's sample and on corpus files."""

import gc
import gzip
import json
import os
import shutil
import subprocess
import sys
import zipfile

import numpy as np
import pytest

import scene_assimp

SAMPLES = os.environ.get("SCENE_SAMPLES", os.path.join(os.path.dirname(__file__),
                                                       "../../samples"))
SAMPLE = os.path.join(SAMPLES, "sample.gltf")
MUTATE = os.path.join(os.path.dirname(__file__), "../../host/tests/mutate.py")
CORPUS = os.environ.get("SCENE_CORPUS", "/usr/share/assimp/models")


def corpus(relative):
    path = os.path.join(CORPUS, relative)
    if not os.path.exists(path):
        pytest.skip(f"{path} not installed (assimp-testmodels)")
    return path


@pytest.fixture(scope="module")
def sample():
    return scene_assimp.load(SAMPLE)


def test_nodes_form_one_tree_with_consistent_transforms(sample):
    nodes = sample.nodes
    assert nodes and nodes[0].parent is None
    for node in nodes:
        assert node.local.shape == node.world.shape == (4, 4)
        expected = node.local if node.parent is None else node.parent.world @ node.local
        np.testing.assert_allclose(node.world, expected, atol=1e-9)
        assert all(child.parent is node for child in node.children)
    assert len({node.path for node in nodes}) == len(nodes)


def test_meshes_materials_and_textures(sample):
    meshes = sample.meshes
    assert meshes
    for mesh in meshes:
        n = len(mesh.positions)
        assert mesh.positions.dtype == np.float32 and mesh.positions.shape == (n, 3)
        assert mesh.normals.shape == (n, 3)
        assert all(uv.shape == (n, 2) for uv in mesh.uvs)
        assert mesh.triangles.dtype == np.int32 and mesh.triangles.shape[1] == 3
        assert 0 <= mesh.triangles.min() and mesh.triangles.max() < n
    textured = [m for m in meshes if m.material and m.uvs]
    assert textured, "the sample's textured mesh"
    material = textured[0].material
    assert material.name in {m.name for m in sample.materials}
    textures = [v for v in material.attributes.values() if isinstance(v, scene_assimp.Texture)]
    assert any(t.file and t.file.endswith("checker.png") for t in textures)


def test_cameras_lights_skins_animation(sample):
    (camera,) = sample.cameras
    assert camera.node is not None and camera.world.shape == (4, 4)
    assert camera.attributes["focalLength"] > 0
    (light,) = sample.lights
    assert light.type == "point" and light.world is not None
    (skin,) = sample.skins
    assert len(skin.joints) == 2 and skin.mesh is not None
    assert skin.weights.dtype == np.float32
    assert int(skin.joint_counts.sum()) == len(skin.weights) == len(skin.joint_indices)
    assert sample.animations and sample.animations[0].channels
    start, end = sample.time_range
    assert end > start
    pose = sample.pose(start)
    assert set(pose) == {node.path for node in sample.nodes}
    translate, rotate, scale = next(iter(pose.values()))
    assert len(translate) == 3 and len(rotate) == 4 and len(scale) == 3
    middle = (start + end) / 2
    first, later = sample.world(start), sample.world(middle)
    assert any(not np.allclose(first[p], later[p]) for p in first), "nothing moved"
    # The scene's nodes follow the played time; the poses are the host's.
    by_path = {node.path: node.world for node in sample.nodes}
    assert all(np.allclose(by_path[p], later[p]) for p in later)
    pose = {path.rsplit("/", 1)[-1]: value for path, value in sample.pose(middle).items()}
    np.testing.assert_allclose(pose["Pivot"][0], (2, 0.5, 0))
    np.testing.assert_allclose(pose["Bone1"][1], (0.939692616, 0, 0, 0.342020094), atol=1e-7)


def test_arrays_are_read_only_views_that_keep_the_scene_alive():
    scene = scene_assimp.load(SAMPLE)
    positions = scene.meshes[0].positions
    assert positions.base is scene
    assert not positions.flags.writeable and not positions.flags.owndata
    assert positions.ctypes.data == scene.meshes[0].positions.ctypes.data
    with pytest.raises(ValueError):
        positions[0, 0] = 1
    copy = positions.copy()
    del scene
    gc.collect()
    np.testing.assert_array_equal(positions, copy)


def test_embedded_image_is_a_view_of_the_buffer():
    scene = scene_assimp.load(corpus("glTF2/BoxTextured-glTF-Binary/BoxTextured.glb"))
    textures = [v for m in scene.materials for v in m.attributes.values()
                if isinstance(v, scene_assimp.Texture) and v.data is not None]
    assert textures and bytes(textures[0].data[:4]) == b"\x89PNG"
    buffers = [o.get("data") for o in scene._objects("buffer")]
    start = textures[0].data.ctypes.data
    assert any(b.ctypes.data <= start < b.ctypes.data + b.nbytes for b in buffers if b is not None)


@pytest.mark.parametrize("relative", [
    "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
    "OBJ/spider.obj",
    "Collada/duck.dae",
    "FBX/box.fbx",
    "PLY/cube_binary.ply",
    "X/test.x",
])
def test_corpus_meshes(relative):
    scene = scene_assimp.load(corpus(relative))
    assert scene.meshes and scene.nodes
    for mesh in scene.meshes:
        if len(mesh.triangles):
            assert mesh.triangles.max() < len(mesh.positions)


def test_archives_and_compressed_files(tmp_path):
    archive = tmp_path / "sample.zip"
    with zipfile.ZipFile(archive, "w") as out:
        for name in ("sample.gltf", "sample.bin", "checker.png"):
            out.write(os.path.join(SAMPLES, name), f"model/{name}")
    packed = scene_assimp.load(archive)
    assert len(packed.meshes) == len(scene_assimp.load(SAMPLE).meshes)
    ply = tmp_path / "cube.ply.gz"
    with open(corpus("PLY/cube_binary.ply"), "rb") as src, gzip.open(ply, "wb") as dst:
        shutil.copyfileobj(src, dst)
    assert len(scene_assimp.load(ply).meshes[0].positions) > 0


def test_options():
    plain = scene_assimp.load(SAMPLE, import_normals="none", up_axis="z", import_cameras=False)
    assert plain.meshes[0].normals is None
    assert not plain.cameras
    assert plain._scene_object().get("upAxis") == 2
    # An option only the importer module reads: the same faces, turned round.
    flipped = scene_assimp.load(SAMPLE, import_flip_face_winding=True).meshes[0].triangles
    usual = scene_assimp.load(SAMPLE).meshes[0].triangles
    assert not np.array_equal(flipped, usual)
    assert sorted(map(sorted, flipped.tolist())) == sorted(map(sorted, usual.tolist()))


@pytest.mark.parametrize("call, error, text", [
    (lambda: scene_assimp.load(SAMPLE, import_nromals="none"), ValueError, "import_normals"),
    (lambda: scene_assimp.load(SAMPLE, import_normals="sometimes"), ValueError, "compute"),
    (lambda: scene_assimp.load(SAMPLE, import_cameras="maybe"), ValueError, "import_cameras"),
    (lambda: scene_assimp.load(SAMPLE, timeout=3), ValueError, "isolated"),
    (lambda: scene_assimp.load("/nonexistent/model.obj"), scene_assimp.ImportError,
     "model.obj"),
    (lambda: scene_assimp.load(os.path.join(SAMPLES, "make_sample.py")),
     scene_assimp.ImportError, "make_sample.py"),
    (lambda: scene_assimp.read_json(SAMPLE + ".missing"), scene_assimp.ImportError, "missing"),
    (lambda: scene_assimp.load(SAMPLE).to_json(layout="yaml"), ValueError, "list"),
    (lambda: scene_assimp.load(SAMPLE).export("/tmp/scene.fbx"), ValueError, ".glb"),
    (lambda: scene_assimp.Scene().export("/tmp/scene.glb"), ValueError, "holds nothing"),
])
def test_bad_input_raises(call, error, text):
    with pytest.raises(error, match=text):
        call()


def test_json_round_trip(tmp_path, sample):
    document = sample.to_json(layout="list")
    assert isinstance(json.loads(document), list)
    path = tmp_path / "scene.json"
    path.write_text(sample.to_json())
    back = scene_assimp.read_json(path)
    assert back.to_json() == sample.to_json()
    np.testing.assert_array_equal(back.meshes[0].positions, sample.meshes[0].positions)


@pytest.mark.parametrize("name, side_files", [("out.glb", []), ("out.gltf", ["out.bin"]),
                                               ("out.json", [])])
def test_export_reads_back_the_same_meshes(tmp_path, sample, name, side_files):
    sample.export(tmp_path / name)
    for side in side_files:
        assert (tmp_path / side).stat().st_size > 0
    back = (scene_assimp.read_json if name.endswith(".json") else scene_assimp.load)(
        tmp_path / name)
    assert len(back.meshes) == len(sample.meshes)
    for ours, theirs in zip(sample.meshes, back.meshes):
        np.testing.assert_allclose(theirs.positions, ours.positions, atol=1e-5)
        assert theirs.triangles.shape == ours.triangles.shape


def test_isolated_load_matches_and_survives_a_crash(tmp_path):
    isolated = scene_assimp.load(SAMPLE, isolated=True, timeout=120)
    direct = scene_assimp.load(SAMPLE)
    assert [m.name for m in isolated.meshes] == [m.name for m in direct.meshes]
    np.testing.assert_array_equal(isolated.meshes[0].positions, direct.meshes[0].positions)
    # Inputs the host's crash test makes: one aborts the reader, one hangs it.
    crashing, hanging = tmp_path / "crash.3mf", tmp_path / "hang.ply"
    subprocess.run([sys.executable, MUTATE, "342", corpus("3MF/box.3mf"), crashing], check=True)
    hanging.write_bytes(open(corpus("PLY/cube_binary.ply"), "rb").read()[:44])
    with pytest.raises(scene_assimp.ImportError, match="crash.3mf': the reader crashed"):
        scene_assimp.load(crashing, isolated=True, timeout=60)
    with pytest.raises(scene_assimp.ImportError, match="hang.ply': gave up after 2 s"):
        scene_assimp.load(hanging, isolated=True, timeout=2)
    with pytest.raises(ValueError, match="import_normals"):
        scene_assimp.load(SAMPLE, isolated=True, import_normals="sometimes")


def test_formats_and_version():
    assert {"gltf", "glb", "obj", "fbx"} <= set(scene_assimp.formats())
    assert scene_assimp.__version__.count(".") == 2
