// The prompt service: what an installed service answers, in turn, and what
// a run without a screen takes.

#include "vornui/prompts/Prompts.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

// Holds no state of its own. The recorders are locals of the test bodies, so each test leaves the
// built-in service in place again.
class PromptService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before the QApplication is made, because Qt reads it then; CanShowBoxes() later sees the
    // platform chosen here.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication refers to argc and argv for its whole life, so they must outlast this function.
    static int argc = 1;
    static char name[] = "vornui_prompts_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
  }
};

TEST_F(PromptService, PromptsAreAnsweredByTheInstalledServiceAndOffscreenTakesTheDefault) {
  // Offscreen: no box, the default answer.
  EXPECT_FALSE(vornui::MessageBoxPrompts::CanShowBoxes());
  // Nothing is installed, so the built-in service answers. No differs from Show's own default of
  // Ok, which proves that the caller's default came back.
  EXPECT_EQ(vornui::Prompts::Show("Sure?", vornui::PromptButtons::YesNo, vornui::PromptIcon::Warning,
                                  vornui::PromptAnswer::No),
            vornui::PromptAnswer::No);
  {
    vornui::RecordedPrompts outer;
    outer.QueueAnswer(vornui::PromptAnswer::Yes);
    {
      vornui::RecordedPrompts inner;
      // The inner recorder has an empty queue and gives the default Ok, although Yes still waits
      // in the outer one: queues are not shared between recorders.
      EXPECT_EQ(vornui::Prompts::Show("inner"), vornui::PromptAnswer::Ok);
      ASSERT_EQ(inner.Requests().size(), 1u);
    }
    // The outer one is back, answering from its queue, then with defaults.
    EXPECT_EQ(vornui::Prompts::Show("a", vornui::PromptButtons::YesNo), vornui::PromptAnswer::Yes);
    EXPECT_EQ(vornui::Prompts::Show("b", vornui::PromptButtons::OkCancel, vornui::PromptIcon::Question,
                                    vornui::PromptAnswer::Cancel),
              vornui::PromptAnswer::Cancel);
    // Two and not three, as the question "inner" went to the inner recorder only.
    ASSERT_EQ(outer.Requests().size(), 2u);
    EXPECT_EQ(outer.Requests()[0].text, "a");
    EXPECT_EQ(outer.Requests()[1].buttons, vornui::PromptButtons::OkCancel);
  }
  // Both recorders are gone, so each call returns the built-in service, which must be one lasting
  // object and not a new one per call.
  EXPECT_EQ(&vornui::Prompts::Current(), &vornui::Prompts::Current());
}

TEST_F(PromptService, FileDialogsAreAnsweredFromTheQueueThenCancelledAndOffscreenCancels) {
  const vornui::SaveFileRequest request{"System Report", "report.txt", "Text Files (*.txt)", "txt", true};
  const vornui::OpenFileRequest open{"Load Layout", "XML Layout Files (*.xml)", "", false};
  // Offscreen: no dialog, Cancel.
  EXPECT_EQ(vornui::Prompts::Current().AskSaveFile(request), "");
  EXPECT_EQ(vornui::Prompts::Current().AskOpenFile(open), "");
  {
    vornui::RecordedPrompts prompts;
    // Blanks, quotes and a semicolon have to come back unchanged, so a path must not be split or
    // quoted on its way.
    prompts.QueueSavePath("/tmp/a b/\"quoted\";1.txt");
    prompts.QueueSavePath("");
    prompts.QueueSavePath("/tmp/second.txt");
    EXPECT_EQ(vornui::Prompts::Current().AskSaveFile(request), "/tmp/a b/\"quoted\";1.txt");
    EXPECT_EQ(vornui::Prompts::Current().AskSaveFile(request), "");  // Cancel, in its turn
    EXPECT_EQ(vornui::Prompts::Current().AskSaveFile(request), "/tmp/second.txt");
    EXPECT_EQ(vornui::Prompts::Current().AskSaveFile(request), "");  // queue empty: Cancel
    prompts.QueueOpenPath("/tmp/layout.xml");
    EXPECT_EQ(vornui::Prompts::Current().AskOpenFile(open), "/tmp/layout.xml");
    EXPECT_EQ(vornui::Prompts::Current().AskOpenFile(open), "");
    ASSERT_EQ(prompts.OpenRequests().size(), 2u);
    EXPECT_EQ(prompts.OpenRequests()[0].title, "Load Layout");
    EXPECT_EQ(prompts.OpenRequests()[0].filter, "XML Layout Files (*.xml)");
    // Boxes and dialogs keep queues of their own.
    EXPECT_EQ(vornui::Prompts::Show("?", vornui::PromptButtons::YesNo, vornui::PromptIcon::Question,
                                    vornui::PromptAnswer::No),
              vornui::PromptAnswer::No);
    // All four calls are recorded, the two cancelled ones included. The call made before the
    // recorder existed is not among them.
    ASSERT_EQ(prompts.SaveRequests().size(), 4u);
    const vornui::SaveFileRequest& asked = prompts.SaveRequests()[0];
    EXPECT_EQ(asked.title, "System Report");
    EXPECT_EQ(asked.defaultName, "report.txt");
    EXPECT_EQ(asked.filter, "Text Files (*.txt)");
    EXPECT_EQ(asked.defaultSuffix, "txt");
    EXPECT_TRUE(asked.confirmOverwrite);
    // Only the message box counts here; the file dialogs have lists of their own.
    EXPECT_EQ(prompts.Requests().size(), 1u);
  }
}

}  // namespace
