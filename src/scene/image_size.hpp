// The image sizes every VTK renderer accepts, checked before it makes a window or writes anything.
#pragma once

#include <cstdint>

namespace qp::scene {

// ValueError for a side of zero or less (VTK would substitute its own size, or crash on a negative one)
// and for a side beyond what the off-screen renderer can draw (a black image past the framebuffer
// limit; far past it Mesa aborts the process).
void require_drawable_image_size(std::int32_t width, std::int32_t height);

}  // namespace qp::scene
