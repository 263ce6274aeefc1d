"""Records of velmo.detect_file or velmo.dask as an MCAP recording, the file
that `velmo detect --format mcap` writes and Foxglove opens:

    import velmo, velmo.mcap

    records = [r for p in paths for r in velmo.detect_file(p, camera=camera, marker_size=0.05)]
    velmo.mcap.write(records, "run.mcap")

Channels (topics under `topic_prefix`): PREFIX/detections (velmo.Detections:
each record as JSON), PREFIX/annotations (foxglove.ImageAnnotations), and
for records with poses PREFIX/tf (foxglove.FrameTransforms: camera ->
marker_ID and camera -> board) and PREFIX/poses (foxglove.PosesInFrame).
Log times follow the tool: a video's frames at their position, images one
second apart, each input one second after the last time of the one before.

Chunks are zstd-compressed with Debian's python3-zstandard, or left
uncompressed ("none") without it. The file is written under a temporary
name beside `path` and renamed when complete: a failure leaves no file
under `path`.
"""
import json
import math
import os
import struct
import tempfile
import zlib

try:
    import zstandard
except ImportError:  # pragma: no cover - the recording is then uncompressed
    zstandard = None

__all__ = ["write", "RECORD_SCHEMA"]

#: Version of the record layout that velmo.Detections carries.
RECORD_SCHEMA = 1

_MAGIC = b"\x89MCAP0\r\n"
_SECOND = 1_000_000_000
_CHUNK_BYTES = 1 << 20


def _record(opcode, body):
    return struct.pack("<BQ", opcode, len(body)) + body


def _text(s):
    data = s.encode() if isinstance(s, str) else s
    return struct.pack("<I", len(data)) + data


def _string_map(values):
    return _text(b"".join(_text(k) + _text(v) for k, v in sorted(values.items())))


# JSON Schemas: every field of an object required, as Foxglove publishes them.
def _object(fields, title=None):
    schema = {"type": "object", "properties": dict(fields), "required": list(dict(fields))}
    if title:
        schema = {"title": title, **schema}
    return schema


_NUMBER = {"type": "number"}
_STRING = {"type": "string"}
_COUNT = {"type": "integer", "minimum": 0}
_TIME = _object([("sec", _COUNT), ("nsec", {"type": "integer", "minimum": 0, "maximum": 999999999})])
_POINT2 = _object([("x", _NUMBER), ("y", _NUMBER)], "foxglove.Point2")
_VECTOR3 = _object([("x", _NUMBER), ("y", _NUMBER), ("z", _NUMBER)], "foxglove.Vector3")
_QUATERNION = _object([("x", _NUMBER), ("y", _NUMBER), ("z", _NUMBER), ("w", _NUMBER)], "foxglove.Quaternion")
_COLOR = _object([("r", _NUMBER), ("g", _NUMBER), ("b", _NUMBER), ("a", _NUMBER)], "foxglove.Color")


def _array(items, exactly=None):
    a = {"type": "array", "items": items}
    if exactly is not None:
        a.update(minItems=exactly, maxItems=exactly)
    return a


