// Image checks for what an application hands the framework, so that it can report a damaged
// image in its own log before the framework would quietly do without it.
#pragma once

#include <span>

#include "lib/desktop/error.hpp"

namespace desktop {

// Succeeds when png holds a PNG image that the decoder the framework uses for a window icon
// accepts. Fails with the decoder's reason otherwise: no PNG signature, a damaged or cut-short
// header, a chunk whose checksum does not match. An image cut short inside its pixel data
// passes, as the decoder shows the rows that arrived. Needs no display and no running
// Application; may run on any thread.
Result<void> check_png(std::span<const unsigned char> png);

}  // namespace desktop
