/*
 * Checks raw bytes once, so that readers built on the view can load fields without checks of their
 * own; of() tests size and validity, and ofKind() adds the type and the text.
 */
#include "vornlib/packets/VdpView.h"

#include <algorithm>

namespace vdp {

os::Result<View, Error> View::of(std::span<const std::uint8_t> bytes) {
  // Must come first: the two calls below get a bare pointer and cannot see where the bytes end.
  if (bytes.size() < vdp_layout::kHeaderBytes) return os::Unexpected{Error::Truncated};
  if (!IsValidVDP(bytes.data())) return os::Unexpected{Error::Invalid};
  const std::size_t size = sizeBytes(bytes.data());
  if (bytes.size() < size) return os::Unexpected{Error::Truncated};
  // Bytes after the VDP are cut off, so a longer buffer is accepted.
  return View(bytes.first(size));
}

os::Result<View, Error> View::ofKind(std::span<const std::uint8_t> bytes,
                                     std::initializer_list<std::uint8_t> types, Text text) {
  auto view = of(bytes);
  if (!view) return view;
  if (std::find(types.begin(), types.end(), view->type()) == types.end())
    return os::Unexpected{Error::WrongType};
  if (text == Text::Payload && !view->payload().empty() && !textIn(view->payload()))
    return os::Unexpected{Error::UnterminatedText};
  return view;
}

std::string_view View::payloadText() const { return textIn(payload()).value_or(std::string_view{}); }

}  // namespace vdp
