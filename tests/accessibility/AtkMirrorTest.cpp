/*
 * Compares the tree of ATK objects that AtkMirror keeps for JUCE's windows, and the signals it
 * sends, with what the windows show. Each test starts with a fresh wizard in a desktop window, a
 * mirror made after it, and global listeners that write what they hear into `events`. A test then
 * changes the wizard, a window or the mirror, brings the mirror up to date by calling synchronise,
 * by reading the tree or by running the message loop, and checks objects and counted events.
 * Events are matched to objects by address, so an object must stay alive for as long as its events
 * are counted.
 */
#include "AtkMirror.h"
#include "BareXServer.h"
#include "MainContentComponent.h"
#include "MessageLoop.h"
#include "VirtualUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

// What a screen reader reads of the real wizard in a real window, and hears as
// it changes, asked through ATK's own calls and its global event listeners, the
// way at-spi2's bridge asks them. No bus is needed: ATK's default toolkit hooks
// the signals itself.
namespace
{
    using WizardState = MainContentComponent::WizardState;

    // Given to the window in SetUp and expected back as the name of its frame.
    const char* const windowTitle = "Veltrane Ostralon 2.0 firmware updater - version 0.44";
    // Expected as the panel's name on the first page, and as the beginning of its description.
    const char* const heading = "OSTRALON FIRMWARE UPDATER";

    struct Unref
    {
        // unique_ptr calls its deleter only for a pointer that is not null, so an empty AtkRef
        // never reaches g_object_unref.
        void operator() (AtkObject* object) const   { g_object_unref (object); }
    };

    // A reference the test holds, given back at the end of its scope.
    using AtkRef = std::unique_ptr<AtkObject, Unref>;

    juce::String nameOf (AtkObject* object)
    {
        // The name stays the object's own, so it is copied and not freed. An object without a name
        // gives null, which reads here as an empty string.
        auto* name = atk_object_get_name (object);
        return juce::String::fromUTF8 (name != nullptr ? name : "");
    }

    juce::String descriptionOf (AtkObject* object)
    {
        auto* description = atk_object_get_description (object);
        return juce::String::fromUTF8 (description != nullptr ? description : "");
    }

    // Takes a string that ATK hands over.
    std::string take (gchar* text)
    {
        // Copied before the original is freed. A null text comes back as an empty string, and
        // g_free takes null too.
        std::string s (text != nullptr ? text : "");
        g_free (text);
        return s;
    }

    bool hasState (AtkObject* object, AtkStateType state)
    {
        // ATK hands over a reference to the set, so the answer is read first and the set released
        // after it.
        auto* set = atk_object_ref_state_set (object);
        const bool has = atk_state_set_contains_state (set, state);
        g_object_unref (set);
        return has;
    }

    std::vector<AtkRef> childrenOf (AtkObject* parent)
    {
        // Each child arrives with a reference of its own, which its AtkRef takes over: the
        // children stay alive until the vector goes, even if the mirror has dropped them by then.
        std::vector<AtkRef> children;

        for (gint i = 0; i < atk_object_get_n_accessible_children (parent); ++i)
            children.emplace_back (atk_object_ref_accessible_child (parent, i));

        return children;
    }

    // The first object with the role, depth first below `from`.
    AtkRef findBelow (AtkObject* from, AtkRole role)
    {
        // The temporary vector lives as long as the loop. The match is moved out of it with its
        // reference, and the other children are released when the vector goes. `from` itself is
        // never compared, and a child is compared before anything below it.
        for (auto& child : childrenOf (from))
        {
            if (atk_object_get_role (child.get()) == role)
                return std::move (child);

            if (auto found = findBelow (child.get(), role))
                return found;
        }

        // Empty when nothing below has the role: tests use this to show that an object is absent,
        // so it is no failure here.
        return {};
    }

    double valueOf (AtkObject* object)
    {
        // Should the call set nothing, the answer is 0, which neither the -1 nor the 0.37 expected
        // of the progress bar would accept.
        gdouble value = 0.0;
        atk_value_get_value_and_text (ATK_VALUE (object), &value, nullptr);
        return value;
    }

    // The focus tests pass 3000 ms instead of the long deadline, because running out of time there
    // skips the test rather than failing it.
    bool runUntil (const std::function<bool()>& condition, int timeoutMs = eventDeadlineMs)
    {
        return runMessageLoopUntil (condition, timeoutMs);
    }

    // A window of the test's own around one component, on the desktop; the
    // window comes first in memory.
    template <typename Content>
    struct TestWindow
    {
        explicit TestWindow (const char* title)
            : window (title, juce::Colours::grey, 0)
        {
            // The content gets its size before the window takes it, since `true` fits the window
            // around the content as it then is.
            content.setSize (300, 120);
            window.setContentNonOwned (&content, true);
            window.addToDesktop();
            window.setVisible (true);
        }

