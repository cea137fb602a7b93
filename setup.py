"""Builds the Python package with CMake for `pip install .`.

The wheel holds one folder that needs nothing outside it but Debian's runtime
libraries:
    scene_assimp/                     the package and its native module
    scene_assimp/lib/                 libbase1.so.1, libscene.so.1, libscene_gltf.so.1
    scene_assimp/lib/scene_assimp/plugins/scene_assimp.so
the native module finding the libraries through its rpath, and the libraries
the importer module where they look for it in an installed tree.
"""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
VERSION = re.search(r"project\(scene_assimp VERSION ([0-9.]+)",
                    open(os.path.join(ROOT, "CMakeLists.txt")).read()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.join(ROOT, "build", "pip")
        configure = ["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DSCENE_TESTS=OFF", f"-DPython3_EXECUTABLE={sys.executable}",
                     "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON", "-DSCENE_PYTHON_RPATH=$ORIGIN/lib"]
        if shutil.which("ccache"):
            configure.append("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
        subprocess.check_call(configure)
        subprocess.check_call(["cmake", "--build", build, "-j2", "--target",
                               "scene_assimp_python", "scene_assimp"])
        target = self.get_ext_fullpath(ext.name)
        package = os.path.dirname(target)
        plugins = os.path.join(package, "lib", "scene_assimp", "plugins")
        os.makedirs(plugins, exist_ok=True)
        native = [f for f in os.listdir(os.path.join(build, "python", "scene_assimp"))
                  if f.startswith("_native") and f.endswith(".so")]
        shutil.copyfile(os.path.join(build, "python", "scene_assimp", native[0]), target)
        for library in ("base/libbase1.so.1", "scene/libscene.so.1", "gltf/libscene_gltf.so.1"):
            shutil.copyfile(os.path.join(build, library),
                            os.path.join(package, "lib", os.path.basename(library)))
        shutil.copyfile(os.path.join(build, "scene_assimp", "scene_assimp.so"),
                        os.path.join(plugins, "scene_assimp.so"))


setup(
    name="scene_assimp",
    version=VERSION,
    description="Imported 3D scenes as numpy arrays, for every format assimp reads",
    packages=["scene_assimp"],
    package_dir={"scene_assimp": "python/scene_assimp"},
    package_data={"scene_assimp": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("scene_assimp._native", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    install_requires=["numpy"],
    zip_safe=False,
)
