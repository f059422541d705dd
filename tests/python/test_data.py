"""Recorded data: the data file and the four tables, compared with tables that pandas builds row
by row from the same messages."""

import math
import os

import numpy as np
import pandas as pd
import pytest
from google.protobuf.message import DecodeError

from harlix.api import common_pb2, data_pb2, math_pb2
from pelmora.constants import PM_DATA_FILE_EXT
from pelmora.data import MS_PER_NS, Data

I64_MIN, I64_MAX = -2**63, 2**63 - 1


# --- reference tables: the straightforward construction, row dicts and pandas -------------------

def ts(ns):
    return pd.to_datetime(ns, utc=True, unit="ns")


def ref_summary(records):
    table = pd.DataFrame()
    for i, r in enumerate(records.records):
        event = r.events[-1]
        status = event.status[-1]
        row = {"start_timestamp": ts(r.start_timestamp_ns), "stop_timestamp": ts(r.stop_timestamp_ns),
               "duration_ms": MS_PER_NS * (r.stop_timestamp_ns - r.start_timestamp_ns),
               "description": r.description, "last_name": event.name,
               "last_code": common_pb2.Code.Name(status.code), "last_message": status.message}
        table = pd.concat([table, pd.DataFrame(row, index=[i])], ignore_index=True)
    return table


def ref_events(records):
    rows = []
    for n, r in enumerate(records.records):
        for e in r.events:
            status = e.status[-1]
            rows.append({"start_timestamp": ts(e.start_timestamp_ns),
                         "stop_timestamp": ts(e.stop_timestamp_ns),
                         "duration_ms": MS_PER_NS * (e.stop_timestamp_ns - e.start_timestamp_ns),
                         "record_set": n, "name": e.name,
                         "code": common_pb2.Code.Name(status.code), "message": status.message})
    return pd.DataFrame(rows)


def ref_status(records):
    rows = []
    for n, r in enumerate(records.records):
        for e in r.events:
            for status, meta in zip(e.status, e.status_metadata):
                rows.append({"timestamp": ts(meta.timestamp_ns), "record_set": n, "name": e.name,
                             "code": common_pb2.Code.Name(status.code), "message": status.message})
    return pd.DataFrame(rows)


VECTORS = [("reference", "positions"), ("reference", "velocities"), ("reference", "accelerations"),
           ("feedback", "positions"), ("feedback", "velocities"), ("feedback", "forces")]


def ref_controller(records):
    rows = []
    for n, r in enumerate(records.records):
        for p in r.products:
            if p.WhichOneof("type") != "controller":
                continue
            s = p.controller
            for signal, variable in VECTORS:
                vector = getattr(getattr(s, signal).joint, variable)
                for i, value in enumerate(vector.q):
                    rows.append({"timestamp": ts(p.timestamp_ns), "record_set": n, "robot": s.robot,
                                 "time_s": float(s.time_s), "value": value, "axis": f"joint_{i}",
                                 "variable": variable, "signal": signal})
    return pd.DataFrame(rows)


REFERENCE = {"summary": ref_summary, "events": ref_events, "status": ref_status,
             "controller": ref_controller}


# --- fixtures -------------------------------------------------------------------------------------

def event(name, statuses, times=(), start=0, stop=0):
    e = data_pb2.DataEvent(name=name, start_timestamp_ns=start, stop_timestamp_ns=stop)
    for code, message in statuses:
        e.status.add(code=code, message=message)
    for t in times:
        e.status_metadata.add(timestamp_ns=t)
    return e


def controller_product(robot, time_s, t, lengths=(7,) * 6, base=0.0):
    p = data_pb2.DataProduct(timestamp_ns=t)
    s = p.controller
    s.robot, s.time_s = robot, time_s
    for k, ((signal, variable), n) in enumerate(zip(VECTORS, lengths)):
        getattr(getattr(s, signal).joint, variable).q.extend(base + k * 10 + np.arange(n) * 0.5)
    return p