        // `content` is declared after `window` and so is destroyed before it: the window has to
        // let go of it first.
        ~TestWindow()   { window.clearContentComponent(); }

        juce::DocumentWindow window;
        Content content;
    };
}

//==============================================================================
class AtkMirrorTest : public ::testing::Test
{
public:
    // What ATK's listeners heard; the child of children-changed, its name, the
    // announcement's text or the state's value as the signal carried them.
    struct Event
    {
        juce::String signal, detail, text;
        // Neither pointer holds a reference. They are for comparing by address, and may be looked
        // into only while the mirror or the test still keeps the object alive.
        AtkObject* object = nullptr;
        AtkObject* child = nullptr;
        bool on = false;
    };

protected:
    // Runs once, before the first fixture is made and so before any window of these tests exists.
    static void SetUpTestSuite()
    {
        createWindowManagerAtoms();
    }

    void SetUp() override
    {
        // The virtual unit is set to absent before the wizard is made, so that the wizard meets no
        // unit from its first moment on.
        virtualunit::Config absent;
        absent.present = false;
        virtualunit::reset (absent);

        // The window takes ownership in setContentOwned; `wizard` is only a way to reach it and is
        // valid until TearDown resets the window.
        wizard = new MainContentComponent();
        window = std::make_unique<juce::DocumentWindow> (windowTitle, juce::Colours::lightgrey, 0);
        window->setContentOwned (wizard, true);
        window->addToDesktop();
        window->setVisible (true);

        // ATK finds the signals to listen to only once its first object exists.
        mirror = std::make_unique<AtkMirror>();
        // Set before the first listener is added, so that no signal a listener catches is lost.
        heard = &events;

        // One function hears all these signals and tells them apart by name. The ids are kept for
        // TearDown, and a test that adds a listener of its own puts the id in the same list.
        for (auto* type : { "Atk:AtkObject:property-change", "Atk:AtkObject:state-change",
                            "Atk:AtkObject:children-changed", "Atk:AtkObject:announcement" })
            listeners.push_back (atk_add_global_event_listener (hear, type));
    }

    void TearDown() override
    {
        // The reverse of SetUp: the listeners go first, so that nothing told while the mirror and
        // the window come down is recorded, and the mirror goes before the window it describes.
        for (auto id : listeners)
            atk_remove_global_event_listener (id);

        // Static, so it would outlive the fixture and point to a destroyed list if it were not
        // cleared.
        heard = nullptr;
        mirror.reset();
        window.reset();
    }

    // An emission hook of GLib: values[0] is the object that sent the signal, and the signal's own
    // arguments follow from values[1] on.
    static gboolean hear (GSignalInvocationHint* hint, guint, const GValue* values, gpointer)
    {
        Event e;
        e.signal = g_signal_name (hint->signal_id);
        // A signal sent without a detail has the quark 0 and is stored with an empty one, which is
        // why the window's "activate" is counted with "".
        e.detail = hint->detail != 0 ? g_quark_to_string (hint->detail) : "";
        e.object = ATK_OBJECT (g_value_get_object (&values[0]));

        if (e.signal == "state-change")
        {
            // values[1] is the state's name, which the detail has already given; values[2] says
            // whether it was turned on or off.
            e.on = g_value_get_boolean (&values[2]);
        }
        else if (e.signal == "children-changed")
        {
            // values[1] is the child's index and values[2] the child, passed as a plain pointer
            // rather than as an object. Its name is read now, while the child is sure to be there.
            e.child = ATK_OBJECT (g_value_get_pointer (&values[2]));
            e.text = nameOf (e.child);
        }
        else if (e.signal == "announcement")
        {
            e.text = g_value_get_string (&values[1]);
        }

        if (heard != nullptr)
            heard->push_back (e);

        // TRUE keeps the hook in place; with FALSE, GLib would remove it after the first signal.
        return TRUE;
    }

    // Object, signal and detail must all match exactly. For a state-change, turning on and turning
    // off both count.
    size_t count (AtkObject* object, const char* signal, const char* detail) const
    {
        return (size_t) std::count_if (events.begin(), events.end(), [&] (const Event& e)
        {
            return e.object == object && e.signal == signal && e.detail == detail;
        });
    }

    size_t countFocusGained (AtkObject* object) const
    {
        // Only the gain counts: losing the focus sends the same signal and detail with `on` false.
        return (size_t) std::count_if (events.begin(), events.end(), [&] (const Event& e)
        {
            return e.object == object && e.signal == "state-change" && e.detail == "focused" && e.on;
        });
    }

