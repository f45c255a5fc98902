#pragma once
// Stand-ins for the snapshot panes until the displays bring theirs: a pane
// per kind that shows nothing, whose options sheet is a question the frame's
// prompts answer (OK accepts) and which takes its set from the managers; and
// a frame, on top of any test frame, that makes, finds, shows and closes
// them and answers the source-choice dialog and the option sheets from
// queues (cancelling once they are empty).

#include "vorncontrol/analysis/ContMgr.h"
#include "vorncontrol/analysis/SpikeMgr.h"
#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/SnapshotPanes.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace clienttest {

inline const char* SnapshotPaneTitle(int kind) {
  switch (kind) {
    case ClientFrame::kSpikeSnapshotPane: return "Spike Snapshot";
    case ClientFrame::kZeroThresholdPane: return "Zero-Threshold Snapshot";
    case ClientFrame::kPeakHistogramPane: return "Peak Histogram Snapshot";
    default: return "?";
  }
}

// The question a stand-in pane's options sheet asks.
inline std::string SnapshotSheetQuestion(int kind) { return std::string(SnapshotPaneTitle(kind)) + " options"; }

class HeadlessSnapshotPane : public ClientSnapshotPane {
 public:
  HeadlessSnapshotPane(ClientFrame& frame, CVornControlApp* const& app, int kind)
      : m_frame(frame), m_app(app), m_kind(kind) {}
  int Kind() const override { return m_kind; }
  std::uint8_t GetSourceId() const override { return m_source; }
  void SetSourceId(std::uint8_t source) override { m_source = source; }
  bool ShowOptionsSheet(int page) override {
    sheetPages.push_back(page);
    return m_frame.Ask({SnapshotSheetQuestion(m_kind), vornui::PromptButtons::OkCancel, vornui::PromptIcon::Question,
                        vornui::PromptAnswer::Cancel}) == vornui::PromptAnswer::Ok;
  }
  SampleSet* AttachSampleSet() override {
    if (m_app == nullptr || m_source == 0) return nullptr;
    switch (m_kind) {
      case ClientFrame::kSpikeSnapshotPane: return m_app->GetSpikeMgr().GetSpikeSampleSet(m_source);
      case ClientFrame::kZeroThresholdPane: return m_app->GetSpikeMgr().GetSegContSampleSet(m_source);
      default: return m_app->GetContMgr().GetSampleSet(m_source);
    }
  }

  std::vector<int> sheetPages;

 private:
  ClientFrame& m_frame;
  CVornControlApp* const& m_app;
  int m_kind;
  std::uint8_t m_source = 0;
};

struct PaneRef {
  int kind;
  std::uint8_t source;
  bool operator==(const PaneRef&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const PaneRef& p) {
  return os << "{" << SnapshotPaneTitle(p.kind) << " " << int(p.source) << "}";
}

struct SourceChoice {
  int kind;
  std::vector<std::uint8_t> candidates;
};

template <class Base>
class SnapshotPaneFrame : public Base {
 public:
  ClientSnapshotPane* CreateSnapshotPane(ClientFrame::SnapshotPane kind) override {
    m_panes.push_back(std::make_unique<HeadlessSnapshotPane>(*this, app, kind));
    return m_panes.back().get();
  }
  ClientSnapshotPane* FindSnapshotPane(ClientFrame::SnapshotPane kind, std::uint8_t source) const override {
    for (const auto& p : m_panes)
      if (p->Kind() == kind && p->GetSourceId() == source) return p.get();
    return nullptr;
  }
  void ShowSnapshotPane(ClientSnapshotPane& pane) override { shown.push_back({pane.Kind(), pane.GetSourceId()}); }
  void CloseSnapshotPane(ClientSnapshotPane& pane) override {
    closed.push_back({pane.Kind(), pane.GetSourceId()});
    std::erase_if(m_panes, [&](const auto& p) { return p.get() == &pane; });
  }
  int SelectSource(int kind, const std::vector<std::uint8_t>& candidates) override {
    choices.push_back({kind, candidates});
    if (chosenSources.empty()) return kSourceChoiceCancelled;
    const int chosen = chosenSources.front();
    chosenSources.pop_front();
    return chosen;
  }
  bool ShowSnapshotOptionsSheet(const SnapshotOptionsSheet& sheet) override {
    sheets.push_back(sheet);
    if (sheetAnswers.empty()) return false;
    const bool accepted = sheetAnswers.front();
    sheetAnswers.pop_front();
    return accepted;
  }

  // The open panes, in the order they were made.
  std::vector<PaneRef> Panes() const {
    std::vector<PaneRef> refs;
    for (const auto& p : m_panes) refs.push_back({p->Kind(), p->GetSourceId()});
    return refs;
  }
  HeadlessSnapshotPane* Pane(std::size_t i) const { return m_panes.at(i).get(); }

  // The application the panes take their sets from.
  CVornControlApp* app = nullptr;
  std::vector<PaneRef> shown, closed;
  std::vector<SourceChoice> choices;
  std::deque<int> chosenSources;
  std::vector<SnapshotOptionsSheet> sheets;
  std::deque<bool> sheetAnswers;

 private:
  std::vector<std::unique_ptr<HeadlessSnapshotPane>> m_panes;
};

}  // namespace clienttest
