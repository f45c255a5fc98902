#pragma once
// The server's settings document: its own copy of the topology (devices with
// their settings, sources, pools, connections, display information), kept
// apart from the live state. Opening a .vrs file fills it and Define builds
// the live system from it; saving copies the live definitions into it and
// writes them out. A .vrc client settings file is read the same way, and
// the head of a .kv2 recording turns the server into playback.

#include "vornlib/state/VDPStateMachine.h"

#include <cstdint>
#include <iosfwd>
#include <string>

class CVornusApp;

class CVornusDoc {
 public:
  explicit CVornusDoc(CVornusApp& app);

  VDPStateMachine::Lock Acquire() const { return m_state.Acquire(); }
  StateCollector& GetCollector() { return m_state.GetCollector(); }
  VDPStateMachine& GetStateMachine() { return m_state; }

  // An empty document, defined.
  bool OnNewDocument();
  // False with the reason shown, and the live system left alone, when the
  // file cannot be taken; autoLoad skips the client check and the mapping
  // note of a start-up load.
  bool OnOpenDocument(const std::string& path, bool autoLoad);
  bool OnSaveDocument(const std::string& path);
  void OpenClientMode();
  // The live definitions (as requests changed them) become the document's.
  void TakeServerState();
  // Saves beside the recording that the client named last.
  bool AutosaveVrs();

  void SetModifiedFlag(bool modified);
  bool IsModified() const { return m_modified; }
  // Keeps one trailing '*' exactly while the document is modified.
  void SetTitle(const std::string& title);
  const std::string& GetTitle() const { return m_title; }
  const std::string& GetPathName() const { return m_path; }
  void SetPathName(const std::string& path);

 private:
  enum class Kind { Settings, Recording };
  // Reads the file into the document state; false with its message shown.
  bool Load(const std::string& path, Kind& kind);
  bool LoadRecordingHead(std::ifstream& in, std::uint64_t size, const std::string& path);
  void CopyLiveDefinitions();
  // The file's pools can be made: no two share a name, and the machine can
  // back them all. False with the reason shown.
  bool PoolsCanBeMade(const std::string& path);
  void ShowNotValid(const std::string& path);

  CVornusApp& m_app;
  VDPStateMachine m_state;
  bool m_modified = false;
  std::string m_title = "Untitled";
  std::string m_path;
};

// The .vrs name an automatic save takes for a recording: ".kvx" dropped,
// ".vrs" added. Empty when the recording path is not absolute or has a ".."
// component: the path comes from another process.
std::string AutosavePathFor(const std::string& recordingPath);