def _schemas():
    circle = _object([("timestamp", _TIME), ("position", _POINT2), ("diameter", _NUMBER), ("thickness", _NUMBER),
                      ("fill_color", _COLOR), ("outline_color", _COLOR)], "foxglove.CircleAnnotation")
    points = _object([("timestamp", _TIME), ("type", {"type": "integer", "minimum": 0, "maximum": 4}),
                      ("points", _array(_POINT2)), ("outline_color", _COLOR), ("outline_colors", _array(_COLOR)),
                      ("fill_color", _COLOR), ("thickness", _NUMBER)], "foxglove.PointsAnnotation")
    text = _object([("timestamp", _TIME), ("position", _POINT2), ("text", _STRING), ("font_size", _NUMBER),
                    ("text_color", _COLOR), ("background_color", _COLOR)], "foxglove.TextAnnotation")
    transform = _object([("timestamp", _TIME), ("parent_frame_id", _STRING), ("child_frame_id", _STRING),
                         ("translation", _VECTOR3), ("rotation", _QUATERNION)], "foxglove.FrameTransform")
    pose = _object([("position", _VECTOR3), ("orientation", _QUATERNION)], "foxglove.Pose")
    vec3 = _array(_NUMBER, 3)
    solution = _object([("rvec", vec3), ("tvec", vec3), ("error", _NUMBER)])
    marker_pose = {**solution, "properties": {**solution["properties"], "alternative": solution}}
    marker = _object([("id", _COUNT), ("corners", _array(_array(_NUMBER, 2), 4)), ("margin", _NUMBER)])
    marker["properties"]["pose"] = marker_pose
    found = _object([("source", _STRING), ("frame", _COUNT), ("time", {"type": ["number", "null"]}),
                     ("width", _COUNT), ("height", _COUNT), ("markers", _array(marker))])
    found["properties"]["board"] = _object([("rvec", vec3), ("tvec", vec3), ("error", _NUMBER),
                                            ("markers", _COUNT)])
    found["additionalProperties"] = False
    failed = _object([("source", _STRING), ("error", _STRING)])
    failed["properties"]["frame"] = _COUNT
    failed["additionalProperties"] = False
    return {
        "velmo.Detections": {
            "title": "velmo.Detections",
            "description": "One record of velmo detect's JSON Lines output, record schema %d: the markers of an "
                           "image or frame, or the error of an input" % RECORD_SCHEMA,
            "$comment": "record schema %d" % RECORD_SCHEMA,
            "oneOf": [found, failed]},
        "foxglove.ImageAnnotations": _object([("circles", _array(circle)), ("points", _array(points)),
                                              ("texts", _array(text))], "foxglove.ImageAnnotations"),
        "foxglove.FrameTransforms": _object([("transforms", _array(transform))], "foxglove.FrameTransforms"),
        "foxglove.PosesInFrame": _object([("timestamp", _TIME), ("frame_id", _STRING), ("poses", _array(pose))],
                                         "foxglove.PosesInFrame"),
    }