def rich_records():
    """Three records: events with several statuses, unequal metadata, controller samples and
    other products, a record without controller data, texts that repeat and differ."""
    records = data_pb2.DataRecords()
    r0 = records.records.add(start_timestamp_ns=1_000_000, stop_timestamp_ns=3_500_000,
                             description="first run ✓")
    r0.events.append(event("pick", [(common_pb2.CODE_OK, "a"), (common_pb2.CODE_ABORTED, "b")],
                           times=[10, 20], start=5, stop=2))
    r0.events.append(event("place", [(common_pb2.CODE_OK, "c"), (common_pb2.CODE_NOT_FOUND, "x"),
                                     (common_pb2.CODE_INTERNAL, "d")], times=[30, 40], start=1,
                           stop=10**18))
    r0.products.append(controller_product("arm", 0.5, 100))
    r0.products.add(timestamp_ns=7).perception.images.add()
    r0.products.add(timestamp_ns=8)
    r0.products.append(controller_product("arm", 1, 200, lengths=(3, 0, 2, 1, 0, 4), base=1.0))
    r1 = records.records.add(start_timestamp_ns=I64_MIN + 1, stop_timestamp_ns=I64_MAX,
                             description="")
    r1.events.append(event("", [(common_pb2.CODE_UNAUTHENTICATED, "")], times=[1, 2, 3]))
    r2 = records.records.add(start_timestamp_ns=I64_MAX, stop_timestamp_ns=-5, description="back")
    r2.events.append(event("home", [(common_pb2.CODE_CANCELLED, "done")], times=[-1]))
    r2.products.append(controller_product("arm2", -2.25, 300, lengths=(10, 1, 1, 1, 1, 1)))
    return records


def holder(records):
    data = Data()
    data._setRecords(records)
    return data


# --- tables -----------------------------------------------------------------------------------

@pytest.mark.parametrize("table", ["summary", "events", "status", "controller"])
def test_tables_match_the_reference_construction(table):
    records = rich_records()
    ours = getattr(holder(records), table)()
    ref = REFERENCE[table](records)
    pd.testing.assert_frame_equal(ours, ref, check_exact=True)
    assert list(ours.columns) == list(ref.columns)
    assert isinstance(ours.index, pd.RangeIndex)


@pytest.mark.parametrize("table", ["summary", "events", "status", "controller"])
def test_no_records_gives_the_empty_frame(table):
    records = data_pb2.DataRecords()
    ours = getattr(holder(records), table)()
    pd.testing.assert_frame_equal(ours, REFERENCE[table](records))
    assert ours.shape == (0, 0)


@pytest.mark.parametrize("table", ["events", "status", "controller"])
def test_records_without_rows_give_the_empty_frame(table):
    records = data_pb2.DataRecords()
    r = records.records.add()
    r.events.append(event("e", []))  # no status: events would fail, so only for the others
    r.products.add().perception.SetInParent()
    if table == "events":
        r.ClearField("events")
    ours = getattr(holder(records), table)()
    pd.testing.assert_frame_equal(ours, REFERENCE[table](records))
    assert ours.shape == (0, 0)


def test_controller_sample_rows_order_and_record_numbering():
    records = data_pb2.DataRecords()
    records.records.add()  # no products: takes number 0
    records.records.add().products.append(controller_product("arm", 3, 5))
    frame = holder(records).controller()
    assert len(frame) == 42
    assert (frame["record_set"] == 1).all()
    assert list(frame["axis"][:7]) == [f"joint_{i}" for i in range(7)]
    assert set(frame["variable"][:7]) == {"positions"} and set(frame["signal"][:7]) == {"reference"}
    assert set(frame["variable"][-7:]) == {"forces"} and set(frame["signal"][-7:]) == {"feedback"}
    assert frame["time_s"].dtype == np.float64 and frame["time_s"][0] == 3.0
    assert str(frame["timestamp"].dtype) == "datetime64[ns, UTC]"


@pytest.mark.parametrize("table", ["summary", "events", "status", "controller"])
def test_smallest_time_stamp_is_not_a_time_in_a_utc_column(table):
    # -2**63 is pandas' "not a time"; row-by-row building would turn such a column naive or
    # into objects, the tables keep it a UTC time stamp column.
    records = data_pb2.DataRecords()
    r = records.records.add(start_timestamp_ns=I64_MIN, stop_timestamp_ns=0)
    r.events.append(event("e", [(0, "")], times=[I64_MIN], start=I64_MIN, stop=0))
    r.products.append(controller_product("arm", 0, I64_MIN, lengths=(1, 0, 0, 0, 0, 0)))
    frame = getattr(holder(records), table)()
    column = frame.columns[0]
    assert str(frame[column].dtype) == "datetime64[ns, UTC]"
    assert frame[column].isna()[0]


def test_summary_duration_and_timestamps():
    records = data_pb2.DataRecords()
    r = records.records.add(start_timestamp_ns=1_000_000, stop_timestamp_ns=3_500_000)
    r.events.append(event("e", [(0, "")]))
    r = records.records.add(start_timestamp_ns=3_500_000, stop_timestamp_ns=1_000_000)
    r.events.append(event("e", [(0, "")]))
    frame = holder(records).summary()
    assert list(frame["duration_ms"]) == [2.5, -2.5]
    assert frame["start_timestamp"][0] == pd.Timestamp("1970-01-01 00:00:00.001", tz="UTC")


