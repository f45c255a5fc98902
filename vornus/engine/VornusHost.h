#pragma once
// What the engine asks of the server's main window: messages and prompts,
// progress, update hints, the posted control-cycle messages and the option
// records. The window implements it when there is one; HeadlessHost stands
// in without a display (and in tests), answering prompts with their default.

#include <cstdint>
#include <functional>
#include <string>

class VornusOptions;
class VornusColorOptions;

enum class PromptButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class PromptAnswer { Ok, Cancel, Yes, No };

// Window messages of the main frame (id, wParam, lParam).
namespace vornus_msg {
inline constexpr int kNotify = 1175;          // lParam hint code, wParam source << 16 | channel
inline constexpr int kSetModified = 1126;     // wParam: the flag
inline constexpr int kAutosaveVrs = 1127;
inline constexpr int kVornNetNotify = 32779;  // wParam: notification code
inline constexpr int kConfigure = 32951;      // Arm
inline constexpr int kStartData = 32952;
inline constexpr int kStopData = 32953;
}  // namespace vornus_msg

// Update hints the engine sends or posts.
namespace vornus_hint {
inline constexpr int kConfigurationChanged = 16;
inline constexpr int kTopologyChanged = 17;  // also "definitions changed" when posted
inline constexpr int kServerStateChanged = 19;
inline constexpr int kCurrentDeviceChanged = 30;
inline constexpr int kCurrentSourceChanged = 32;
inline constexpr int kDefineBegins = 130;
inline constexpr int kDefineCompleted = 131;
}  // namespace vornus_hint

class VornusHost {
 public:
  using MessageHandler = std::function<void(std::uintptr_t wParam, std::intptr_t lParam)>;

  virtual ~VornusHost() = default;

  virtual VornusOptions& GetOptions() = 0;
  virtual VornusColorOptions& GetColorOptions() = 0;

  // A modal message; the answer the user gave (headless: the default).
  virtual PromptAnswer Prompt(const std::string& text, PromptButtons buttons, PromptAnswer defaultAnswer) = 0;
  void ShowMessage(const std::string& text) { Prompt(text, PromptButtons::Ok, PromptAnswer::Ok); }

  // Nesting progress display; the text, when given, is logged.
  virtual void BeginProgress(const char* text) = 0;
  virtual void SetProgress(int percent) = 0;
  virtual void EndProgress() = 0;

  // Main thread only: every pane sees the hint before this returns.
  virtual void NotifyPanes(int hint, std::uint32_t argument) = 0;
  // Any thread: the hint reaches the panes later, on the main thread.
  virtual void PostNotify(int hint, std::uint8_t source, std::uint16_t channel) = 0;

  // Any thread: the message's handler runs later on the main thread; false
  // when it could not be posted.
  virtual bool PostMessage(int id, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) = 0;
  // The handler of a message id (one per id; a later one replaces it).
  virtual void SetMessageHandler(int id, MessageHandler handler) = 0;
  virtual bool IsMainThread() const = 0;
  // Any thread: fn runs later on the main thread; false when it could not
  // be posted.
  virtual bool RunOnMainThread(std::function<void()> fn) = 0;

  bool PostConfigure() { return PostMessage(vornus_msg::kConfigure); }
  bool PostStartData() { return PostMessage(vornus_msg::kStartData); }
  bool PostStopData() { return PostMessage(vornus_msg::kStopData); }
};
