import os

import pytest

from cases import sample_case, vpm_case


def touch(root, *names):
    for name in names:
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "w").close()


def summary(timesteps, case_dir):
    """Each entry with its paths relative to the case."""
    def rel(path):
        return None if path is None else os.path.relpath(path, case_dir)
    return [(e["step"], rel(e["pfield"]), rel(e["staticpfield"]), rel(e["fdom"]), [rel(g) for g in e["geometry"]])
            for e in timesteps]


S, F = "solution", "solution-fdom"


@pytest.mark.parametrize("names, expected", [
    ([], []),
    (["other/solution_pfield.1.xmf"], []),
    # integer order, not text order
    ([f"{S}/solution_pfield.100.xmf", f"{S}/solution_pfield.9.xmf", f"{S}/solution_pfield.10.xmf"],
     [(9, f"{S}/solution_pfield.9.xmf", None, None, []), (10, f"{S}/solution_pfield.10.xmf", None, None, []),
      (100, f"{S}/solution_pfield.100.xmf", None, None, [])]),
    # the digits right before the ending; leading zeros carry no meaning; no digits, no step
    ([f"{S}/solution_pfield.3.4.xmf", f"{S}/solution_pfield.007.xmf", f"{S}/solution_pfield.final.xmf"],
     [(4, f"{S}/solution_pfield.3.4.xmf", None, None, []), (7, f"{S}/solution_pfield.007.xmf", None, None, [])]),
    # lofts grouped by step and ordered as plain text ("0" sorts before "_"); an empty blade label is a loft too
    ([f"{S}/solution_Rotor_Blade2_loft.5.vtk", f"{S}/solution_Rotor_Blade10_loft.5.vtk",
      f"{S}/solution_Rotor_Blade1_loft.5.vtk", f"{S}/solution_Rotor_Blade_loft.12.vtk"],
     [(5, None, None, None, [f"{S}/solution_Rotor_Blade10_loft.5.vtk", f"{S}/solution_Rotor_Blade1_loft.5.vtk",
                             f"{S}/solution_Rotor_Blade2_loft.5.vtk"]),
      (12, None, None, None, [f"{S}/solution_Rotor_Blade_loft.12.vtk"])]),
    # a static particle field is never a particle field
    ([f"{S}/solution_staticpfield.5.xmf"], [(5, None, f"{S}/solution_staticpfield.5.xmf", None, [])]),
    # vorticity fields only in solution-fdom
    ([f"{S}/solution_fdom.3.xmf", f"{F}/solution_fdom.4.xmf"], [(4, None, None, f"{F}/solution_fdom.4.xmf", [])]),
    # two steps, one with a static particle field
    ([f"{S}/solution_pfield.1.xmf", f"{S}/solution_pfield.2.xmf", f"{S}/solution_staticpfield.2.xmf"],
     [(1, f"{S}/solution_pfield.1.xmf", None, None, []),
      (2, f"{S}/solution_pfield.2.xmf", f"{S}/solution_staticpfield.2.xmf", None, [])]),
    # whole names, case significant, no recursion
    ([f"{S}/Solution_pfield.1.xmf", f"{S}/solution_pfield.1.XMF", f"{S}/solution_pfield.1.xmf.bak",
      f"{S}/x/solution_pfield.1.xmf", f"{S}/solution_Rotor_Blade1_loft.1.vtp", f"{S}/solution_Rotor_Blade1.1.vtk"],
     []),
])
def test_steps_from_file_names(qp, tmp_path, names, expected):
    touch(tmp_path, *names)
    assert summary(qp._vpm_discover_timesteps(str(tmp_path)), tmp_path) == expected


def test_missing_case_directory_has_no_steps(qp, tmp_path):
    assert qp._vpm_discover_timesteps(str(tmp_path / "nowhere")) == []


def test_entries_have_their_keys_in_order_and_lists_of_their_own(qp, tmp_path):
    touch(tmp_path, f"{S}/solution_pfield.1.xmf", f"{S}/solution_pfield.2.xmf")
    first, second = qp._vpm_discover_timesteps(case_dir=str(tmp_path))
    assert list(first) == ["step", "pfield", "staticpfield", "fdom", "geometry"]
    first["geometry"].append("x")
    assert second["geometry"] == []


def test_same_step_twice_keeps_the_file_listed_later(qp, tmp_path):
    touch(tmp_path, f"{S}/solution_pfield.7.xmf", f"{S}/solution_pfield.0007.xmf")
    listed = [n for n in os.listdir(tmp_path / S) if n in ("solution_pfield.7.xmf", "solution_pfield.0007.xmf")]
    [entry] = qp._vpm_discover_timesteps(str(tmp_path))
    assert entry["step"] == 7 and entry["pfield"] == os.path.join(str(tmp_path), S, listed[-1])


def test_paths_are_joined_to_the_case_path_as_given(qp, tmp_path, monkeypatch):
    touch(tmp_path, f"run/{S}/solution_pfield.1.xmf", f"run/{F}/solution_fdom.1.xmf")
    monkeypatch.chdir(tmp_path)
    [entry] = qp._vpm_discover_timesteps("./run//")
    assert entry["pfield"] == f"./run//{S}/solution_pfield.1.xmf"
    assert entry["fdom"] == f"./run//{F}/solution_fdom.1.xmf"


@pytest.mark.parametrize("case_name, sibling", [("case[1]", "case1"), ("c*se", "case"), ("cas?", "case"),
                                                ("[c]ase", "case")])
def test_glob_characters_in_the_case_path_name_that_directory_only(qp, tmp_path, case_name, sibling):
    touch(tmp_path, f"{case_name}/{S}/solution_pfield.1.xmf", f"{sibling}/{S}/solution_pfield.2.xmf",
          f"{sibling}/{F}/solution_fdom.3.xmf", f"{sibling}/{S}/solution_Rotor_Blade1_loft.4.vtk")
    case_dir = str(tmp_path / case_name)
    assert summary(qp._vpm_discover_timesteps(case_dir), case_dir) == [(1, f"{S}/solution_pfield.1.xmf", None,
                                                                         None, [])]


def test_none_case_dir_fails_in_the_path_join(qp):
    with pytest.raises(TypeError, match="NoneType"):
        qp._vpm_discover_timesteps(None)
    with pytest.raises(TypeError, match="Argument 'case_dir' has incorrect type"):
        qp._vpm_discover_timesteps(b"case")


def test_sample_case_steps(qp, tmp_path):
    case_dir = vpm_case(tmp_path)
    expected = []
    for step, names in sample_case.VPM_STEPS.items():
        def path(kind, directory):
            spelt = names[kind]
            return None if spelt is None else f"{directory}/solution_{kind}.{spelt}.xmf"
        lofts = [f"{S}/solution_Rotor_Blade{k}_loft.{names['loft']}.vtk" for k in range(1, sample_case.N_BLADES + 1)]
        expected.append((step, path("pfield", S), path("staticpfield", S), path("fdom", F), lofts))
    assert summary(qp._vpm_discover_timesteps(case_dir), case_dir) == expected