@pytest.mark.parametrize("start, stop", [
    (I64_MIN, I64_MAX), (I64_MAX, I64_MIN), (I64_MIN + 1, I64_MAX), (-1, I64_MAX),
    (I64_MIN, 0), (0, 2**53 + 1), (-(2**62), 2**62 + 3), (12345, 12345)])
def test_duration_of_extreme_time_stamps_is_pythons_arithmetic(start, stop):
    records = data_pb2.DataRecords()
    r = records.records.add(start_timestamp_ns=start, stop_timestamp_ns=stop)
    r.events.append(event("e", [(0, "")], start=start, stop=stop))
    expected = MS_PER_NS * (stop - start)
    assert holder(records).summary()["duration_ms"][0] == expected
    assert holder(records).events()["duration_ms"][0] == expected


def failing(kind):
    records = data_pb2.DataRecords()
    ok = records.records.add()
    ok.events.append(event("ok", [(0, "")], times=[1]))
    if kind == "record without events":
        records.records.add()
    elif kind == "event without status":
        records.records.add().events.append(event("bare", []))
    elif kind == "unnamed code":
        records.records.add().events.append(event("odd", [(99, "?")], times=[1]))
    elif kind == "unnamed code before empty":
        records.records.add().events.append(event("odd", [(-7, "?")], times=[1]))
        records.records.add()
    return records


@pytest.mark.parametrize("kind, table, error, text", [
    ("record without events", "summary", IndexError, r"list index \(-1\) out of range"),
    ("event without status", "summary", IndexError, r"list index \(-1\) out of range"),
    ("event without status", "events", IndexError, r"list index \(-1\) out of range"),
    ("unnamed code", "summary", ValueError, "Enum Code has no name defined for value 99"),
    ("unnamed code", "events", ValueError, "Enum Code has no name defined for value 99"),
    ("unnamed code", "status", ValueError, "Enum Code has no name defined for value 99"),
    ("unnamed code before empty", "summary", ValueError, "value -7"),
])
def test_table_errors_are_those_of_the_reference(kind, table, error, text):
    records = failing(kind)
    with pytest.raises(error, match=text) as ours:
        getattr(holder(records), table)()
    with pytest.raises(error) as ref:
        REFERENCE[table](records)
    assert str(ours.value) == str(ref.value)


def test_unequal_status_and_metadata_pair_by_position():
    records = data_pb2.DataRecords()
    records.records.add().events.append(
        event("e", [(1, "a"), (2, "b"), (3, "c")], times=[100, 200]))
    data = holder(records)
    assert list(data.status()["message"]) == ["a", "b"]
    assert list(data.events()["message"]) == ["c"]


def test_tables_read_the_held_message_afresh():
    records = data_pb2.DataRecords()
    data = holder(records)
    assert data.controller().shape == (0, 0)
    records.records.add().products.append(controller_product("arm", 0, 0, lengths=(2, 0, 0, 0, 0, 0)))
    assert len(data.controller()) == 2
    frame = data.controller()
    frame.loc[0, "value"] = 1e9
    assert data.controller()["value"][0] == 0.0


@pytest.mark.parametrize("held", [None, 42, math_pb2.VectorX()], ids=["None", "int", "other message"])
def test_tables_of_a_held_non_records_object_fail_cleanly(held):
    data = holder(held)
    for table in ("summary", "events", "status", "controller"):
        with pytest.raises(TypeError):
            getattr(data, table)()


# --- _VectorToDataEntries ---------------------------------------------------------------------

def test_vector_to_data_entries_rows():
    stamp = pd.Timestamp(5, tz="UTC")
    vector = math_pb2.VectorX(q=[float(i) for i in range(10)])
    rows = Data._VectorToDataEntries(stamp, 2, vector, "arm", 3, "joint", "positions", "reference")
    assert len(rows) == 10
    assert list(rows[0]) == ["timestamp", "record_set", "robot", "time_s", "value", "axis",
                             "variable", "signal"]
    assert rows[0]["timestamp"] is stamp and rows[0]["time_s"] == 3.0
    assert isinstance(rows[0]["time_s"], float)
    assert [r["axis"] for r in rows] == [f"joint_{i}" for i in range(10)]
    assert [r["value"] for r in rows] == list(range(10))
    assert Data()._VectorToDataEntries(
        timestamp=None, record_set=0, vector=math_pb2.VectorX(), robot="", time_s=0.0,
        axis_prefix="", variable="", signal="") == []


