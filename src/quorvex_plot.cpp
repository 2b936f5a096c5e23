// Module definition: multi-phase initialisation whose exec step runs the units in order.
#include "units.hpp"

namespace {

// Runs as the Py_mod_exec slot of each new module object; each define_ call adds its functions to
// the module's dict, in this order.
int exec_module(PyObject* module) {
  try {
    qp::ready_function_type();
    const qp::Module m(pybind11::reinterpret_borrow<pybind11::dict>(PyModule_GetDict(module)));
    qp::define_general_helpers(m);
    qp::define_airfoil_plot_mesh(m);
    qp::define_aircraft_plot_geometry(m);
    qp::define_aircraft_plot_mesh(m);
    qp::define_wing_plot_mesh(m);
    qp::define_wing_plot_wingbox_mesh(m);
    qp::define_airfoil_plot_pressure_profile(m);
    qp::define_airfoil_plot_flow_field(m);
    qp::define_aircraft_plot_flow_field(m);
    qp::define_aircraft_plot_pressure_profile(m);
    qp::define_wing_plot_flow_field(m);
    qp::define_wing_plot_pressure_profile(m);
    qp::define_general_plot_function(m);
    qp::define_general_plot_optimization_history(m);
    qp::define_general_plot_residual(m);
    qp::define_general_trame_view(m);
    qp::define_general_html_server(m);
    qp::define_vpm_trame_view(m);
    return 0;
  } catch (pybind11::error_already_set& e) {
    e.restore();
  } catch (std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return -1;
}

// The zero entry ends the slot list.
PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

// m_size 0 means no per-module state; with slots given, PyModuleDef_Init returns the definition
// and Python then creates and executes the module.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "quorvex_plot", nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_quorvex_plot() {
  return PyModuleDef_Init(&definition);
}
