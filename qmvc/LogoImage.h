#pragma once

#include <cstddef>

// The product logo (a GIF of 184 x 47 pixels) built into the gateway. Its one source is the file
// qmvc/static/imgs/logo.gif, which the static folder also serves.
namespace qmvc {

const unsigned char* LogoImage();
size_t LogoImageSize();

}  // namespace qmvc