class _Writer:
    """MCAP records into an open binary file: chunks with their message
    indexes, then the summary, its offsets and the footer."""

    def __init__(self, file, compression):
        self.file, self.compression = file, compression
        self.offset, self.crc = 0, 0
        self.schemas, self.channels, self.chunk_indexes = [], [], []
        self.chunk, self.chunk_messages, self.chunk_times = bytearray(), {}, None
        self.counts, self.sequences, self.times = {}, {}, None
        self._put(_MAGIC + _record(0x01, _text("") + _text("velmo python")))

    def _put(self, data):
        self.file.write(data)
        self.offset += len(data)
        self.crc = zlib.crc32(data, self.crc)

    def channel(self, topic, schema_name, schema, metadata=None):
        self._close_chunk()
        schema_id = len(self.schemas) + 1
        self.schemas.append(_record(0x03, struct.pack("<H", schema_id) + _text(schema_name) + _text("jsonschema")
                                    + _text(json.dumps(schema))))
        channel_id = len(self.channels)
        self.channels.append(_record(0x04, struct.pack("<HH", channel_id, schema_id) + _text(topic) + _text("json")
                                     + _string_map(metadata or {})))
        self._put(self.schemas[-1] + self.channels[-1])
        return channel_id

    def message(self, channel, time, data):
        span = self.chunk_times or (time, time)
        self.chunk_times = (min(span[0], time), max(span[1], time))
        span = self.times or (time, time)
        self.times = (min(span[0], time), max(span[1], time))
        self.chunk_messages.setdefault(channel, []).append((time, len(self.chunk)))
        sequence = self.sequences.get(channel, 0)
        self.sequences[channel] = sequence + 1
        self.counts[channel] = self.counts.get(channel, 0) + 1
        self.chunk += _record(0x05, struct.pack("<HIQQ", channel, sequence, time, time) + data)
        if len(self.chunk) >= _CHUNK_BYTES:
            self._close_chunk()

    def _close_chunk(self):
        if not self.chunk:
            return
        plain = bytes(self.chunk)
        packed = zstandard.ZstdCompressor().compress(plain) if self.compression == "zstd" else plain
        name = "zstd" if self.compression == "zstd" else ""
        start, end = self.chunk_times
        chunk = _record(0x06, struct.pack("<QQQI", start, end, len(plain), zlib.crc32(plain)) + _text(name)
                        + struct.pack("<Q", len(packed)) + packed)
        chunk_offset = self.offset
        self._put(chunk)
        index_start, index_offsets = self.offset, b""
        for channel, entries in sorted(self.chunk_messages.items()):
            entries = sorted(entries, key=lambda e: e[0])
            index_offsets += struct.pack("<HQ", channel, self.offset)
            self._put(_record(0x07, struct.pack("<H", channel) + _text(b"".join(struct.pack("<QQ", *e)
                                                                                for e in entries))))
        self.chunk_indexes.append(_record(0x08, struct.pack("<QQQQ", start, end, chunk_offset, len(chunk))
                                          + _text(index_offsets) + struct.pack("<Q", self.offset - index_start)
                                          + _text(name) + struct.pack("<QQ", len(packed), len(plain))))
        self.chunk, self.chunk_messages, self.chunk_times = bytearray(), {}, None

    def finish(self):
        self._close_chunk()
        self._put(_record(0x0F, struct.pack("<I", self.crc)))
        summary_start = self.offset
        self.crc = 0  # from here on: the summary's CRC
        first, last = self.times or (0, 0)
        counts = b"".join(struct.pack("<HQ", c, n) for c, n in sorted(self.counts.items()))
        statistics = _record(0x0B, struct.pack("<QHIIIIQQ", sum(self.counts.values()), len(self.schemas),
                                               len(self.channels), 0, 0, len(self.chunk_indexes), first, last)
                             + _text(counts))
        offsets = b""
        for opcode, records in ((0x03, self.schemas), (0x04, self.channels), (0x0B, [statistics]),
                                (0x08, self.chunk_indexes)):
            if records:
                start = self.offset
                self._put(b"".join(records))
                offsets += _record(0x0E, struct.pack("<BQQ", opcode, start, self.offset - start))
        offsets_start = self.offset
        self._put(offsets)
        footer = struct.pack("<BQQQ", 0x02, 20, summary_start, offsets_start)
        self._put(footer + struct.pack("<I", zlib.crc32(footer, self.crc)) + _MAGIC)


