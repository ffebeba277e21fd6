"""The package's own build backend (PEP 517), so that `pip install ./python`
needs nothing from an index: the package is pure Python, and a wheel is a
zip file with three files of metadata. It writes only into the directory
pip gives it, never into the source tree.

The wheel records the directory of the libqorpcx-image it is built with,
in qorpcx/_install.py:

- QORPCX_IMAGE_LIBRARY, when set while building: the full path of the
  library file (libqorpcx-image.so.1 must lie beside it);
- else the library directory of the pkg-config module qorpcx-image, where
  pkg-config finds one holding the library (an installed prefix, with
  PKG_CONFIG_PATH naming its lib/pkgconfig);
- else none: the package loads libqorpcx-image.so.1 through the loader's
  own search, and its ImportError says to set QORPCX_IMAGE_LIBRARY.
"""

import base64
import hashlib
import io
import os
import subprocess
import sys
import tarfile
import zipfile

try:
    import tomllib
except ImportError:  # Python < 3.11
    tomllib = None

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "qorpcx"
SONAME = "libqorpcx-image.so.1"
ENV_LIBRARY = "QORPCX_IMAGE_LIBRARY"
# A fixed date for every member, so that two builds give the same wheel.
ZIP_DATE = (1980, 1, 1, 0, 0, 0)


def _project():
    if tomllib is None:
        raise RuntimeError("building qorpcx needs Python 3.11 or later (tomllib)")
    with open(os.path.join(SOURCE, "pyproject.toml"), "rb") as f:
        return tomllib.load(f)["project"]


def _libdir():
    """The library directory to record, or None."""
    named = os.environ.get(ENV_LIBRARY)
    if named:
        libdir = os.path.dirname(named)
        if not os.path.isabs(named) or not os.path.isfile(os.path.join(libdir, SONAME)):
            raise RuntimeError(f"{ENV_LIBRARY} must name the library by its full path, beside {SONAME}: {named!r}")
        return libdir
    try:
        libdir = subprocess.run(
            ["pkg-config", "--variable=libdir", "qorpcx-image"], capture_output=True, text=True, check=True
        ).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return None
    libdir = os.path.normpath(libdir)
    return libdir if os.path.isabs(libdir) and os.path.isfile(os.path.join(libdir, SONAME)) else None


def _install_module(libdir):
    if libdir is None:
        return (
            "# Written by the wheel's build, which found no libqorpcx-image: the\n"
            "# loader's own search, or QORPCX_IMAGE_LIBRARY, finds it.\n"
        )
    return f"# Written by the wheel's build: where its libqorpcx-image lies.\nLIBDIR = {libdir!r}\n"


def _metadata(project):
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {project['version']}",
        f"Summary: {project['description']}",
        f"Requires-Python: {project['requires-python']}",
    ]
    lines += [f"Requires-Dist: {d}" for d in project.get("dependencies", [])]
    for extra, deps in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {d}; extra == "{extra}"' for d in deps]
    readme = project.get("readme")
    body = ""
    if readme:
        lines.append("Description-Content-Type: text/markdown")
        with open(os.path.join(SOURCE, readme), encoding="utf-8") as f:
            body = "\n" + f.read()
    return "\n".join(lines) + "\n" + body


def _modules():
    directory = os.path.join(SOURCE, PACKAGE)
    return sorted(n for n in os.listdir(directory) if n.endswith(".py") and n != "_install.py")


def _dist_info(project):
    return f"{project['name']}-{project['version']}.dist-info"


def _wheel_name(project):
    return f"{project['name']}-{project['version']}-py3-none-any.whl"


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


# The hooks pip calls.


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    project = _project()
    libdir = _libdir()
    if libdir is None:
        print(f"qorpcx: no libqorpcx-image found; set {ENV_LIBRARY} to record one", file=sys.stderr)
    files = []
    for name in _modules():
        with open(os.path.join(SOURCE, PACKAGE, name), "rb") as f:
            files.append((f"{PACKAGE}/{name}", f.read()))
    files.append((f"{PACKAGE}/_install.py", _install_module(libdir).encode()))
    info = _dist_info(project)
    files.append((f"{info}/METADATA", _metadata(project).encode()))
    wheel = "Wheel-Version: 1.0\nGenerator: qorpcx_build\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
    files.append((f"{info}/WHEEL", wheel.encode()))
    files.append((f"{info}/top_level.txt", f"{PACKAGE}\n".encode()))
    record = [_record_line(n, d) for n, d in files] + [f"{info}/RECORD,,"]
    files.append((f"{info}/RECORD", ("\n".join(record) + "\n").encode()))

    name = _wheel_name(project)
    path = os.path.join(wheel_directory, name)
    # Written under another name and renamed: pip never sees half a wheel.
    partial = path + ".part"
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as whl:
        for member, data in files:
            entry = zipfile.ZipInfo(member, ZIP_DATE)
            entry.external_attr = 0o644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            whl.writestr(entry, data)
    os.replace(partial, path)
    return name


def build_sdist(sdist_directory, config_settings=None):
    project = _project()
    base = f"{project['name']}-{project['version']}"
    members = ["pyproject.toml", "README.md", "backend/qorpcx_build.py"]
    members += [f"{PACKAGE}/{n}" for n in _modules()]
    tests = os.path.join(SOURCE, "tests")
    if os.path.isdir(tests):
        members += [f"tests/{n}" for n in sorted(os.listdir(tests)) if n.endswith(".py")]
    name = base + ".tar.gz"
    path = os.path.join(sdist_directory, name)
    partial = path + ".part"
    with tarfile.open(partial, "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for member in members:
            with open(os.path.join(SOURCE, member), "rb") as f:
                data = f.read()
            entry = tarfile.TarInfo(f"{base}/{member}")
            entry.size, entry.mode, entry.mtime = len(data), 0o644, 0
            tar.addfile(entry, io.BytesIO(data))
        pkg_info = _metadata(project).encode()
        entry = tarfile.TarInfo(f"{base}/PKG-INFO")
        entry.size, entry.mode, entry.mtime = len(pkg_info), 0o644, 0
        tar.addfile(entry, io.BytesIO(pkg_info))
    os.replace(partial, path)
    return name
