// What the two browser viewers do alike on trame.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>

namespace qp::scene {

namespace py = pybind11;

// What both viewers take from trame, imported in this order: get_server from trame.app, SinglePageLayout
// from trame.ui.vuetify3, then `from trame.widgets import vtk, vuetify3`.
struct TrameFacilities {
  py::object get_server, single_page_layout, vtk, vuetify3;
};
TrameFacilities import_trame();

// sys.argv becomes [program name, "--server", "--port", port]: trame reads its options from there.
void rewrite_argv_for_trame(py::handle sys, std::int32_t port);

// The off-screen window a viewer renders `renderer` in, and its interactor in trackball style: the view's
// mouse events reach the scene through it, though it is never started.
struct ViewerWindow {
  py::object render_window, interactor;
};
ViewerWindow viewer_window(py::handle render_window_type, py::handle interactor_type,
                           py::handle trackball_style_type, py::handle renderer);

// A new scalar bar (of `scalar_bar_type`) with five labels and black title and label text.
py::object black_scalar_bar(py::handle scalar_bar_type);

// A viewer's page on trame's single-page layout of `server`: `title` dresses the layout's title bar,
// `toolbar` fills its toolbar, and `view` makes the view inside the content, a fluid container of full
// height.
void build_viewer_page(const TrameFacilities& trame, py::handle server,
                       const std::function<void(py::handle layout)>& title,
                       const std::function<void()>& toolbar, const std::function<void()>& view);

// A vertical divider between toolbar items.
void vertical_divider(const TrameFacilities& trame);

// A menu that stays open while it is used: the button `label` opens a card `card_min_width` wide (with
// `card_classes` unless none) holding what `fill` makes.
void menu(const TrameFacilities& trame, py::handle label, const char* card_min_width,
          const char* card_classes, const std::function<void()>& fill);

// A caption and a slider on a toolbar, the slider bound to the state key `key`.
struct ToolbarSlider {
  const char* label;
  const char* label_classes;
  const char* key;
  py::object initial, min, max, step;
  bool compact;  // density "compact"
  const char* style;
};
void toolbar_slider(const TrameFacilities& trame, const ToolbarSlider& slider);

// Serves until interrupted, with no idle shutdown, on loopback only as the file servers (remote users forward
// the port). The websocket opens only to the viewer's own page: the upgrade needs a loopback Host and, when
// an Origin is sent, http:// + that Host; anything else gets 403, so no other site's page in the user's
// browser can read or drive the viewer, not even through DNS rebinding.
void start_on_loopback(py::handle server, std::int32_t port);

}  // namespace qp::scene