def _stamp(ns):
    return {"sec": ns // _SECOND, "nsec": ns % _SECOND}


def _rgba(r, g, b, a=1.0):
    return {"r": r, "g": g, "b": b, "a": a}


def _quaternion(r):
    angle = math.sqrt(sum(v * v for v in r))
    if angle < 1e-12:
        return {"x": 0.0, "y": 0.0, "z": 0.0, "w": 1.0}
    s = math.sin(angle / 2) / angle
    return {"x": r[0] * s, "y": r[1] * s, "z": r[2] * s, "w": math.cos(angle / 2)}


def _annotations(record, time):
    circles, points, texts = [], [], []
    ts = _stamp(time)
    for m in record["markers"]:
        # Annotations count from the top-left corner of the top-left pixel; detections from its centre.
        corners = [{"x": x + 0.5, "y": y + 0.5} for x, y in m["corners"]]
        centre = {"x": sum(c["x"] for c in corners) / 4, "y": sum(c["y"] for c in corners) / 4}
        points.append({"timestamp": ts, "type": 2, "points": corners, "outline_color": _rgba(0.1, 0.9, 0.2),
                       "outline_colors": [], "fill_color": _rgba(0, 0, 0, 0), "thickness": 2.0})
        circles.append({"timestamp": ts, "position": corners[0], "diameter": 8.0, "thickness": 2.0,
                        "fill_color": _rgba(0.9, 0.1, 0.1, 0.6), "outline_color": _rgba(0.9, 0.1, 0.1)})
        texts.append({"timestamp": ts, "position": centre, "text": str(m["id"]), "font_size": 16.0,
                      "text_color": _rgba(1, 1, 1), "background_color": _rgba(0, 0, 0, 0.6)})
    return {"circles": circles, "points": points, "texts": texts}


def _pose_messages(record, time, camera_frame, marker_frame_prefix, board_frame):
    transforms, poses, seen = [], [], {}
    ts = _stamp(time)

    def transform(child, pose):
        t = pose["tvec"]
        transforms.append({"timestamp": ts, "parent_frame_id": camera_frame, "child_frame_id": child,
                           "translation": {"x": t[0], "y": t[1], "z": t[2]}, "rotation": _quaternion(pose["rvec"])})

    for m in record["markers"]:
        if "pose" not in m:
            continue
        seen[m["id"]] = seen.get(m["id"], 0) + 1
        suffix = "_%d" % seen[m["id"]] if seen[m["id"]] > 1 else ""
        transform("%s%d%s" % (marker_frame_prefix, m["id"], suffix), m["pose"])
        t = m["pose"]["tvec"]
        poses.append({"position": {"x": t[0], "y": t[1], "z": t[2]}, "orientation": _quaternion(m["pose"]["rvec"])})
    if "board" in record:
        transform(board_frame, record["board"])
    return {"transforms": transforms}, {"timestamp": ts, "frame_id": camera_frame, "poses": poses}


def _encode(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


def write(records, path, compression=None, topic_prefix="/velmo", camera_frame="camera",
          marker_frame_prefix="marker_", board_frame="board"):
    """Writes `records` (dicts as velmo.detect_file yields them, any
    iterable) to the MCAP file `path`. `compression` is "zstd" (the default
    where python3-zstandard is installed) or "none". Raises ValueError for an
    unknown compression and OSError when the file cannot be written; `path`
    is then left as it was."""
    if compression is None:
        compression = "zstd" if zstandard is not None else "none"
    if compression not in ("zstd", "none"):
        raise ValueError("unknown MCAP compression %r (zstd or none)" % (compression,))
    if compression == "zstd" and zstandard is None:
        raise ValueError("zstd compression needs the zstandard module (python3-zstandard)")
    path = os.fspath(path)
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".partial-", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            _write_records(_Writer(f, compression), records, topic_prefix, camera_frame, marker_frame_prefix,
                           board_frame)
            f.flush()
            os.fsync(f.fileno())
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(temp, 0o666 & ~mask)
        os.replace(temp, path)
    except BaseException:
        if os.path.exists(temp):
            os.unlink(temp)
        raise


def _write_records(writer, records, topic_prefix, camera_frame, marker_frame_prefix, board_frame):
    detections = writer.channel(topic_prefix + "/detections", "velmo.Detections", _schemas()["velmo.Detections"],
                                {"record_schema": str(RECORD_SCHEMA)})
    annotations = writer.channel(topic_prefix + "/annotations", "foxglove.ImageAnnotations",
                                 _schemas()["foxglove.ImageAnnotations"])
    pose_channels = None
    base = next_base = 0
    source = None
    for record in records:
        if record.get("source") != source:
            source, base = record.get("source"), next_base
        seconds = max(0.0, record.get("time") or 0.0)
        time = base + int(round(seconds * 1e9))
        next_base = max(next_base, time + _SECOND)
        writer.message(detections, time, _encode(record))
        if "error" in record:
            continue
        writer.message(annotations, time, _encode(_annotations(record, time)))
        posed = "board" in record or any("pose" in m for m in record["markers"])
        if posed and pose_channels is None:
            schemas = _schemas()
            pose_channels = (writer.channel(topic_prefix + "/tf", "foxglove.FrameTransforms",
                                            schemas["foxglove.FrameTransforms"]),
                             writer.channel(topic_prefix + "/poses", "foxglove.PosesInFrame",
                                            schemas["foxglove.PosesInFrame"]))
        if pose_channels is not None:
            tf, poses = _pose_messages(record, time, camera_frame, marker_frame_prefix, board_frame)
            writer.message(pose_channels[0], time, _encode(tf))
            writer.message(pose_channels[1], time, _encode(poses))
    writer.finish()
