#pragma once
// The client's settings document: a .vrc file holds the topology as the
// client saw it, every setting the server announced, the creator records
// and (with the layout option) the experiment's options and the layout.
// Opening one replays its settings to the server; saving dumps the
// server's state into it. GUI thread only.

#include "vornlib/state/VDPStateMachine.h"

#include <string>

class CVornControlApp;

class CVornControlDoc {
 public:
  explicit CVornControlDoc(CVornControlApp& app);
  CVornControlDoc(const CVornControlDoc&) = delete;
  CVornControlDoc& operator=(const CVornControlDoc&) = delete;

  bool OnNewDocument();
  // True when the file was read and its settings replayed (refusals of
  // single settings are reported, yet the file counts as loaded).
  bool OnOpenDocument(const std::string& path);
  // True when the whole file is on disk under its name; else the old file
  // stays.
  bool OnSaveDocument(const std::string& path);
  // Saves beside the current recording; the document takes that path.
  void AutoSave();

  const std::string& GetPathName() const { return m_path; }
  void SetPathName(const std::string& path);
  bool IsModified() const { return m_modified; }
  void SetModifiedFlag(bool modified) { m_modified = modified; }
  VDPStateMachine& GetState() { return m_state; }

 private:
  // The file's records into the document state; false (and the message)
  // when it is no .vrc file or is damaged.
  bool ReadFile(const std::string& path);
  // True when the file's options named the feature axes.
  bool ApplyVrcOptions();
  // optionsNameAxes: the server takes the options' axes, not the file's.
  // replyCursor: where the replay's reader of "Config" stopped.
  bool Replay(const std::string& path, bool optionsNameAxes, std::uint64_t& replyCursor);

  CVornControlApp& m_app;
  VDPStateMachine m_state{VDPStateMachine::Switches{.trackTopology = true, .checkOrder = false}};
  std::string m_path;
  bool m_modified = false;
};

// The path a recording's settings are saved at: the KVX path without a
// final ".kvx" (with case), then ".vrc"; empty for an empty path.
std::string AutoSavePathFor(const std::string& kvxPath);