    size_t countChildChanges (AtkObject* parent, const char* detail, AtkObject* child) const
    {
        // The child is compared as well, so that others coming or going under the same parent do
        // not disturb the count.
        return (size_t) std::count_if (events.begin(), events.end(), [&] (const Event& e)
        {
            return e.object == parent && e.signal == "children-changed" && e.detail == detail && e.child == child;
        });
    }

    // The root stays the mirror's: no reference is handed out, so it must not be put in an AtkRef.
    AtkObject* root() const   { return mirror->getRoot(); }

    AtkRef frame() const
    {
        // Expects the wizard's window to be the only one. A test with a second window open has to
        // search from root() instead, or this fails it.
        auto frames = childrenOf (root());
        EXPECT_EQ (frames.size(), 1u);
        return frames.empty() ? AtkRef() : std::move (frames.front());
    }

    AtkRef panel() const
    {
        // The frame's reference ends with this call, while the panel found below it keeps its own.
        auto f = frame();
        return f != nullptr ? findBelow (f.get(), ATK_ROLE_PANEL) : AtkRef();
    }

    // Declared first and so destroyed last: JUCE is still running while the members after it are
    // taken down.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<juce::DocumentWindow> window;
    MainContentComponent* wizard = nullptr;   // the window's content
    std::unique_ptr<AtkMirror> mirror;

    std::vector<guint> listeners;
    std::vector<Event> events;

    // ATK's listeners take no data of ours: they write to the running test's list.
    static inline std::vector<Event>* heard = nullptr;
};

//==============================================================================
TEST_F (AtkMirrorTest, TheTreeRunsFromTheApplicationThroughTheWindowToThePage)
{
    EXPECT_EQ (atk_get_root(), root());
    EXPECT_STREQ (atk_get_toolkit_name(), "JUCE");
    EXPECT_EQ (atk_object_get_role (root()), ATK_ROLE_APPLICATION);
    EXPECT_EQ (atk_object_get_parent (root()), nullptr);

    auto f = frame();
    ASSERT_NE (f, nullptr);
    EXPECT_EQ (atk_object_get_role (f.get()), ATK_ROLE_FRAME);
    EXPECT_TRUE (ATK_IS_WINDOW (f.get()));
    EXPECT_EQ (nameOf (f.get()), windowTitle);
    EXPECT_EQ (atk_object_get_parent (f.get()), root());
    EXPECT_EQ (atk_object_get_index_in_parent (f.get()), 0);

    auto page = panel();
    ASSERT_NE (page, nullptr);
    EXPECT_EQ (nameOf (page.get()), heading);
    EXPECT_EQ (descriptionOf (page.get()), wizard->getAccessibilityHandler()->getDescription());
    // The description is compared with what JUCE's own handler says, and then by its two ends, so
    // that the two being equally empty would not pass.
    EXPECT_TRUE (descriptionOf (page.get()).startsWith (heading));
    EXPECT_TRUE (descriptionOf (page.get()).endsWith ("START"));
    EXPECT_TRUE (hasState (page.get(), ATK_STATE_SHOWING));

    // A reader that asks past the end gets nothing, not a crash.
    EXPECT_EQ (atk_object_ref_accessible_child (page.get(), atk_object_get_n_accessible_children (page.get())), nullptr);
}

TEST_F (AtkMirrorTest, TheButtonReadsAsItsLabelAndItsClickRunsLaterOnTheMessageLoop)
{
    // JUCE hangs what can be used off the window, beside the page.
    auto f = frame();
    auto button = findBelow (f.get(), ATK_ROLE_PUSH_BUTTON);
    ASSERT_NE (button, nullptr);

    EXPECT_EQ (nameOf (button.get()), "START");
    EXPECT_EQ (atk_object_get_parent (button.get()), f.get());

    for (auto state : { ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_VISIBLE, ATK_STATE_SHOWING, ATK_STATE_FOCUSABLE })
        EXPECT_TRUE (hasState (button.get(), state)) << atk_state_type_get_name (state);

    gint x = 0, y = 0, width = 0, height = 0;
    // Position and size are asked relative to the window. Only the size is checked, as it must not
    // be empty.
    atk_component_get_extents (ATK_COMPONENT (button.get()), &x, &y, &width, &height, ATK_XY_WINDOW);
    EXPECT_GT (width, 0);
    EXPECT_GT (height, 0);

    ASSERT_TRUE (ATK_IS_ACTION (button.get()));
    auto* action = ATK_ACTION (button.get());
    ASSERT_EQ (atk_action_get_n_actions (action), 1);
    EXPECT_STREQ (atk_action_get_name (action, 0), "click");
    // Index 1 is the first one past the single action: it has no name, and running it is refused.
    EXPECT_EQ (atk_action_get_name (action, 1), nullptr);
    EXPECT_FALSE (atk_action_do_action (action, 1));

    // The bus call returns before the click: the page moves on from the message loop.
    ASSERT_TRUE (atk_action_do_action (action, 0));
    // Read before the message loop has run again, so a click carried out inside the call itself
    // would already show here as Changelog.
    EXPECT_EQ (wizard->getState(), WizardState::Welcome);
    ASSERT_TRUE (runUntil ([this] { return wizard->getState() == WizardState::Changelog; }));

    // Waits for exactly one: a name told twice in the same pass would step over 1 and end in a
    // failure at the deadline.
    ASSERT_TRUE (runUntil ([&] { return count (button.get(), "property-change", "accessible-name") == 1; }));
    EXPECT_EQ (nameOf (button.get()), "NEXT");
}

