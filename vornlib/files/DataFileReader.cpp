#include "vornlib/files/DataFileReader.h"

#include "vornlib/base/VornLog.h"

DataFileReader::DataFileReader(const std::string& path, std::uint32_t windowBytes) : m_windowBytes(windowBytes) {
  m_mapping.Open(path, true);
  if (m_view.Attach(&m_mapping, windowBytes, 0)) SeekWhole(0);
}

DataFileReader::~DataFileReader() {
  m_view.Unmap();
  m_mapping.Close();
}

void DataFileReader::Rewind() {
  m_index = 0;
  if (!m_view.IsAttached() && !m_view.Attach(&m_mapping, m_windowBytes, 0)) return;
  if (m_view.Seek(0, vdp_layout::kHeaderBytes)) SeekWhole(0);
}

bool DataFileReader::IsWholeVdpAt(std::uint64_t offset) const {
  return offset < m_mapping.GetSize() && m_mapping.GetSize() - offset >= vdp_layout::kHeaderBytes;
}

// Positions the view on the whole VDP at offset, whose header it has in view.
bool DataFileReader::SeekWhole(std::uint64_t offset) {
  if (!m_view.Seek(offset, vdp_layout::kHeaderBytes)) return false;
  const std::uint8_t* p = m_view.GetPointer();
  // Outside input: a length beyond the largest VDP is refused, not walked.
  if (!IsValidVDP(p)) return false;
  std::size_t size = vdp::sizeBytes(p);
  if (m_mapping.GetSize() - offset < size) return false;
  return m_view.Seek(offset, size);
}

const VDPHeader* DataFileReader::GetVDP(std::uint64_t index) {
  if (index < m_index || !m_view.IsAttached()) return nullptr;
  std::uint64_t offset = m_view.GetOffset();
  while (m_index < index) {
    // The size of an invalid VDP means nothing: the walk cannot go past it.
    if (!IsValidVDP(m_view.GetPointer())) return nullptr;
    std::uint64_t next = offset + vdp::sizeBytes(m_view.GetPointer());
    if (!IsWholeVdpAt(next)) return nullptr;
    if (!m_view.Seek(next, vdp_layout::kHeaderBytes)) break;
    offset = next;
    ++m_index;
  }
  if (m_view.IsAttached() && SeekWhole(offset)) return reinterpret_cast<const VDPHeader*>(m_view.GetPointer());
  if (!m_view.IsAttached() && !m_reportedShrink) {
    m_reportedShrink = true;
    VORN_LOG(0, "The file %s shrank while it was read; it is read no further", m_mapping.GetPath().c_str());
  }
  return nullptr;
}
