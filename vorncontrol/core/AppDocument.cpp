// The application's side of the .vrc settings document: opening, saving and
// the automatic saves and loads, and the reset before a file is loaded.

#include "vorncontrol/core/CVornControlApp.h"

#include "vorncontrol/analysis/ContSampleSet.h"
#include "vorncontrol/analysis/SpikeMgr.h"
#include "vorncontrol/analysis/SpikeSampleSet.h"
#include "vorncontrol/core/CVornControlDoc.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/packets/VDPParameterIds.h"

#include <filesystem>

namespace {

using namespace vdp_param;

constexpr float kDefaultThreshold = -0.15f;
constexpr std::int32_t kSortMethodTemplates = 3;

// A source that may set the acquisition's gain or be its head.
bool isAcquisitionDevice(std::uint16_t type) {
  return type == 500 || type == 0 || type == 510 || type == 550 || type == 551 || type == 552;
}

// weakly_canonical also resolves a path whose last parts do not exist, so a missing file does not
// by itself cause an error. On an error the text is returned as given, and the comparison in
// OpenDocumentFile then works on the raw spelling.
std::string canonical(const std::string& path) {
  std::error_code error;
  const auto full = std::filesystem::weakly_canonical(path, error);
  return error ? path : full.string();
}

}  // namespace

void CVornControlApp::NewDocument() {
  if (m_bDocumentBusy) return;
  // The old document is destroyed before the new one is built; assigning alone would keep both
  // alive while the constructor runs.
  m_pDocument.reset();
  m_pDocument = std::make_unique<CVornControlDoc>(*this);
  m_pDocument->OnNewDocument();
}

namespace {

// Marks the document busy for its scope; false when it already was.
class DocumentBusy {
 public:
  // m_owner is taken from the flag before the body sets it. With a nested guard, the inner one
  // finds the flag already true, so it is no owner and its destructor leaves the flag for the
  // outer guard to clear.
  explicit DocumentBusy(bool& busy) : m_busy(busy), m_owner(!busy) { m_busy = true; }
  ~DocumentBusy() {
    if (m_owner) m_busy = false;
  }
  // A copy of an owner would clear the flag when the first of the two ends, while the other scope
  // is still at work.
  DocumentBusy(const DocumentBusy&) = delete;
  DocumentBusy& operator=(const DocumentBusy&) = delete;
  bool Owner() const { return m_owner; }

 private:
  bool& m_busy;
  bool m_owner;
};

}  // namespace

// Returns true both for a fresh load and for a file that is already open, which is not read again.
// False means the busy flag was held or the load failed.
bool CVornControlApp::OpenDocumentFile(const std::string& path) {
  DocumentBusy busy(m_bDocumentBusy);
  if (!busy.Owner()) {
    VORN_LOG(0, "WARNING: %s is not opened: a settings file is being loaded or saved", path.c_str());
    return false;
  }
  // The open document's own file is only shown again.
  if (m_pDocument && !m_pDocument->GetPathName().empty() && canonical(m_pDocument->GetPathName()) == canonical(path))
    return true;
  // The open document is closed before the new file is read, so after a failed load there is no
  // document at all, not the previous one.
  m_pDocument.reset();
  auto document = std::make_unique<CVornControlDoc>(*this);
  if (!document->OnOpenDocument(path)) return false;
  // The document is published only once it has loaded; until then m_pDocument is empty for code
  // called during the load.
  m_pDocument = std::move(document);
  m_pDocument->SetPathName(path);
  return true;
}

bool CVornControlApp::SaveDocumentAs(const std::string& path) {
  DocumentBusy busy(m_bDocumentBusy);
  if (!busy.Owner()) {
    VORN_LOG(0, "WARNING: %s is not saved: a settings file is being loaded or saved", path.c_str());
    return false;
  }
  if (!m_pDocument) NewDocument();
  if (!m_pDocument->OnSaveDocument(path)) return false;
  // Reached only after a successful save, so a failed one leaves the document with its previous
  // path.
  m_pDocument->SetPathName(path);
  return true;
}

void CVornControlApp::AutoSaveDocument() {
  DocumentBusy busy(m_bDocumentBusy);
  if (!busy.Owner()) {
    VORN_LOG(0, "WARNING: the settings are not saved beside the recording: a settings file is being loaded or saved");
    return;
  }
  if (m_pDocument) m_pDocument->AutoSave();
}

const std::vector<std::string>& CVornControlApp::GetRecentDocuments() {
  if (!m_bRecentDocumentsLoaded) {
    m_recentDocuments.Load();
    m_bRecentDocumentsLoaded = true;
  }
  return m_recentDocuments.Files();
}

void CVornControlApp::AddRecentDocument(const std::string& path) {
  // Called for its effect, not its result: the stored list is read before the entry is added, and
  // later calls do not load it again.
  GetRecentDocuments();
  if (!m_recentDocuments.Add(path)) VORN_LOG(0, "WARNING: Cannot save the list of recent files");
}

