"""The type stubs declare what the module has, and nothing it lacks, so that
editors complete the real names; the record fields match the bindings."""
import ast
import inspect
import os

import velmo

STUB = os.path.join(os.path.dirname(velmo.__file__), "__init__.pyi")


def stub_tree():
    with open(STUB) as f:
        return ast.parse(f.read())


def declared(body):
    names = set()
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(t.id for t in node.targets)
    return names


def public(cls):
    own = set()
    for klass in inspect.getmro(cls):
        if klass is object or klass.__module__ == "pybind11_builtins":
            continue
        own.update(n for n in vars(klass) if not n.startswith("_") or n in ("__len__", "__getitem__", "__iter__"))
    return own - {"name", "value"} if hasattr(cls, "__members__") else own


def test_every_public_name_is_declared_and_exists():
    tree = stub_tree()
    top = declared(tree.body)
    assert set(velmo.__all__) <= top | {"detect_file", "detection_record"}
    for name in top - {"_Path", "_Image", "_Float32", "_Float64", "_Size", "_Record"}:
        assert hasattr(velmo, name), f"the stub declares velmo.{name}, which does not exist"


def test_every_class_member_is_declared_and_exists():
    classes = {n.name: n for n in stub_tree().body if isinstance(n, ast.ClassDef)}

    def stub_members(node):  # its own and its declared bases'
        bases = [classes[b.id] for b in node.bases if isinstance(b, ast.Name) and b.id in classes]
        return declared(node.body).union(*(stub_members(b) for b in bases))

    for node in classes.values():
        cls = getattr(velmo, node.name)
        stub = stub_members(node) - {"__init__"}
        for name in stub:
            assert hasattr(cls, name), f"the stub declares {node.name}.{name}, which does not exist"
        if node.name not in ("Error", "MissingFile", "BadValue"):  # exceptions: BaseException's members
            missing = {n for n in public(cls) if n not in stub}
            assert not missing, f"{node.name}: not in the stub: {sorted(missing)}"


def test_record_fields_match_the_stub():
    classes = {n.name: n for n in stub_tree().body if isinstance(n, ast.ClassDef)}
    records = ["DetectorOptions", "Detection", "DetectionDebug", "Camera", "Pose", "MarkerPose", "BoardPose",
               "PreviousPose", "BoardPoseOptions", "BoardDetection", "CalibrationOptions", "CalibrationView",
               "Calibration"]
    methods = {"__init__", "_fields", "classic", "from_file", "from_classic", "scaled_to", "for_image", "check",
               "rotation", "matrix", "empty"}
    for name in records:
        stub = declared(classes[name].body) - methods
        if name in ("MarkerPose", "BoardPose"):
            stub -= {"pose"}  # a method there, a field elsewhere
        assert stub == set(getattr(velmo, name)._fields), name


def test_version_is_the_projects():
    with open(os.path.join(os.environ.get("VELMO_SOURCE_DIR", ""), "CMakeLists.txt")) as f:
        assert f"project(velmo VERSION {velmo.__version__} " in f.read()


def test_functions_and_classes_have_docstrings():
    for name in velmo.__all__:
        obj = getattr(velmo, name)
        assert (obj.__doc__ or "").strip(), f"velmo.{name} has no docstring"
    for name in ["detect", "detect_debug"]:
        assert "image" in getattr(velmo.Detector, name).__doc__
    for record in [velmo.DetectorOptions, velmo.Camera, velmo.Pose, velmo.MarkerPose, velmo.BoardPose,
                   velmo.BoardPoseOptions, velmo.CalibrationOptions, velmo.Calibration]:
        for name in record._fields:
            assert getattr(record, name).__doc__.strip(), f"{record.__name__}.{name} has no docstring"