@pytest.mark.parametrize("change, key, value", [
    ({"record_set": 2**70}, "record_set", 2**70),
    ({"record_set": -(2**63) - 1}, "record_set", -(2**63) - 1),
    ({"robot": "arm\ud800"}, "robot", "arm\ud800"),
    ({"axis_prefix": "j\udcff"}, "axis", "j\udcff_0"),
])
def test_vector_to_data_entries_copies_any_int_and_text(change, key, value):
    args = dict(timestamp=None, record_set=0, vector=math_pb2.VectorX(q=[1.0]), robot="r",
                time_s=1.0, axis_prefix="joint", variable="v", signal="s")
    args.update(change)
    assert Data._VectorToDataEntries(**args)[0][key] == value


@pytest.mark.parametrize("change, name", [
    ({"time_s": "3"}, None),
    ({"record_set": 1.0}, "record_set"),
    ({"record_set": True}, "record_set"),
    ({"robot": b"arm"}, "robot"),
    ({"axis_prefix": None}, "axis_prefix"),
    ({"variable": 1}, "variable"),
    ({"signal": ["reference"]}, "signal"),
    ({"time_s": None, "record_set": 1.0}, None),  # time_s is tested first
    ({"record_set": 1.0, "robot": 1}, "record_set"),
])
def test_vector_to_data_entries_argument_errors(change, name):
    args = dict(timestamp=None, record_set=0, vector=math_pb2.VectorX(q=[1.0]), robot="r",
                time_s=1.0, axis_prefix="joint", variable="v", signal="s")
    args.update(change)
    with pytest.raises(TypeError) as error:
        Data._VectorToDataEntries(**args)
    if name:
        assert f"argument '{name}'" in str(error.value)
    else:
        assert "argument '" not in str(error.value)


# --- the data file ------------------------------------------------------------------------------

def test_save_and_load_round_trip(tmp_path):
    records = rich_records()
    path = str(tmp_path / ("run" + PM_DATA_FILE_EXT))
    holder(records).save(path)
    with open(path, "rb") as f:
        assert f.read() == records.SerializeToString()
    loaded = Data()
    target = data_pb2.DataRecords()
    loaded._setRecords(target)
    loaded.load(file=path)
    assert target == records  # loaded into the very message held


# A part of the held message still referenced from Python is kept in step by the backend only
# when the content goes in through it; the part keeps working either way.
@pytest.mark.parametrize("keep", [None, "records", "record", "vector"])
def test_load_replaces_the_content_of_a_message_with_live_parts(tmp_path, keep):
    path = str(tmp_path / "run.pmd")
    holder(rich_records()).save(path)
    target = data_pb2.DataRecords()
    target.records.add(description="old").products.append(
        controller_product("old", 0, 0, lengths=(3, 0, 0, 0, 0, 0)))
    part = {None: lambda: None, "records": lambda: target.records,
            "record": lambda: target.records[0],
            "vector": lambda: target.records[0].products[0].controller.reference.joint.positions.q
            }[keep]()
    data = holder(target)
    data.load(path)
    assert data._data_records is target and target == rich_records()
    pd.testing.assert_frame_equal(data.controller(), holder(rich_records()).controller())
    str(part)  # a detached part still reads


@pytest.mark.parametrize("edit", [
    lambda r: setattr(r.records[0].events[-1].status[-1], "message", "edited"),
    lambda r: setattr(r.records[0].events[-1], "name", "renamed"),
    lambda r: r.records[0].events[-1].status.add(code=1, message="late"),
    lambda r: r.records[0].events[-1].status_metadata.add(timestamp_ns=7),
    lambda r: r.records[0].products[0].controller.reference.joint.positions.q.append(9.0),
    lambda r: setattr(r.records[0].products[0].controller, "robot", "other"),
    lambda r: r.records[0].ClearField("description"),
    lambda r: r.records.add().CopyFrom(r.records[0]),
    lambda r: r.MergeFrom(rich_records()),
], ids=["status text", "event name", "status", "metadata", "joint value", "robot", "cleared",
        "record copy", "merge"])
def test_every_table_follows_edits_between_calls(edit):
    records = rich_records()
    data = holder(records)
    before = {t: getattr(data, t)() for t in ("summary", "events", "status", "controller")}
    edit(records)
    for table, frame in before.items():
        expected = getattr(holder(data_pb2.DataRecords.FromString(records.SerializeToString())),
                           table)()
        pd.testing.assert_frame_equal(getattr(data, table)(), expected)
    assert any(not frame.equals(getattr(data, t)()) for t, frame in before.items())