void CVornControlApp::AutoLoadDocument() {
  // A reconnection (a dump asked for while disconnected) loads nothing.
  if (m_bAutoLoadDone) return;
  // Set before the choices below, so a bypassed, disabled or failed load also uses up the single
  // attempt.
  m_bAutoLoadDone = true;
  if (!m_strStartupDocument.empty()) {
    const std::string path = std::move(m_strStartupDocument);
    // A moved-from string has an unspecified value; clearing it makes sure the startup path is
    // gone.
    m_strStartupDocument.clear();
    OpenDocumentFile(path);
    return;
  }
  VornControlOptions& options = m_frame.Options();
  if (!options.m_bAutoLoadVrc2) return;
  if (m_bBypassAutoLoad) {
    VORN_LOG(0, "Bypassing Automatic load of last-used VRC file because Ctrl is pressed");
  } else if (m_iServerState >= 7) {
    // From state 7 on, the option itself is switched off, not just passed over for this call.
    options.m_bAutoLoadVrc2 = false;
  } else if (options.m_AutoLoadMode2 == 0) {
    VORN_LOG(0, "Automatically loading last-used VRC file");
    m_frame.PostCommand(kCmdOpenLastUsedVrc);
  } else if (!options.m_DefaultVRCFileName2.empty()) {
    VORN_LOG(0, "Automatically loading default VRC file %s", options.m_DefaultVRCFileName2.c_str());
    // OpenDocumentFile also returns false while another load or save is running, so this message
    // can appear for a file that is in order.
    if (!OpenDocumentFile(options.m_DefaultVRCFileName2)) m_frame.Ask({"Could not open the default .vrc file!"});
  }
}

void CVornControlApp::ResetShownSnapshots() {
  for (const std::uint8_t source : m_poolSources.Sources()) {
    const int kind = GetSourceKind(source);
    if (kind == VDPCATEGORY_SPIKE) {
      SpikeSampleSet* set = FindSpikeSampleSet(source);
      if (!set) continue;
      // Both panes show the same sample set, so either one being open is enough to reset it.
      // Sources without an open pane keep their samples.
      if (m_frame.IsSnapshotPaneOpen(ClientFrame::kSpikeSnapshotPane, source)) set->Reset(0);
      if (m_frame.IsSnapshotPaneOpen(ClientFrame::kZeroThresholdPane, source)) set->Reset(0);
    } else if (kind == VDPCATEGORY_ANALOG) {
      ContSampleSet* set = FindContSampleSet(source);
      if (set && m_frame.IsSnapshotPaneOpen(ClientFrame::kPeakHistogramPane, source)) set->Reset(0);
    }
  }
}

void CVornControlApp::ResetSpikeSampleSets() { m_spikeMgr->ReinitAllSpikeSets(); }

void CVornControlApp::ClearEnableCache() { m_enableCache.Clear(); }

// Works in two passes: the first enables each pool source and looks for the source that fills each
// role, the second sends the defaults to the sources found. A role nobody fills is skipped.
void CVornControlApp::SendDefaultSettings() {
  Barrier();
  struct Role {
    int capability;
    bool (*accepts)(std::uint16_t type);
    // 0 stands for "not found yet", both in the search and in the tests before sending.
    std::uint8_t source = 0;
  };
  // The order must match the rows of the table below, since these values index it; kRoles, at the
  // end, gives its size.
  enum { kThresholder, kSorter, kAcquisition, kFirstDigitalRef, kSecondDigitalRef, kReferencing, kGain, kRoles };
  Role roles[kRoles] = {
      {13, [](std::uint16_t t) { return t == 600; }},
      {14, [](std::uint16_t t) { return t == 700; }},
      {11, isAcquisitionDevice},
      {9, [](std::uint16_t t) { return t == 580; }},
      {10, [](std::uint16_t t) { return t == 582; }},
      {6, [](std::uint16_t) { return true; }},
      {7, isAcquisitionDevice},
  };
  for (const std::uint8_t source : m_poolSources.Sources()) {
    SendCmdByte(ENABLE, source, 0, 1);
    for (Role& role : roles) {
      // The first match in pool order wins. A source that is rejected leaves the role open for a
      // later one: for the thresholder, device 700 is refused and the search goes on until a
      // device 600 turns up.
      if (role.source != 0) continue;
      const std::uint8_t found = m_poolSources.FindSourceWithCapability(source, role.capability, true);
      if (found == 0) continue;
      const TopologySource* s = FindSource(found);
      if (s && s->device && role.accepts(s->device->id)) role.source = found;
    }
  }
  if (const std::uint8_t s = roles[kThresholder].source) {
    SendCmdByte(ENABLE, s, 0, 1);
    SendCmdFloat(THRESHOLD, s, 0, kDefaultThreshold);
  }
  if (const std::uint8_t s = roles[kSorter].source) {
    SendCmdByte(ENABLE, s, 0, 1);
    SendCmd32(SORT_METHOD, s, 0, std::uint32_t(kSortMethodTemplates));
    SendCmd32(SORT_MAX_UNITS, s, 0, 0);
    SendCmdByte(RECORD_ENABLE, s, 0, 1);
  }
  if (const std::uint8_t s = roles[kAcquisition].source) {
    SendCmdByte(ENABLE, s, 0, 1);
    SendCmdByte(RECORD_ENABLE, s, 0, 0);
  }
  if (const std::uint8_t s = roles[kFirstDigitalRef].source) {
    SendCmdByte(ENABLE, s, 0, 1);
    SendCmd32(DIGITAL_REFERENCE, s, 0, 0);
    SendCmdByte(RECORD_ENABLE, s, 0, 0);
  }
  if (const std::uint8_t s = roles[kSecondDigitalRef].source) {
    SendCmdByte(ENABLE, s, 0, 1);
    SendCmd32(DIGITAL_REFERENCE, s, 0, 0);
    SendCmdByte(RECORD_ENABLE, s, 0, 1);
  }
  if (const std::uint8_t s = roles[kReferencing].source) SendCmd32(REFERENCE, s, 0, 0);
  if (const std::uint8_t s = roles[kGain].source) {
    // Kinds 1, 2 and 4 get a gain of 1000 and kind 8 gets 783; for other kinds no gain is sent.
    if (m_iHardwareKind == 1 || m_iHardwareKind == 2 || m_iHardwareKind == 4)
      SendCmdFloat(GAIN, s, 0, 1000.0f);
    else if (m_iHardwareKind == 8)
      SendCmdFloat(GAIN, s, 0, 783.0f);
  }
}
