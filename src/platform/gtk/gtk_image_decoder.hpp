#pragma once
// Image decoding through GdkPixbuf, kept apart from the rest of the backend: it touches no window
// and no display, so it runs on any thread and can be built on its own (tests, fuzzing).

#include <cstdint>
#include <vector>

#include "framework/backend.hpp"

namespace tarn::gtk {

// Any thread. Decodes a PNG, JPEG, GIF or ICO image into RGBA rows. `admit` is asked about
// the size the image declares before any pixel is allocated (and about the decoded size, should it
// differ); its error ends the decoding and is returned unchanged. Other formats are refused
// without being decoded.
Result<Image> decode_image_bytes(const std::vector<std::uint8_t>& bytes,
                                 const ImageSizeCheck& admit);

}  // namespace tarn::gtk
