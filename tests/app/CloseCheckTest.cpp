#include "BareXServer.h"
#include "MessageLoop.h"
#include "TollwickApplication.h"
#include "VirtualUnit.h"

#include <gtest/gtest.h>

// Closing the real main window before the update is finished: one box asks, the
// transfer goes on behind it, and only OK leaves. Each test runs in a process of
// its own, so OK's stopping of the message loop reaches no other test.
namespace
{
    struct Answer
    {
        const char* button;
        bool leaves;
    };

    void PrintTo (const Answer& answer, std::ostream* out)
    {
        *out << answer.button;
    }

    juce::AlertWindow* box()
    {
        return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    }

    juce::Button* buttonOf (juce::AlertWindow& alert, const juce::String& text)
    {
        for (auto* child : alert.getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
                return button;

        return nullptr;
    }
}

class CloseCheckTest : public ::testing::TestWithParam<Answer>
{
protected:
    // No unit is plugged in: the wizard stays on its first page.
    CloseCheckTest()
    {
        createWindowManagerAtoms();
        virtualunit::Config absent;
        absent.present = false;
        virtualunit::reset (absent);
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
};

// A close request reaches the window from inside the toolkit's dispatch; had the
// check run a message loop of its own there, the dispatch it returns to would be
// left calling through an emptied list.
TEST_P (CloseCheckTest, AsksOnceWithoutWaitingInALoopOfItsOwnAndOnlyOkLeaves)
{
    AccessibilityBridge bridge;
    TollwickApplication::MainWindow window (bridge);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.isShowing(); }, 10000));

    bool checking = false;
    bool answeredInside = false;

    // Runs only if the check dispatches messages before it returns; it then
    // answers, so that the check returns and the test can fail.
    juce::MessageManager::callAsync ([&]
    {
        if (auto* alert = box(); checking && alert != nullptr)
        {
            answeredInside = true;
            alert->exitModalState (0);
        }
    });

    checking = true;
    window.closeButtonPressed();
    checking = false;

    ASSERT_FALSE (answeredInside) << "the close check waited in a message loop of its own";

    auto* alert = box();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "The update process has not been finished.");

    // Asked again while the box asks: still the one box, which one answer closes.
    window.closeButtonPressed();
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1);
    EXPECT_EQ (box(), alert);

    auto* button = buttonOf (*alert, GetParam().button);
    ASSERT_NE (button, nullptr);
    button->triggerClick();

    // The box goes once the answer has been acted on.
    const juce::Component::SafePointer<juce::AlertWindow> asked (alert);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return asked == nullptr; }, 10000));
    EXPECT_EQ (juce::MessageManager::getInstance()->hasStopMessageBeenSent(), GetParam().leaves);
    EXPECT_TRUE (window.isOnDesktop());
}

INSTANTIATE_TEST_SUITE_P (Answers, CloseCheckTest,
                          ::testing::Values (Answer { "OK", true }, Answer { "Cancel", false }),
                          [] (const auto& p) { return std::string (p.param.button); });
