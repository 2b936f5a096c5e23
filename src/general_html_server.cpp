#include "units.hpp"

namespace qp {

void define_general_html_server(const Module& m) {
  // The server state lives in the namespace, where the host can read or rebind it.
  for (const char* name : {"_html_server", "_html_server_thread", "_html_server_root_dir", "_html_server_port"}) {
    m.set(name, py::none());
  }
}

}  // namespace qp