TEST_F (AtkMirrorTest, TheFocusedButtonIsToldFocused)
{
    // The temporary frame is released at the end of this statement; the button stays valid through
    // its own reference.
    auto button = findBelow (frame().get(), ATK_ROLE_PUSH_BUTTON);
    ASSERT_NE (button, nullptr);

    auto* actionButton = dynamic_cast<juce::Button*> (wizard->findChildWithID ("actionButton"));
    ASSERT_NE (actionButton, nullptr);
    window->toFront (true);
    actionButton->grabKeyboardFocus();

    // A bare X server may hand the focus back to the window (see the window tests,
    // which run a window manager): only what JUCE itself reports is checked.
    if (! runUntil ([&] { return actionButton->hasKeyboardFocus (false); }, 3000))
        GTEST_SKIP() << "the X server kept the keyboard focus from the window";

    EXPECT_TRUE (hasState (button.get(), ATK_STATE_FOCUSED));
    // At least once rather than exactly once, since an X server may take the focus away and give
    // it back in the meantime.
    ASSERT_TRUE (runUntil ([&] { return countFocusGained (button.get()) > 0; }));
}

// The bridge to the bus listens only once the registry has answered it, which
// may be after the window came up in use: where the user is, it is told again.
TEST_F (AtkMirrorTest, AWindowInUseBeforeTheBridgeListensIsToldToItOnceItDoes)
{
    auto f = frame();
    auto button = findBelow (f.get(), ATK_ROLE_PUSH_BUTTON);
    ASSERT_NE (button, nullptr);

    auto* actionButton = dynamic_cast<juce::Button*> (wizard->findChildWithID ("actionButton"));
    ASSERT_NE (actionButton, nullptr);
    window->toFront (true);
    actionButton->grabKeyboardFocus();

    // Both are needed: the test expects the window's activation and the button's focus to be told
    // again, and neither can be unless it holds now.
    if (! runUntil ([&] { return actionButton->hasKeyboardFocus (false) && hasState (f.get(), ATK_STATE_ACTIVE); }, 3000))
        GTEST_SKIP() << "the X server kept the keyboard focus from the window";

    // Lets the mirror tell what it still has to tell to the listeners already there, and then
    // forgets it: what is counted from here on was told after the new listener came.
    mirror->synchronise();
    events.clear();
    listeners.push_back (atk_add_global_event_listener (hear, "Atk:AtkWindow:activate"));

    ASSERT_TRUE (runUntil ([&] { return count (f.get(), "activate", "") == 1 && countFocusGained (button.get()) == 1; }));

    // Told once: later passes find nothing new.
    mirror->synchronise();
    mirror->synchronise();
    EXPECT_EQ (count (f.get(), "activate", ""), 1u);
    EXPECT_EQ (countFocusGained (button.get()), 1u);
}

TEST_F (AtkMirrorTest, WhileNobodyListensTheTreeIsComparedOnlyWhenItIsRead)
{
    // Read while the mirror is up to date, and held, so that events can be matched to this page
    // throughout the test.
    auto page = panel();
    ASSERT_NE (page, nullptr);
    // Only the mirror is told that nobody listens. The fixture's hooks stay in place, so a signal
    // sent regardless would still be counted.
    mirror->setListening (false);
    events.clear();
    wizard->setState (WizardState::Part1Running);

    // A timer of the test's own, due long after the mirror's would have been: JUCE
    // runs timers in the order they fall due, so the mirror's had its turns.
    struct Later final : juce::Timer
    {
        // Stops itself, so it fires once. `due` is what the waiting loop looks at.
        void timerCallback() override   { stopTimer(); due = true; }
        bool due = false;
    } later;
    later.startTimer (200);
    ASSERT_TRUE (runUntil ([&] { return later.due; }));
    EXPECT_EQ (count (page.get(), "property-change", "accessible-description"), 0u);

    // A reader that asks finds the page as it is, and the change is told as it is found.
    auto f = frame();
    // Nothing here calls synchronise: reading the children, in frame() and in findBelow, is what
    // makes the mirror compare the tree and tell of the change.
    EXPECT_NE (findBelow (f.get(), ATK_ROLE_PROGRESS_BAR), nullptr);
    EXPECT_EQ (count (page.get(), "property-change", "accessible-description"), 1u);

    // Someone listens again: changes are told by themselves.
    mirror->setListening (true);
    wizard->setState (WizardState::Part2Ready);
    // The total runs on: one from the read above and one that the mirror tells unasked, while the
    // message loop runs.
    EXPECT_TRUE (runUntil ([&] { return count (page.get(), "property-change", "accessible-description") == 2; }));
}