def test_empty_holder_saves_an_empty_file_that_empties_a_holder(tmp_path):
    path = str(tmp_path / ("empty" + PM_DATA_FILE_EXT))
    Data().save(path)
    assert os.path.getsize(path) == 0
    data = holder(rich_records())
    data.load(path)
    assert data.summary().shape == (0, 0)


def test_loads_replace_and_never_merge(tmp_path):
    a, b = rich_records(), data_pb2.DataRecords()
    b.records.add(description="only")
    pa, pb = str(tmp_path / "a.pmd"), str(tmp_path / "b.pmd")
    holder(a).save(pa)
    holder(b).save(pb)
    data = Data()
    data.load(pa)
    data.load(pb)
    out = str(tmp_path / "out.pmd")
    data.save(out)
    with open(out, "rb") as f:
        assert f.read() == b.SerializeToString()


def test_upper_case_ending_is_accepted_and_name_kept(tmp_path):
    path = str(tmp_path / ("Run" + PM_DATA_FILE_EXT.upper()))
    holder(rich_records()).save(path)
    assert os.path.exists(path)
    Data().load(path)


def test_set_records_holds_the_object(tmp_path):
    records = data_pb2.DataRecords()
    data = holder(records)
    assert data._data_records is records
    records.records.add(description="late")
    path = str(tmp_path / "x.pmd")
    data.save(path)
    other = data_pb2.DataRecords()
    other.ParseFromString(open(path, "rb").read())
    assert other.records[0].description == "late"


@pytest.mark.parametrize("name, error", [
    ("missing.txt", AssertionError),        # existence is tested before the ending
    ("missing.pmd", AssertionError),
    ("present.txt", AssertionError),
    ("folder.pmd", IsADirectoryError),
    ("garbage.pmd", DecodeError),
    ("truncated.pmd", DecodeError),
])
def test_failed_load_leaves_the_held_message_intact(tmp_path, name, error):
    (tmp_path / "present.txt").write_bytes(b"")
    (tmp_path / "folder.pmd").mkdir()
    (tmp_path / "garbage.pmd").write_bytes(b"\xff\xff\xff\xff\xff")
    (tmp_path / "truncated.pmd").write_bytes(rich_records().SerializeToString()[:-3])
    records = rich_records()
    data = holder(records)
    with pytest.raises(error) as raised:
        data.load(str(tmp_path / name))
    if error is AssertionError:
        assert raised.value.args == ()
    assert records == rich_records()


def test_file_beyond_the_message_limit_is_refused_before_reading(tmp_path):
    path = tmp_path / "huge.pmd"
    with open(path, "wb") as f:
        f.truncate(2**31)  # sparse: no disk used
    records = rich_records()
    data = holder(records)
    with pytest.raises(OSError, match="too large") as raised:
        data.load(str(path))
    assert raised.value.filename == str(path)
    assert records == rich_records()


@pytest.mark.parametrize("name, error", [
    ("out.txt", AssertionError),
    ("no/such/folder/out.pmd", FileNotFoundError),
    ("dir.pmd", IsADirectoryError),
])
def test_failed_save_leaves_the_old_file_and_no_temporary(tmp_path, name, error):
    (tmp_path / "dir.pmd").mkdir()
    with pytest.raises(error):
        holder(rich_records()).save(str(tmp_path / name))
    assert sorted(p.name for p in tmp_path.iterdir()) == ["dir.pmd"]
    assert not (tmp_path / "no").exists()


@pytest.mark.parametrize("held, error", [(None, AttributeError), (object(), AttributeError)])
def test_save_of_a_non_message_changes_no_file(tmp_path, held, error):
    path = tmp_path / "kept.pmd"
    path.write_bytes(b"old")
    with pytest.raises(error):
        holder(held).save(str(path))
    assert path.read_bytes() == b"old"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["kept.pmd"]


@pytest.mark.skipif(os.geteuid() == 0, reason="root may write anywhere")
def test_save_without_permission_keeps_the_old_file(tmp_path):
    path = tmp_path / "kept.pmd"
    path.write_bytes(b"old")
    tmp_path.chmod(0o500)
    try:
        with pytest.raises(PermissionError):
            holder(rich_records()).save(str(path))
    finally:
        tmp_path.chmod(0o700)
    assert path.read_bytes() == b"old"


@pytest.mark.parametrize("call", ["save", "load"])
@pytest.mark.parametrize("file", [None, b"x.pmd", 1, ["x.pmd"]])
def test_file_must_be_text(call, file):
    with pytest.raises(TypeError, match="argument 'file' must be str"):
        getattr(Data(), call)(file)


def test_ms_per_ns():
    assert MS_PER_NS == 1e-6 and isinstance(MS_PER_NS, float)
