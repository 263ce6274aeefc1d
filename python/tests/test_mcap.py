"""velmo.mcap.write: records of detect_file as an MCAP recording, read back
here record by record (CRCs, chunks, indexes, summary) and, where the build
installed it, by the MCAP reference library for TypeScript with Foxglove's
schemas (tests/mcap/reader.mjs)."""
import json
import os
import shutil
import struct
import subprocess
import zlib

import pytest

import velmo
import velmo.mcap

zstandard = pytest.importorskip("zstandard")

MAGIC = b"\x89MCAP0\r\n"


def parse_records(data):
    records, p = [], 0
    while p < len(data):
        opcode, length = struct.unpack_from("<BQ", data, p)
        records.append((opcode, p, data[p + 9:p + 9 + length]))
        p += 9 + length
    assert p == len(data)
    return records


def read_back(path):
    """Every message as (topic, log time, JSON), after checking the file's
    framing, CRCs, chunk and message indexes and statistics."""
    data = open(path, "rb").read()
    assert data[:8] == MAGIC and data[-8:] == MAGIC
    summary_start, offsets_start, summary_crc = struct.unpack_from("<QQI", data, len(data) - 8 - 20)
    assert zlib.crc32(data[summary_start:len(data) - 8 - 4]) == summary_crc
    records = parse_records(data[8:-8])
    data_end = [(p, body) for op, p, body in records if op == 0x0F]
    assert len(data_end) == 1 and zlib.crc32(data[:8 + data_end[0][0]]) == struct.unpack("<I", data_end[0][1])[0]
    topics, messages, chunks = {}, [], 0
    for opcode, p, body in records:
        if opcode == 0x04 and 8 + p < summary_start:
            channel, _, n = struct.unpack_from("<HHI", body)
            topics[channel] = body[8:8 + n].decode()
        if opcode != 0x06:
            continue
        chunks += 1
        start, end, size, crc = struct.unpack_from("<QQQI", body)
        (n,) = struct.unpack_from("<I", body, 28)
        compression = body[32:32 + n].decode()
        packed = body[32 + n + 8:]
        plain = zstandard.ZstdDecompressor().decompress(packed, max_output_size=size) if compression else packed
        assert len(plain) == size and zlib.crc32(plain) == crc
        inner = [(struct.unpack_from("<HIQQ", b), b[22:]) for op, _, b in parse_records(plain) if op == 0x05]
        assert min(h[2] for h, _ in inner) == start and max(h[2] for h, _ in inner) == end
        messages += [(topics[h[0]], h[2], json.loads(m)) for h, m in inner]
    (statistics,) = [body for op, p, body in records if op == 0x0B]
    assert struct.unpack_from("<Q", statistics)[0] == len(messages)
    assert struct.unpack_from("<I", statistics, 2 + 8 + 4 + 4 + 4)[0] == chunks
    return messages


@pytest.fixture(scope="module")
def records(scenes, video):
    camera = velmo.Camera([[500, 0, 319.5], [0, 500, 239.5], [0, 0, 1]], [0.01, 0, 0, 0], (640, 480))
    paths = [scenes["vga"], video, scenes["vga"] + ".missing.png"]
    return [r for p in paths for r in velmo.detect_file(p, camera=camera, marker_size=0.05)]


@pytest.mark.parametrize("compression", ["zstd", "none"])
def test_records_read_back_as_written_with_their_annotations_poses_and_times(tmp_path, records, compression):
    path = tmp_path / "run.mcap"
    velmo.mcap.write(records, path, compression=compression)
    messages = read_back(path)
    detections = [m for topic, _, m in messages if topic == "/velmo/detections"]
    assert detections == records and "error" in records[-1] and len(records) == 1 + 24 + 1
    times = [t for topic, t, _ in messages if topic == "/velmo/detections"]
    # The image at 0, the video's frames from one second on at their position, the missing file after them.
    assert times[0] == 0 and times[1:25] == [10**9 + round(r["time"] * 1e9) for r in records[1:25]]
    assert times[25] == times[24] + 10**9
    annotations = [m for topic, _, m in messages if topic == "/velmo/annotations"]
    assert len(annotations) == 25
    first = annotations[0]["points"][0]["points"][0]
    assert (first["x"], first["y"]) == (records[0]["markers"][0]["corners"][0][0] + 0.5,
                                        records[0]["markers"][0]["corners"][0][1] + 0.5)
    transforms = [m for topic, _, m in messages if topic == "/velmo/tf"]
    posed = sum("pose" in m for r in records[:25] for m in r["markers"])
    assert posed > 0 and sum(len(t["transforms"]) for t in transforms) == posed
    child = transforms[0]["transforms"][0]
    assert child["parent_frame_id"] == "camera" and child["child_frame_id"].startswith("marker_")


def test_the_reference_reader_and_foxgloves_schemas_accept_the_recording(tmp_path, records):
    reader = os.path.join(os.environ.get("VELMO_BUILD_DIR", ""), "tests", "mcap")
    if not os.path.isdir(os.path.join(reader, "node_modules")) or shutil.which("node") is None:
        pytest.skip("no MCAP reader in %s (Node.js with npm missing, or tests/mcap/install.sh not run)" % reader)
    path, lines = tmp_path / "run.mcap", tmp_path / "run.jsonl"
    velmo.mcap.write(records, path, topic_prefix="/py", camera_frame="cam", marker_frame_prefix="tag")
    lines.write_text("".join(json.dumps(r, separators=(",", ":"), ensure_ascii=False) + "\n" for r in records))
    run = subprocess.run(["node", os.path.join(reader, "reader.mjs"), str(path), str(lines)], capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    summary = json.loads(run.stdout)
    assert {t: s["schema"] for t, s in summary["topics"].items()} == {
        "/py/detections": "velmo.Detections", "/py/annotations": "foxglove.ImageAnnotations",
        "/py/tf": "foxglove.FrameTransforms", "/py/poses": "foxglove.PosesInFrame"}
    assert "cam" in summary["frameIds"] and all(f == "cam" or f.startswith("tag") for f in summary["frameIds"])


def test_a_failed_write_leaves_nothing_under_the_name(tmp_path, records):
    path = tmp_path / "run.mcap"
    path.write_bytes(b"earlier recording")

    def broken():
        yield records[0]
        raise RuntimeError("the source failed")

    with pytest.raises(RuntimeError):
        velmo.mcap.write(broken(), path)
    with pytest.raises(OSError):
        velmo.mcap.write(records, tmp_path / "no" / "run.mcap")
    with pytest.raises(ValueError, match="unknown MCAP compression"):
        velmo.mcap.write(records, path, compression="lz5")
    assert path.read_bytes() == b"earlier recording" and os.listdir(tmp_path) == ["run.mcap"]