TEST_F (AtkMirrorTest, TheProgressBarComesAndGoesWithItsValue)
{
    auto f = frame();
    ASSERT_NE (f, nullptr);
    // The first page has no bar, so the one found later must have been added by the change of
    // state.
    ASSERT_EQ (findBelow (f.get(), ATK_ROLE_PROGRESS_BAR), nullptr);

    wizard->setState (WizardState::Part1Running);
    // Brings the mirror up to date at once, with no need to wait for its timer.
    mirror->synchronise();

    auto bar = findBelow (f.get(), ATK_ROLE_PROGRESS_BAR);
    ASSERT_NE (bar, nullptr);
    EXPECT_EQ (atk_object_get_parent (bar.get()), f.get());
    EXPECT_EQ (countChildChanges (f.get(), "add", bar.get()), 1u);

    // Moving stripes: nothing known yet.
    ASSERT_TRUE (ATK_IS_VALUE (bar.get()));
    // Below the range of 0 to 1 checked further down, so it cannot be taken for real progress.
    EXPECT_EQ (valueOf (bar.get()), -1.0);
    EXPECT_TRUE (hasState (bar.get(), ATK_STATE_BUSY));
    EXPECT_TRUE (hasState (bar.get(), ATK_STATE_INDETERMINATE));

    auto* range = atk_value_get_range (ATK_VALUE (bar.get()));
    ASSERT_NE (range, nullptr);
    EXPECT_EQ (atk_range_get_lower_limit (range), 0.0);
    EXPECT_EQ (atk_range_get_upper_limit (range), 1.0);
    // The range is a copy handed to the caller, who frees it.
    atk_range_free (range);

    wizard->setProgress (0.37);
    ASSERT_TRUE (runUntil ([&] { return count (bar.get(), "property-change", "accessible-value") == 1; }));
    // Exact comparison of doubles is meant: the value has to come through as it was set, without
    // rounding or a change of scale.
    EXPECT_EQ (valueOf (bar.get()), 0.37);
    EXPECT_FALSE (hasState (bar.get(), ATK_STATE_BUSY));
    EXPECT_FALSE (hasState (bar.get(), ATK_STATE_INDETERMINATE));
    // Turning on would count too, so 1 also shows that the bar was created busy without a
    // state-change of its own: the only one is the turning off.
    EXPECT_EQ (count (bar.get(), "state-change", "busy"), 1u);
    EXPECT_EQ (count (bar.get(), "state-change", "indeterminate"), 1u);

    wizard->setState (WizardState::Part1Ready);
    mirror->synchronise();
    // `bar` is still held here, so its address cannot have passed to another object and the
    // removal can be matched to it.
    EXPECT_EQ (countChildChanges (f.get(), "remove", bar.get()), 1u);
    EXPECT_EQ (countChildChanges (f.get(), "add", bar.get()), 1u);
    EXPECT_EQ (findBelow (f.get(), ATK_ROLE_PROGRESS_BAR), nullptr);
}

