"""Builds quaverly._quaverly through CMake (CMakeLists.txt beside this file),
which compiles libquaverly-stream from the source tree above as a static
library and links it into the module. Nothing is downloaded.

Environment:
  QUAVERLY_SOURCE_DIR     the Quaverly source tree (default: the folder above)
  QUAVERLY_CMAKE_BUILD_DIR  CMake's build folder, kept between builds
                            (default: under setuptools' build_temp)
  CMAKE_BUILD_PARALLEL_LEVEL  compile jobs (default 4)
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        source_dir = Path(os.environ.get("QUAVERLY_SOURCE_DIR", HERE.parent)).resolve()
        if not (source_dir / "capi" / "include" / "quaverly" / "quaverly.h").is_file():
            raise RuntimeError(f"no Quaverly source tree at {source_dir} (set QUAVERLY_SOURCE_DIR)")
        build_dir = Path(os.environ.get("QUAVERLY_CMAKE_BUILD_DIR") or Path(self.build_temp) / "cmake").resolve()
        module_dir = build_dir / "module"
        build_type = "Debug" if self.debug else "Release"
        configure = [
            "cmake", "-S", str(HERE), "-B", str(build_dir),
            f"-DCMAKE_BUILD_TYPE={build_type}",
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-DQUAVERLY_SOURCE_DIR={source_dir}",
            f"-DQUAVERLY_MODULE_DIR={module_dir}",
        ]
        if shutil.which("ninja") and not (build_dir / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "_quaverly", "-j", jobs], check=True)
        built = sorted(module_dir.glob("_quaverly*.so")) + sorted(module_dir.glob("_quaverly*.pyd"))
        if not built:
            raise RuntimeError(f"CMake built no module in {module_dir}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    ext_modules=[Extension("quaverly._quaverly", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
