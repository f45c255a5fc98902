#pragma once
// Checked view of one VDP that came from outside (a pool, a file, the
// network): the base of every kind reader. Once made, the buffer is known to
// hold the whole VDP (header, payload and padding by the size rule) and the
// VDP is valid, so its accessors read only within what was checked. A view
// borrows the bytes: they must outlive it.

#include "vornlib/packets/Vdp.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace vdp {

class View {
 public:
  static os::Result<View, Error> of(std::span<const std::uint8_t> bytes);

  // The whole VDP, padding included.
  std::span<const std::uint8_t> bytes() const { return m_bytes; }
  // The 2 x m_wLength bytes after the header.
  std::span<const std::uint8_t> payload() const {
    return m_bytes.subspan(vdp_layout::kPayload, 2 * std::size_t(lengthWords()));
  }
  std::uint8_t type() const { return u8(vdp_layout::kType); }
  std::uint8_t sourceId() const { return u8(vdp_layout::kSourceId); }
  std::uint16_t lengthWords() const { return u16(vdp_layout::kLengthWords); }

 protected:
  enum class Text { None, Payload };  // whether the payload is one NUL-terminated text
  explicit View(std::span<const std::uint8_t> vdp) : m_bytes(vdp) {}
  // A view of one of the given kinds; with Text::Payload an empty payload is
  // an empty text, any other must hold its NUL.
  static os::Result<View, Error> ofKind(std::span<const std::uint8_t> bytes,
                                        std::initializer_list<std::uint8_t> types, Text text);
  // The payload text; empty for an empty payload.
  std::string_view payloadText() const;

  std::uint8_t u8(std::size_t off) const { return byteorder::load8(m_bytes, off); }
  std::uint16_t u16(std::size_t off) const { return byteorder::loadLe16(m_bytes, off); }
  std::uint32_t u32(std::size_t off) const { return byteorder::loadLe32(m_bytes, off); }
  std::uint64_t u64(std::size_t off) const { return byteorder::loadLe64(m_bytes, off); }
  std::uint64_t time48(std::size_t off) const { return byteorder::loadTime48(m_bytes, off); }

 private:
  std::span<const std::uint8_t> m_bytes;
};

}  // namespace vdp