TEST_F (AtkMirrorTest, TheChangelogIsAMultiLineReadOnlyTextToWalkByLinesAndWords)
{
    wizard->setState (WizardState::Changelog);
    mirror->synchronise();

    auto box = findBelow (frame().get(), ATK_ROLE_TEXT);
    ASSERT_NE (box, nullptr);
    ASSERT_TRUE (ATK_IS_TEXT (box.get()));
    EXPECT_TRUE (hasState (box.get(), ATK_STATE_READ_ONLY));
    EXPECT_TRUE (hasState (box.get(), ATK_STATE_MULTI_LINE));
    EXPECT_FALSE (hasState (box.get(), ATK_STATE_EDITABLE));

    auto* editor = dynamic_cast<juce::TextEditor*> (wizard->findChildWithID ("changelogEditor"));
    ASSERT_NE (editor, nullptr);
    const auto changelog = editor->getText();
    auto* text = ATK_TEXT (box.get());

    // Counted in characters, as juce::String counts them, and not in bytes of UTF-8: the offsets
    // below are on the same scale.
    ASSERT_EQ (atk_text_get_character_count (text), changelog.length());
    EXPECT_EQ (take (atk_text_get_text (text, 0, -1)), changelog.toStdString());

    // One past the line break, which belongs to the line it ends. With no line break, indexOfChar
    // gives -1 and this becomes 0, which the assertion below catches.
    const auto firstLineEnd = changelog.indexOfChar ('\n') + 1;
    const auto secondLineEnd = changelog.indexOfChar (firstLineEnd, '\n') + 1;
    ASSERT_GT (firstLineEnd, 0);
    ASSERT_GT (secondLineEnd, firstLineEnd);

    gint start = -1, end = -1;
    EXPECT_EQ (take (atk_text_get_string_at_offset (text, 0, ATK_TEXT_GRANULARITY_LINE, &start, &end)),
               changelog.substring (0, firstLineEnd).toStdString());
    EXPECT_EQ (start, 0);
    EXPECT_EQ (end, firstLineEnd);

    // One character into the second line, so that the start has to be found by looking back and is
    // not simply the offset asked for.
    EXPECT_EQ (take (atk_text_get_string_at_offset (text, firstLineEnd + 1, ATK_TEXT_GRANULARITY_LINE, &start, &end)),
               changelog.substring (firstLineEnd, secondLineEnd).toStdString());
    EXPECT_EQ (start, firstLineEnd);
    EXPECT_EQ (end, secondLineEnd);

    // The first word depends on the changelog, so only what holds for any text is checked: it
    // starts at 0, equals the characters up to `end`, and is not all blanks.
    const auto word = take (atk_text_get_string_at_offset (text, 0, ATK_TEXT_GRANULARITY_WORD, &start, &end));
    EXPECT_EQ (start, 0);
    EXPECT_GT (end, 0);
    EXPECT_EQ (word, changelog.substring (0, end).toStdString());
    EXPECT_TRUE (juce::String (word).trim().isNotEmpty());

    // A screen reader reads nothing of a text whose run it cannot place.
    auto* attributes = atk_text_get_run_attributes (text, 10, &start, &end);
    EXPECT_NE (attributes, nullptr);
    EXPECT_EQ (start, 0);
    EXPECT_EQ (end, changelog.length());
    atk_attribute_set_free (attributes);
}

//==============================================================================
TEST_F (AtkMirrorTest, EachPageChangeIsToldOnceNotAtEverySynchronisation)
{
    auto page = panel();
    ASSERT_NE (page, nullptr);

    const WizardState pages[] = { WizardState::Changelog, WizardState::ConnectInstructions, WizardState::Part1Ready };
    size_t told = 0;

    for (auto state : pages)
    {
        SCOPED_TRACE (getStateName (state));
        wizard->setState (state);

        // The mirror's own timer finds the change; asking again finds none.
        ASSERT_TRUE (runUntil ([&] { return count (page.get(), "property-change", "accessible-description") > told; }));
        mirror->synchronise();
        mirror->synchronise();
        // The total goes 1, 2, 3 over the three pages; the two further passes must add nothing to
        // it.
        EXPECT_EQ (count (page.get(), "property-change", "accessible-description"), ++told);
        EXPECT_EQ (descriptionOf (page.get()), wizard->getAccessibilityHandler()->getDescription());
    }

    EXPECT_EQ (nameOf (page.get()), "FIRMWARE UPDATE PART 1 of 2.");
}

TEST_F (AtkMirrorTest, EachAnnouncementShowsOnceAsANotificationInOrder)
{
    auto f = frame();
    ASSERT_NE (f, nullptr);
    const juce::StringArray texts { "Erasing...", "Programming...", "Verification passed successfully" };

    // The events are read right after this loop without running the message loop, so announce must
    // have sent all its signals by the time it returns.
    for (const auto& text : texts)
        mirror->announce (text);

    // Each one: added to the window, turns showing, and the announcement itself;
    // the one before stops showing first.
    juce::StringArray told;
    std::vector<AtkObject*> notifications;

    for (const auto& e : events)
    {
        if (e.signal == "children-changed" && e.object == f.get())
        {
            // A "remove" would fail here: an earlier notification is hidden when the next one
            // comes, but is not taken out of the window.
            EXPECT_EQ (e.detail, "add");
            EXPECT_EQ (atk_object_get_role (e.child), ATK_ROLE_NOTIFICATION);
            notifications.push_back (e.child);
            told.add ("add " + e.text);
        }
        else if (e.signal == "state-change" && e.detail == "showing")
        {
            // Notifications are gathered in the order they were added, which is the order of
            // `texts`, so the position found here gives the text. A state told for an object not
            // yet added fails the test.
            const auto at = std::find (notifications.begin(), notifications.end(), e.object);
            ASSERT_NE (at, notifications.end());
            told.add ((e.on ? "show " : "hide ") + texts[(int) (at - notifications.begin())]);
        }
        else if (e.signal == "announcement")
        {
            EXPECT_EQ (e.object, f.get());
            told.add ("announce " + e.text);
        }
    }

    EXPECT_EQ (told.joinIntoString (" | "),
               "add Erasing... | show Erasing... | announce Erasing... | "
               "hide Erasing... | add Programming... | show Programming... | announce Programming... | "
               "hide Programming... | add Verification passed successfully | show Verification passed successfully | "
               "announce Verification passed successfully");

    // They stay readable in the window, the latest showing, and later
    // synchronisations keep them without telling them again.
    const auto before = events.size();
    // The total over all signals is compared, so that nothing whatever may be told by this pass.
    mirror->synchronise();
    EXPECT_EQ (events.size(), before);

    auto children = childrenOf (f.get());
    // The window has other children too, so the notifications are looked for at the end of the
    // list, where the latest is the last.
    ASSERT_GE (children.size(), 3u);
    auto* latest = children.back().get();
    EXPECT_EQ (atk_object_get_role (latest), ATK_ROLE_NOTIFICATION);
    EXPECT_EQ (nameOf (latest), texts[2]);
    EXPECT_EQ (atk_object_get_parent (latest), f.get());
    EXPECT_TRUE (hasState (latest, ATK_STATE_SHOWING));
    EXPECT_FALSE (hasState (children[children.size() - 2].get(), ATK_STATE_SHOWING));
}

//==============================================================================
TEST_F (AtkMirrorTest, TextBoundariesHoldAtTheEdgesOfTheText)
{
    // Its content is chosen case by case, which the wizard's changelog does not allow. The window
    // closes with the test's scope, before TearDown.
    TestWindow<juce::TextEditor> other ("Text");
    auto& editor = other.content;
    editor.setMultiLine (true, false);
    editor.setReadOnly (true);

    struct Case
    {
        const char* text;
        gint offset;
        AtkTextGranularity granularity;
        const char* expected;
        // The expected range: `start` is the first character's offset and `end` is one past the
        // last, so an empty answer has both the same.
        gint start, end;
    };

    // A unit takes the blanks and the line break after it: in "One two.\nThree", offset 3 is the
    // blank and gives "One ", 0 to 4, and offset 7 is the full stop and gives "two.\n", 4 to 9. An
    // offset at the very end still gives the last line, while one beyond it, as 9 in "One", gives
    // nothing at 0 to 0.
    const Case cases[] = {
        // "One two.\nThree": the first line ends at 9 with its line break; the text at 14.
        { "One two.\nThree",  0, ATK_TEXT_GRANULARITY_CHAR,     "O",          0,  1 },
        { "One two.\nThree", 13, ATK_TEXT_GRANULARITY_CHAR,     "e",         13, 14 },
        { "One two.\nThree",  0, ATK_TEXT_GRANULARITY_WORD,     "One ",       0,  4 },
        { "One two.\nThree",  3, ATK_TEXT_GRANULARITY_WORD,     "One ",       0,  4 },
        { "One two.\nThree",  7, ATK_TEXT_GRANULARITY_WORD,     "two.\n",     4,  9 },
        { "One two.\nThree", 13, ATK_TEXT_GRANULARITY_WORD,     "Three",      9, 14 },
        { "One two.\nThree",  0, ATK_TEXT_GRANULARITY_LINE,     "One two.\n", 0,  9 },
        { "One two.\nThree",  8, ATK_TEXT_GRANULARITY_LINE,     "One two.\n", 0,  9 },
        { "One two.\nThree",  9, ATK_TEXT_GRANULARITY_LINE,     "Three",      9, 14 },
        { "One two.\nThree", 14, ATK_TEXT_GRANULARITY_LINE,     "Three",      9, 14 },   // the caret after the last character
        { "One two.\nThree",  0, ATK_TEXT_GRANULARITY_SENTENCE, "One two.\n", 0,  9 },
        { "One two.\nThree",  7, ATK_TEXT_GRANULARITY_SENTENCE, "One two.\n", 0,  9 },
        { "One two.\nThree", 13, ATK_TEXT_GRANULARITY_SENTENCE, "Three",      9, 14 },
        { "Hi. Yo.",          0, ATK_TEXT_GRANULARITY_SENTENCE, "Hi. ",       0,  4 },
        { "Hi. Yo.",          6, ATK_TEXT_GRANULARITY_SENTENCE, "Yo.",        4,  7 },
        { "Line\n",           4, ATK_TEXT_GRANULARITY_LINE,     "Line\n",     0,  5 },
        { "",                 0, ATK_TEXT_GRANULARITY_CHAR,     "",           0,  0 },
        { "",                 0, ATK_TEXT_GRANULARITY_WORD,     "",           0,  0 },
        { "",                 0, ATK_TEXT_GRANULARITY_LINE,     "",           0,  0 },
        { "One",              9, ATK_TEXT_GRANULARITY_WORD,     "",           0,  0 },
    };

    mirror->synchronise();
    // Searched from the root, because two windows are open and frame() expects one.
    auto box = findBelow (root(), ATK_ROLE_TEXT);
    ASSERT_NE (box, nullptr);
    auto* text = ATK_TEXT (box.get());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("\"") + juce::String (c.text).replace ("\n", "\\n") + "\" at " + juce::String (c.offset)
                      + " by " + juce::String ((int) c.granularity));
        // The same text object serves every case, so it has to read the editor's text afresh at
        // each call. `false` keeps the editor from sending a change message.
        editor.setText (c.text, false);

        // Start from -1, which no case expects, so that a call that leaves them unset cannot pass
        // for one that answers 0.
        gint start = -1, end = -1;
        EXPECT_EQ (take (atk_text_get_string_at_offset (text, c.offset, c.granularity, &start, &end)), c.expected);
        EXPECT_EQ (start, c.start);
        EXPECT_EQ (end, c.end);
    }

    // The older calls, deprecated in ATK but still asked by the bus's bridge,
    // step from line to line and stop at either end.
    editor.setText ("One two.\nThree", false);
    // Taken from the object's interface table, which reaches the old calls without going through
    // ATK's deprecated public functions.
    auto* calls = ATK_TEXT_GET_IFACE (text);

    struct Step
    {
        // A pointer to a member of the table that is itself a function pointer: each step names
        // the entry to call.
        gchar* (*AtkTextIface::*call) (AtkText*, gint, AtkTextBoundary, gint*, gint*);
        gint offset;
        const char* expected;
        gint start, end;
    };

    // The lines are 0 to 9 and 9 to 14. Before offset 10 lies the first line, and after offset 2
    // the second. Before the first line there is nothing, given as 0 to 0; after the last there is
    // nothing either, given at the end of the text, 14 to 14.
    const Step steps[] = {
        { &AtkTextIface::get_text_before_offset, 10, "One two.\n", 0,  9 },
        { &AtkTextIface::get_text_before_offset,  2, "",           0,  0 },
        { &AtkTextIface::get_text_after_offset,   2, "Three",      9, 14 },
        { &AtkTextIface::get_text_after_offset,  10, "",          14, 14 },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.offset);
        gint start = -1, end = -1;
        // The parentheses are needed, since a call binds tighter than ->*: the entry is picked
        // first and then called.
        EXPECT_EQ (take ((calls->*s.call) (text, s.offset, ATK_TEXT_BOUNDARY_LINE_START, &start, &end)), s.expected);
        EXPECT_EQ (start, s.start);
        EXPECT_EQ (end, s.end);
    }
}

//==============================================================================
TEST_F (AtkMirrorTest, AWindowThatGoesWithItsContentLeavesTheTreeAndItsObjectsDefunct)
{
    // The window before its button in memory, so that the mirror, which keeps
    // its objects by component address, finds the window gone first.
    auto dialog = std::make_unique<TestWindow<juce::TextButton>> ("Dialog");
    dialog->content.setButtonText ("OK");
    mirror->synchronise();

    auto frames = childrenOf (root());
    ASSERT_EQ (frames.size(), 2u);
    // Found by name, so that the test does not depend on the order in which the mirror lists the
    // windows.
    const auto dialogFrame = std::find_if (frames.begin(), frames.end(), [] (const AtkRef& f) { return nameOf (f.get()) == "Dialog"; });
    ASSERT_NE (dialogFrame, frames.end());
    auto ok = findBelow (dialogFrame->get(), ATK_ROLE_PUSH_BUTTON);
    ASSERT_NE (ok, nullptr);
    // Also releases the dialog's frame, so `dialogFrame` must not be used after this.
    frames.clear();   // only the button's object stays held here

    // The window and its button go together between two passes, so that a single synchronise has
    // to cope with both being gone.
    dialog.reset();
    mirror->synchronise();

    ASSERT_EQ (atk_object_get_n_accessible_children (root()), 1);
    // One removal, told by the root for the window as a whole.
    EXPECT_EQ (count (root(), "children-changed", "remove"), 1u);
    EXPECT_EQ (nameOf (frame().get()), windowTitle);

    // What a reader still holds answers, and does nothing.
    EXPECT_TRUE (hasState (ok.get(), ATK_STATE_DEFUNCT));
    // The test's reference keeps the ATK object alive after its component is gone, so each
    // question has to be answered without reaching the destroyed button: no parent, no children,
    // no action, and a click that is refused.
    EXPECT_EQ (atk_object_get_parent (ok.get()), nullptr);
    EXPECT_EQ (atk_object_get_n_accessible_children (ok.get()), 0);
    EXPECT_EQ (atk_action_get_n_actions (ATK_ACTION (ok.get())), 0);
    EXPECT_FALSE (atk_action_do_action (ATK_ACTION (ok.get()), 0));
}
