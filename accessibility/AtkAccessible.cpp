/*
 * Defines the ATK objects that stand for JUCE components: GObject types whose functions answer a
 * screen reader's questions. Each object carries an AtkNode with its place in the tree and its
 * component, and nearly every answer is read from the component's handler at the moment of asking.
 * Requests that change something are queued for the message loop instead. A type is registered for
 * each combination of interfaces, so an object's abilities are settled when it is created. Two
 * pieces of state are shared by all objects: the hook run before children are read, and a
 * temporary record of window states.
 */
#include "AtkAccessible.h"

#include <map>
#include <string>

namespace
{
    // The AtkObject has to stay the first member: GObject hands out a pointer to it, and the casts
    // below rely on both starting at the same address. The node is made in create and deleted in
    // finalize.
    struct TollwickAccessible
    {
        AtkObject object;
        AtkNode* node;
    };

    // Bits of a mask that selects the object's type: component and action together make 1 + 2 = 3.
    enum Interfaces : unsigned
    {
        componentInterface = 1,
        actionInterface    = 2,
        valueInterface     = 4,
        textInterface      = 8,
        windowInterface    = 16
    };

    AtkNode& node (AtkObject* object)   { return *reinterpret_cast<TollwickAccessible*> (object)->node; }
    juce::Component* component (AtkObject* object)   { return node (object).component.getComponent(); }

    // Looked up afresh for each question and not kept, since JUCE can replace a component's
    // handler while the component lives. Null when there is no component or it has no handler, so
    // callers have to check.
    juce::AccessibilityHandler* handler (AtkObject* object)
    {
        auto* c = component (object);
        return c != nullptr ? c->getAccessibilityHandler() : nullptr;
    }

    // A component on the desktop has a native window of its own; one inside another component
    // shares its parent's.
    bool isWindow (const juce::AccessibilityHandler& h)
    {
        return h.getComponent().isOnDesktop();
    }

    gchar* copy (const juce::String& s)   { return g_strdup (s.toRawUTF8()); }

    // Answers from the message thread after the bus call has returned, as a click would.
    template <typename Function>
    void later (AtkObject* object, Function&& function)
    {
        // Both the component and its handler are looked up again when the message runs, as either
        // may have gone by then; the request is then dropped.
        juce::MessageManager::callAsync ([safe = node (object).component, function]
        {
            if (auto* c = safe.getComponent())
                if (auto* h = c->getAccessibilityHandler())
                    function (*h);
        });
    }

    //==============================================================================
    AtkRole roleOf (juce::AccessibilityRole role)
    {
        using R = juce::AccessibilityRole;

        // There is no default label, so that a compiler can warn about a JUCE role that is missing
        // here.
        switch (role)
        {
            case R::button:        return ATK_ROLE_PUSH_BUTTON;
            case R::toggleButton:  return ATK_ROLE_TOGGLE_BUTTON;
            case R::radioButton:   return ATK_ROLE_RADIO_BUTTON;
            case R::comboBox:      return ATK_ROLE_COMBO_BOX;
            case R::image:         return ATK_ROLE_IMAGE;
            case R::slider:        return ATK_ROLE_SLIDER;
            case R::label:         return ATK_ROLE_LABEL;
            case R::staticText:    return ATK_ROLE_STATIC;
            case R::editableText:  return ATK_ROLE_TEXT;
            case R::menuItem:      return ATK_ROLE_MENU_ITEM;
            case R::menuBar:       return ATK_ROLE_MENU_BAR;
            case R::popupMenu:     return ATK_ROLE_MENU;
            case R::table:         return ATK_ROLE_TABLE;
            case R::tableHeader:   return ATK_ROLE_TABLE_COLUMN_HEADER;
            case R::column:        return ATK_ROLE_TABLE_COLUMN_HEADER;
            case R::row:           return ATK_ROLE_TABLE_ROW;
            case R::cell:          return ATK_ROLE_TABLE_CELL;
            case R::hyperlink:     return ATK_ROLE_LINK;
            case R::list:          return ATK_ROLE_LIST;
            case R::listItem:      return ATK_ROLE_LIST_ITEM;
            case R::tree:          return ATK_ROLE_TREE;
            case R::treeItem:      return ATK_ROLE_TREE_ITEM;
            case R::progressBar:   return ATK_ROLE_PROGRESS_BAR;
            case R::group:         return ATK_ROLE_PANEL;
            case R::dialogWindow:  return ATK_ROLE_DIALOG;
            case R::window:        return ATK_ROLE_FRAME;
            case R::scrollBar:     return ATK_ROLE_SCROLL_BAR;
            case R::tooltip:       return ATK_ROLE_TOOL_TIP;
            case R::splashScreen:  return ATK_ROLE_WINDOW;
            case R::ignored:
            case R::unspecified:   break;
        }

        return ATK_ROLE_UNKNOWN;
    }

    // A progress bar's value below its range is its moving stripes: it knows no amount yet.
    bool isIndeterminate (const juce::AccessibilityHandler& h)
    {
        // With a range from 0 to 1, a value of -1 is indeterminate, while 0 is a known amount of
        // nothing done.
        auto* v = h.getValueInterface();
        return h.getRole() == juce::AccessibilityRole::progressBar && v != nullptr
               && v->getCurrentValue() < v->getRange().getMinimumValue();
    }

    bool isMultiLine (const juce::AccessibilityHandler& h)
    {
        // Only a TextEditor can say that it has several lines; the text of any other component
        // counts as a single line.
        auto* editor = dynamic_cast<const juce::TextEditor*> (&h.getComponent());
        return editor != nullptr && editor->isMultiLine();
    }

    struct WindowStates
    {
        bool minimised, focused;
    };

    // Null except during the life of a WindowStatesOnce. While it is set, each window is asked for
    // its states once and the answer serves all components in it. The keys are bare peer pointers,
    // so the scope has to be shorter than the life of the windows it sees.
    std::map<juce::ComponentPeer*, WindowStates>* windowStatesOnce = nullptr;

    WindowStates statesOfWindow (juce::ComponentPeer& peer)
    {
        if (windowStatesOnce == nullptr)
            return { peer.isMinimised(), peer.isFocused() };

        const auto found = windowStatesOnce->find (&peer);

        if (found != windowStatesOnce->end())
            return found->second;

        return windowStatesOnce->emplace (&peer, WindowStates { peer.isMinimised(), peer.isFocused() }).first->second;
    }

    // Visible all the way up to a window that is on the screen and not minimised.
    bool isShowing (const juce::Component& c)
    {
        // The walk ends at the first component on the desktop, whose own parents do not matter. A
        // visible button in a hidden panel fails at the panel, and a component that belongs to no
        // window runs out of parents and fails too.
        for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        {
            if (! p->isVisible())
                return false;

            if (p->isOnDesktop())
            {
                auto* peer = p->getPeer();
                return peer != nullptr && ! statesOfWindow (*peer).minimised;
            }
        }

        return false;
    }

    // Builds the full set of states as one mask, read from the component and its handler as they
    // are now, so that two readings can be compared as plain numbers.
    uint64_t handlerStates (const juce::AccessibilityHandler& h)
    {
        using AtkAccessible::bit;

        const auto& c = h.getComponent();
        const auto state = h.getCurrentState();
        uint64_t states = 0;

        const auto set = [&states] (bool condition, AtkStateType type) { if (condition) states |= bit (type); };

        set (c.isEnabled(), ATK_STATE_ENABLED);
        // ATK tells enabled from sensitive, while JUCE has one flag for both, so the two states go
        // together.
        set (c.isEnabled(), ATK_STATE_SENSITIVE);
        set (c.isVisible(), ATK_STATE_VISIBLE);
        set (isShowing (c), ATK_STATE_SHOWING);
        set (state.isFocusable(), ATK_STATE_FOCUSABLE);
        // The false asks about this handler alone. With true, each parent of the focused handler
        // would claim the focus as well.
        set (h.hasFocus (false), ATK_STATE_FOCUSED);
        set (state.isCheckable(), ATK_STATE_CHECKABLE);
        set (state.isChecked(), ATK_STATE_CHECKED);
        set (state.isSelectable(), ATK_STATE_SELECTABLE);
        set (state.isSelected(), ATK_STATE_SELECTED);
        set (state.isMultiSelectable(), ATK_STATE_MULTISELECTABLE);
        set (state.isExpandable(), ATK_STATE_EXPANDABLE);
        set (state.isExpanded(), ATK_STATE_EXPANDED);
        set (state.isCollapsed(), ATK_STATE_COLLAPSED);

        // Handlers with text get exactly one state of each pair, read-only or editable and
        // multi-line or single-line; those without text get none of the four.
        if (auto* text = h.getTextInterface())
        {
            set (text->isReadOnly(), ATK_STATE_READ_ONLY);
            set (! text->isReadOnly(), ATK_STATE_EDITABLE);
            set (isMultiLine (h), ATK_STATE_MULTI_LINE);
            set (! isMultiLine (h), ATK_STATE_SINGLE_LINE);
        }

        set (isIndeterminate (h), ATK_STATE_INDETERMINATE);
        set (isIndeterminate (h), ATK_STATE_BUSY);

        if (isWindow (h))
        {
            auto* peer = c.getPeer();
            set (peer != nullptr && statesOfWindow (*peer).focused, ATK_STATE_ACTIVE);
            // The false also counts a modal window that lies under another, so a dialog stays
            // modal while one opened from it is in front.
            set (c.isCurrentlyModal (false), ATK_STATE_MODAL);
        }

        return states;
    }

    //==============================================================================
    const gchar* getName (AtkObject* object)
    {
        auto& n = node (object);
        // ATK returns the name as a pointer the caller does not own, so the text has to outlive
        // this call. The node keeps it until the name of the same object is read again.
        n.readName = AtkAccessible::nameOf (object);
        return n.readName.toRawUTF8();
    }

    const gchar* getDescription (AtkObject* object)
    {
        auto& n = node (object);
        // The description has a string of its own, so reading it leaves a name pointer given out
        // earlier intact.
        n.readDescription = AtkAccessible::descriptionOf (object);
        return n.readDescription.toRawUTF8();
    }

    // Run before children are counted or fetched; while it is null, the lists are read as they
    // stand.
    void (*childrenRead)() = nullptr;

    // Gives back the reference that readingChildrenOf takes. That function builds it directly in
    // the caller's variable, so the destructor runs once; a copy would release the object a second
    // time.
    struct Held
    {
        AtkObject* object;
        ~Held()   { g_object_unref (object); }
    };

    // The mirror may bring the tree up to date first, and drop the object as it
    // does: the object is held until its children have been read.
    Held readingChildrenOf (AtkObject* object)
    {
        g_object_ref (object);

        if (childrenRead != nullptr)
            childrenRead();

        return { object };
    }

    // Returned without a new reference, as ATK expects for a parent, unlike a child from refChild.
    AtkObject* getParent (AtkObject* object)   { return node (object).parent; }

    gint getNChildren (AtkObject* object)
    {
        // The result needs a name, so that it lives until the function returns: a temporary would
        // let go of the object before its node is read.
        const auto held = readingChildrenOf (object);
        return (gint) node (object).children.size();
    }

    AtkObject* refChild (AtkObject* object, gint i)
    {
        const auto held = readingChildrenOf (object);
        const auto& children = node (object).children;
        // The caller receives a reference of its own and has to release it. With three children,
        // indexes 0 to 2 give an object, while 3 or -1 gives null.
        return i >= 0 && (size_t) i < children.size() ? ATK_OBJECT (g_object_ref (children[(size_t) i])) : nullptr;
    }

    // Searches the parent's list as it stands, without the hook. An object with no parent, or one
    // that its parent no longer lists, has the index -1.
    gint getIndexInParent (AtkObject* object)
    {
        if (auto* parent = node (object).parent)
        {
            const auto& siblings = node (parent).children;
            const auto found = std::find (siblings.begin(), siblings.end(), object);
            return found != siblings.end() ? (gint) (found - siblings.begin()) : -1;
        }

        return -1;
    }

    AtkRole getRole (AtkObject* object)
    {
        // Applications and notifications have a fixed role and need no component; only the handler
        // kind goes on to ask JUCE.
        switch (node (object).kind)
        {
            case AtkNode::Kind::application:  return ATK_ROLE_APPLICATION;
            case AtkNode::Kind::notification: return ATK_ROLE_NOTIFICATION;
            case AtkNode::Kind::handler:      break;
        }

        auto* h = handler (object);

        if (h == nullptr)
            return ATK_ROLE_UNKNOWN;

        // A text box that cannot be edited is still a text to read line by line.
        if (h->getRole() == juce::AccessibilityRole::staticText && h->getTextInterface() != nullptr)
            return ATK_ROLE_TEXT;

        return roleOf (h->getRole());
    }

    AtkStateSet* refStateSet (AtkObject* object)
    {
        auto* set = atk_state_set_new();
        // The states are worked out once as a mask, then each bit is carried over to a set object,
        // which the caller owns.
        const auto states = AtkAccessible::statesOf (object);

        for (int type = 0; type < ATK_STATE_LAST_DEFINED; ++type)
            if ((states & AtkAccessible::bit ((AtkStateType) type)) != 0)
                atk_state_set_add_state (set, (AtkStateType) type);

        return set;
    }

    // One pointer is enough for all types made here, because each derives directly from
    // ATK_TYPE_OBJECT and so has the same parent class.
    GObjectClass* parentClass = nullptr;

    void finalize (GObject* object)
    {
        // The node is not a GObject and has to be deleted by hand. Calling the parent's finalize
        // afterwards is required, or AtkObject would not release what it holds itself.
        delete reinterpret_cast<TollwickAccessible*> (object)->node;
        parentClass->finalize (object);
    }

    // GObject runs this once for each registered type, before its first object exists.
    void classInit (gpointer klass, gpointer)
    {
        parentClass = G_OBJECT_CLASS (g_type_class_peek_parent (klass));
        G_OBJECT_CLASS (klass)->finalize = finalize;

        auto* atk = ATK_OBJECT_CLASS (klass);
        atk->get_name = getName;
        atk->get_description = getDescription;
        atk->get_parent = getParent;
        atk->get_n_children = getNChildren;
        atk->ref_child = refChild;
        atk->get_index_in_parent = getIndexInParent;
        atk->get_role = getRole;
        atk->ref_state_set = refStateSet;
    }

    //==============================================================================
    void getExtents (AtkComponent* self, gint* x, gint* y, gint* width, gint* height, AtkCoordType coordinates)
    {
        juce::Rectangle<int> bounds;

        // An object that is gone or not showing reports an empty rectangle at 0, 0.
        if (auto* c = component (ATK_OBJECT (self)); c != nullptr && c->isShowing())
        {
            bounds = c->getScreenBounds();

            // Bounds start out in screen coordinates and are shifted only for the other two
            // systems. A component at 300, 200 on the screen, in a window at 100, 50, is at 200,
            // 150 in window coordinates.
            if (coordinates == ATK_XY_WINDOW)
                bounds -= c->getTopLevelComponent()->getScreenPosition();
            else if (coordinates == ATK_XY_PARENT && c->getParentComponent() != nullptr)
                bounds -= c->getParentComponent()->getScreenPosition();
        }

        *x = bounds.getX();
        *y = bounds.getY();
        *width = bounds.getWidth();
        *height = bounds.getHeight();
    }

    gboolean grabFocus (AtkComponent* self)
    {
        if (handler (ATK_OBJECT (self)) == nullptr)
            return FALSE;

        // TRUE means that the request was queued, not that the focus has moved.
        later (ATK_OBJECT (self), [] (juce::AccessibilityHandler& h) { h.grabFocus(); });
        return TRUE;
    }

    AtkLayer getLayer (AtkComponent* self)
    {
        auto* h = handler (ATK_OBJECT (self));
        return h != nullptr && isWindow (*h) ? ATK_LAYER_WINDOW : ATK_LAYER_WIDGET;
    }

    void componentInit (gpointer iface, gpointer)
    {
        auto* component = static_cast<AtkComponentIface*> (iface);
        component->get_extents = getExtents;
        component->grab_focus = grabFocus;
        component->get_layer = getLayer;
    }

    //==============================================================================
    // The handler's actions a screen reader can ask for by name; focusing goes through AtkComponent.
    struct NamedAction
    {
        juce::AccessibilityActionType type;
        const char* name;
    };

    // The order here decides the index of each action, and actions a handler lacks are skipped:
    // with press and showMenu alone, click is 0 and menu is 1.
    constexpr NamedAction namedActions[] {
        { juce::AccessibilityActionType::press, "click" },
        { juce::AccessibilityActionType::toggle, "toggle" },
        { juce::AccessibilityActionType::showMenu, "menu" }
    };

    // The list is made again for each call, so an index is good only for as long as the handler's
    // set of actions stays the same.
    std::vector<NamedAction> actionsOf (AtkObject* object)
    {
        std::vector<NamedAction> found;

        if (auto* h = handler (object))
            for (const auto& action : namedActions)
                if (h->getActions().contains (action.type))
                    found.push_back (action);

        return found;
    }

    gint getNActions (AtkAction* self)   { return (gint) actionsOf (ATK_OBJECT (self)).size(); }

    const gchar* getActionName (AtkAction* self, gint i)
    {
        const auto actions = actionsOf (ATK_OBJECT (self));
        // The names are string literals, so the pointer remains valid after the vector is gone.
        return i >= 0 && (size_t) i < actions.size() ? actions[(size_t) i].name : nullptr;
    }

    gboolean doAction (AtkAction* self, gint i)
    {
        const auto actions = actionsOf (ATK_OBJECT (self));

        if (i < 0 || (size_t) i >= actions.size())
            return FALSE;

        // The action's type is captured, not its index, so what runs later is what the index meant
        // when the call came, even if the list has changed since.
        later (ATK_OBJECT (self), [type = actions[(size_t) i].type] (juce::AccessibilityHandler& h)
        {
            h.getActions().invoke (type);
        });
        return TRUE;
    }

    void actionInit (gpointer iface, gpointer)
    {
        auto* action = static_cast<AtkActionIface*> (iface);
        action->get_n_actions = getNActions;
        action->get_name = getActionName;
        action->get_localized_name = getActionName;
        action->do_action = doAction;
    }

    //==============================================================================
    juce::AccessibilityValueInterface* valueInterfaceOf (AtkValue* self)
    {
        auto* h = handler (ATK_OBJECT (self));
        return h != nullptr ? h->getValueInterface() : nullptr;
    }

    void getValueAndText (AtkValue* self, gdouble* value, gchar** text)
    {
        auto* v = valueInterfaceOf (self);
        *value = v != nullptr ? v->getCurrentValue() : 0.0;

        // The text is optional for the caller, so it is copied only when there is somewhere to put
        // it; the caller frees the copy.
        if (text != nullptr)
            *text = copy (v != nullptr ? v->getCurrentValueAsString() : juce::String());
    }

    AtkRange* getRange (AtkValue* self)
    {
        auto* v = valueInterfaceOf (self);
        // The caller owns the new range. Null says that there is none, which differs from a range
        // of 0 to 0.
        return v != nullptr ? atk_range_new (v->getRange().getMinimumValue(), v->getRange().getMaximumValue(), nullptr)
                            : nullptr;
    }

    gdouble getIncrement (AtkValue* self)
    {
        auto* v = valueInterfaceOf (self);
        return v != nullptr ? v->getRange().getInterval() : 0.0;
    }

    // The bus reads values through these; ATK's older calls without a text are not needed.
    void valueInit (gpointer iface, gpointer)
    {
        auto* value = static_cast<AtkValueIface*> (iface);
        value->get_value_and_text = getValueAndText;
        value->get_range = getRange;
        value->get_increment = getIncrement;
    }

    //==============================================================================
    juce::AccessibilityTextInterface* textInterfaceOf (AtkText* self)
    {
        auto* h = handler (ATK_OBJECT (self));
        return h != nullptr ? h->getTextInterface() : nullptr;
    }

    juce::String allTextOf (AtkText* self)
    {
        auto* t = textInterfaceOf (self);
        // Fetches the whole text, so that the functions below can search it with plain character
        // offsets, the unit in which ATK counts too.
        return t != nullptr ? t->getText ({ 0, t->getTotalNumCharacters() }) : juce::String();
    }

    gchar* getText (AtkText* self, gint start, gint end)
    {
        const auto text = allTextOf (self);
        const auto length = text.length();
        // A negative end stands for the end of the text, and one too large is cut to it. For
        // hello, start 1 and end -1 give ello; a start beyond the end gives an empty string.
        const auto to = end < 0 || end > length ? length : end;
        return copy (text.substring (juce::jlimit (0, length, (int) start), to));
    }

    gint getCharacterCount (AtkText* self)
    {
        auto* t = textInterfaceOf (self);
        return t != nullptr ? t->getTotalNumCharacters() : 0;
    }

    gint getCaretOffset (AtkText* self)
    {
        auto* t = textInterfaceOf (self);
        return t != nullptr ? t->getTextInsertionOffset() : 0;
    }

    gunichar getCharacterAtOffset (AtkText* self, gint offset)
    {
        const auto text = allTextOf (self);
        // The caret may stand just after the last character, where there is nothing to read: the
        // answer there is 0.
        return offset >= 0 && offset < text.length() ? (gunichar) text[offset] : 0;
    }

    // The pieces a reader moves by. Lines end at line breaks: the text boxes of
    // this program wrap no line, and a line ends where its text says.
    bool isWordCharacter (juce::juce_wchar c)   { return juce::CharacterFunctions::isLetterOrDigit (c) || c == '\''; }

    juce::Range<int> lineAt (const juce::String& text, int offset)
    {
        // On the first line no break is found, and -1 + 1 gives 0. Take ab, a line break and cd:
        // offset 4 gives 3 to 5. Offset 2, the break itself, gives 0 to 3, because a break belongs
        // to the line it ends.
        const auto start = text.substring (0, offset).lastIndexOfChar ('\n') + 1;
        const auto newline = text.indexOfChar (offset, '\n');
        return { start, newline < 0 ? text.length() : newline + 1 };
    }

    // A word and what follows it up to the next word, as ATK's word granularity has it.
    juce::Range<int> wordAt (const juce::String& text, int offset)
    {
        // Goes back to the nearest place where a word character follows something else, or to 0.
        // In "one, two" offset 3, the comma, goes back to 0. The offset has to be below the text's
        // length, which textNear sees to.
        auto start = offset;

        while (start > 0 && ! (isWordCharacter (text[start]) && ! isWordCharacter (text[start - 1])))
            --start;

        // Searching from the offset is enough: inside a word the first loop finds its end, and in
        // a gap it does nothing. The second loop then takes the gap, so the comma in "one, two"
        // gives 0 to 5.
        auto end = offset;

        while (end < text.length() && isWordCharacter (text[end]))
            ++end;

        while (end < text.length() && ! isWordCharacter (text[end]))
            ++end;

        return { start, end };
    }

    // A sentence runs through its full stop and the spaces after it, up to where the next begins.
    juce::Range<int> sentenceAt (const juce::String& text, int offset)
    {
        // A line break ends a sentence by itself; a stop does so only before a space or at the end
        // of the text, so the one in 3.5 does not.
        const auto endsSentence = [&text] (int i)
        {
            return text[i] == '\n' || ((text[i] == '.' || text[i] == '!' || text[i] == '?')
                                       && (i + 1 >= text.length() || juce::CharacterFunctions::isWhitespace (text[i + 1])));
        };

        // Sentences are counted from the start of the text, so that each offset within one
        // sentence gets the same piece. In "A. B" the first runs from 0 to 3; offset 3 is not
        // below 3, so the search goes on and returns 3 to 4.
        for (int start = 0;;)
        {
            auto end = start;

            while (end < text.length() && ! endsSentence (end))
                ++end;

            // Takes in the character that ends the sentence. If none was found, end is already the
            // text's length and must not pass it.
            end = juce::jmin (text.length(), end + 1);

            while (end < text.length() && juce::CharacterFunctions::isWhitespace (text[end]))
                ++end;

            if (offset < end || end >= text.length())
                return { start, end };

            start = end;
        }
    }

    juce::Range<int> pieceAt (const juce::String& text, int offset, AtkTextGranularity granularity)
    {
        switch (granularity)
        {
            case ATK_TEXT_GRANULARITY_CHAR:      return { offset, juce::jmin (text.length(), offset + 1) };
            case ATK_TEXT_GRANULARITY_WORD:      return wordAt (text, offset);
            case ATK_TEXT_GRANULARITY_SENTENCE:  return sentenceAt (text, offset);
            case ATK_TEXT_GRANULARITY_LINE:
            // Lines end only at line breaks here, so a line and a paragraph are the same piece.
            case ATK_TEXT_GRANULARITY_PARAGRAPH: return lineAt (text, offset);
        }

        return {};
    }

    // Lets the older calls, which name a boundary, share the code of getStringAtOffset, which
    // names a granularity. The start and end forms of a boundary lead to the same one.
    AtkTextGranularity granularityOf (AtkTextBoundary boundary)
    {
        switch (boundary)
        {
            case ATK_TEXT_BOUNDARY_CHAR:           return ATK_TEXT_GRANULARITY_CHAR;
            case ATK_TEXT_BOUNDARY_WORD_START:
            case ATK_TEXT_BOUNDARY_WORD_END:       return ATK_TEXT_GRANULARITY_WORD;
            case ATK_TEXT_BOUNDARY_SENTENCE_START:
            case ATK_TEXT_BOUNDARY_SENTENCE_END:   return ATK_TEXT_GRANULARITY_SENTENCE;
            case ATK_TEXT_BOUNDARY_LINE_START:
            case ATK_TEXT_BOUNDARY_LINE_END:       break;
        }

        return ATK_TEXT_GRANULARITY_LINE;
    }

    // `step` 0: the piece at the offset; -1 the one before it; +1 the one after.
    gchar* textNear (AtkText* self, gint offset, AtkTextGranularity granularity, int step, gint* start, gint* end)
    {
        const auto text = allTextOf (self);
        *start = *end = 0;

        // An offset equal to the length is allowed, as the caret can stand there; beyond it, or in
        // an empty text, the piece is an empty string at 0.
        if (text.isEmpty() || offset < 0 || offset > text.length())
            return g_strdup ("");

        // The functions that find pieces need a character at the offset, so the place after the
        // last one is read as the last one: in a text of 5 characters, 5 becomes 4.
        auto piece = pieceAt (text, juce::jmin (offset, text.length() - 1), granularity);

        // The neighbour is found through the character just outside the current piece. With ab, a
        // line break and cd, the line at offset 0 is 0 to 3, so the one after is looked up at 3
        // and is 3 to 5. Before the first piece the answer is empty at 0, after the last one empty
        // at the text's end.
        if (step < 0)
            piece = piece.getStart() > 0 ? pieceAt (text, piece.getStart() - 1, granularity) : juce::Range<int>();
        else if (step > 0)
            piece = piece.getEnd() < text.length() ? pieceAt (text, piece.getEnd(), granularity) : juce::Range<int> (text.length(), text.length());

        *start = piece.getStart();
        *end = piece.getEnd();
        return copy (text.substring (piece.getStart(), piece.getEnd()));
    }

    gchar* getStringAtOffset (AtkText* self, gint offset, AtkTextGranularity granularity, gint* start, gint* end)
    {
        return textNear (self, offset, granularity, 0, start, end);
    }

    gchar* getTextAtOffset (AtkText* self, gint offset, AtkTextBoundary boundary, gint* start, gint* end)
    {
        return textNear (self, offset, granularityOf (boundary), 0, start, end);
    }

    gchar* getTextBeforeOffset (AtkText* self, gint offset, AtkTextBoundary boundary, gint* start, gint* end)
    {
        return textNear (self, offset, granularityOf (boundary), -1, start, end);
    }

    gchar* getTextAfterOffset (AtkText* self, gint offset, AtkTextBoundary boundary, gint* start, gint* end)
    {
        return textNear (self, offset, granularityOf (boundary), 1, start, end);
    }

    AtkAttributeSet* attributesOf (AtkText* self)
    {
        auto* h = handler (ATK_OBJECT (self));
        // Only a TextEditor knows its font; other texts are described with JUCE's default font and
        // as not editable.
        auto* editor = h != nullptr ? dynamic_cast<juce::TextEditor*> (&h->getComponent()) : nullptr;
        const auto font = editor != nullptr ? editor->getFont() : juce::Font();

        const std::pair<AtkTextAttribute, juce::String> values[] {
            { ATK_TEXT_ATTR_FAMILY_NAME, font.getTypefaceName() },
            { ATK_TEXT_ATTR_SIZE, juce::String (juce::roundToInt (font.getHeight())) },
            { ATK_TEXT_ATTR_WEIGHT, font.isBold() ? "700" : "400" },
            { ATK_TEXT_ATTR_STYLE, font.isItalic() ? "italic" : "normal" },
            { ATK_TEXT_ATTR_EDITABLE, editor != nullptr && ! editor->isReadOnly() ? "true" : "false" }
        };

        AtkAttributeSet* set = nullptr;

        for (const auto& [attribute, value] : values)
        {
            // ATK's own function for freeing such a set uses g_free on the entry and on both
            // strings, so all three have to come from GLib's allocator and not from new.
            auto* a = static_cast<AtkAttribute*> (g_malloc (sizeof (AtkAttribute)));
            a->name = g_strdup (atk_text_attribute_get_name (attribute));
            a->value = copy (value);
            set = g_slist_append (set, a);
        }

        return set;
    }

    // One run covers the whole text: a screen reader reads nothing of a text whose run it cannot place.
    AtkAttributeSet* getRunAttributes (AtkText* self, gint, gint* start, gint* end)
    {
        *start = 0;
        *end = getCharacterCount (self);
        return attributesOf (self);
    }

    AtkAttributeSet* getDefaultAttributes (AtkText* self)   { return attributesOf (self); }

    void getCharacterExtents (AtkText* self, gint offset, gint* x, gint* y, gint* width, gint* height, AtkCoordType coordinates)
    {
        juce::Rectangle<int> bounds;

        if (auto* t = textInterfaceOf (self))
        {
            // JUCE gives text bounds in screen coordinates, so only window coordinates need a
            // shift. The component can be used unchecked there, because the text interface was
            // just reached through it.
            bounds = t->getTextBounds ({ offset, offset + 1 }).getBounds();

            if (coordinates == ATK_XY_WINDOW)
                bounds -= component (ATK_OBJECT (self))->getTopLevelComponent()->getScreenPosition();
        }

        *x = bounds.getX();
        *y = bounds.getY();
        *width = bounds.getWidth();
        *height = bounds.getHeight();
    }

    gint getOffsetAtPoint (AtkText* self, gint x, gint y, AtkCoordType coordinates)
    {
        auto* t = textInterfaceOf (self);

        if (t == nullptr)
            return -1;

        auto point = juce::Point<int> (x, y);

        // The reverse of the shift in getCharacterExtents, as JUCE expects a point on the screen:
        // 10, 5 in a window at 100, 50 becomes 110, 55.
        if (coordinates == ATK_XY_WINDOW)
            point += component (ATK_OBJECT (self))->getTopLevelComponent()->getScreenPosition();

        return t->getOffsetAtPoint (point);
    }

    gint getNSelections (AtkText* self)
    {
        auto* t = textInterfaceOf (self);
        // JUCE's text interface knows a single selection, and an empty one is just the caret, so
        // the count is 0 or 1.
        return t != nullptr && ! t->getSelection().isEmpty() ? 1 : 0;
    }

    gchar* getSelection (AtkText* self, gint i, gint* start, gint* end)
    {
        auto* t = textInterfaceOf (self);
        const auto selection = t != nullptr && i == 0 ? t->getSelection() : juce::Range<int>();
        *start = selection.getStart();
        *end = selection.getEnd();
        return t != nullptr ? copy (t->getText (selection)) : nullptr;
    }

    void textInit (gpointer iface, gpointer)
    {
        // Only functions that read are filled in: nothing here sets the caret or a selection.
        auto* text = static_cast<AtkTextIface*> (iface);
        text->get_text = getText;
        text->get_character_count = getCharacterCount;
        text->get_caret_offset = getCaretOffset;
        text->get_character_at_offset = getCharacterAtOffset;
        text->get_string_at_offset = getStringAtOffset;
        text->get_text_at_offset = getTextAtOffset;
        text->get_text_before_offset = getTextBeforeOffset;
        text->get_text_after_offset = getTextAfterOffset;
        text->get_run_attributes = getRunAttributes;
        text->get_default_attributes = getDefaultAttributes;
        text->get_character_extents = getCharacterExtents;
        text->get_offset_at_point = getOffsetAtPoint;
        text->get_n_selections = getNSelections;
        text->get_selection = getSelection;
    }

    //==============================================================================
    // One object type for each set of interfaces, made when first needed: ATK
    // interfaces belong to types, not to objects.
    GType typeFor (unsigned interfaces)
    {
        // A type registered this way stays for the life of the process, and its name can be taken
        // only once, so a mask seen before has to find its type here.
        static std::map<unsigned, GType> types;

        if (const auto found = types.find (interfaces); found != types.end())
            return found->second;

        // The class adds nothing to AtkObjectClass, but the instance is larger by the node
        // pointer, so its size must come from the struct above.
        GTypeInfo info {};
        info.class_size = sizeof (AtkObjectClass);
        info.class_init = classInit;
        info.instance_size = sizeof (TollwickAccessible);

        const auto name = "TollwickAccessible" + std::to_string (interfaces);
        const auto type = g_type_register_static (ATK_TYPE_OBJECT, name.c_str(), &info, GTypeFlags {});

        const std::pair<unsigned, std::pair<GType, GInterfaceInitFunc>> table[] {
            { componentInterface, { ATK_TYPE_COMPONENT, componentInit } },
            { actionInterface,    { ATK_TYPE_ACTION, actionInit } },
            { valueInterface,     { ATK_TYPE_VALUE, valueInit } },
            { textInterface,      { ATK_TYPE_TEXT, textInit } },
            { windowInterface,    { ATK_TYPE_WINDOW, nullptr } }
        };

        // Interfaces are added right after registration, since GObject refuses to add one once the
        // type's class has been initialised, which the first object brings about.
        for (const auto& [flag, implementation] : table)
        {
            if ((interfaces & flag) == 0)
                continue;

            // AtkWindow consists of signals and has no functions to fill in, hence its null
            // initialiser.
            GInterfaceInfo interfaceInfo { implementation.second, nullptr, nullptr };
            g_type_add_interface_static (type, implementation.first, &interfaceInfo);
        }

        types.emplace (interfaces, type);
        return type;
    }

    // Read once, as the object is created. A GObject cannot change its type, so a handler that
    // later gains, say, a value interface needs a new object to show it. Without a handler the
    // mask is 0, a plain object with no interfaces.
    unsigned interfacesOf (juce::Component* c)
    {
        auto* h = c != nullptr ? c->getAccessibilityHandler() : nullptr;

        if (h == nullptr)
            return 0;

        unsigned interfaces = componentInterface;

        for (const auto& action : namedActions)
            if (h->getActions().contains (action.type))
                interfaces |= actionInterface;

        if (h->getValueInterface() != nullptr)
            interfaces |= valueInterface;

        if (h->getTextInterface() != nullptr)
            interfaces |= textInterface;

        if (isWindow (*h))
            interfaces |= windowInterface;

        return interfaces;
    }
}

//==============================================================================
AtkAccessible::WindowStatesOnce::WindowStatesOnce()
{
    // Scopes must not be nested: they share one pointer, and the end of the inner one would take
    // the record away from the outer one.
    jassert (windowStatesOnce == nullptr);
    windowStatesOnce = new std::map<juce::ComponentPeer*, WindowStates>();
}

AtkAccessible::WindowStatesOnce::~WindowStatesOnce()
{
    delete windowStatesOnce;
    windowStatesOnce = nullptr;
}

// Returns the object with the one reference that g_object_new gives, which the caller has to
// release. Only the handler kind looks at the component for its interfaces; the other kinds have
// none.
AtkObject* AtkAccessible::create (AtkNode::Kind kind, juce::Component* c)
{
    auto* object = ATK_OBJECT (g_object_new (typeFor (kind == AtkNode::Kind::handler ? interfacesOf (c) : 0), nullptr));
    auto* n = new AtkNode();
    n->kind = kind;
    n->component = c;
    // The node has to be in place before ATK initialises the object, as the functions set in
    // classInit follow this pointer without checking it.
    reinterpret_cast<TollwickAccessible*> (object)->node = n;
    atk_object_initialize (object, nullptr);
    return object;
}

AtkNode& AtkAccessible::nodeOf (AtkObject* object)
{
    return node (object);
}

juce::AccessibilityHandler* AtkAccessible::handlerOf (AtkObject* object)
{
    return handler (object);
}

juce::String AtkAccessible::nameOf (AtkObject* object)
{
    auto* h = handler (object);

    // An object without a handler is named by the text in its node.
    if (h == nullptr)
        return node (object).text;

    // A window is called by its title bar's text, as the desktop shows it.
    if (isWindow (*h) && h->getComponent().getName().isNotEmpty())
        return h->getComponent().getName();

    return h->getTitle();
}

juce::String AtkAccessible::descriptionOf (AtkObject* object)
{
    auto* h = handler (object);

    if (h == nullptr)
        return {};

    const auto description = h->getDescription();

    // A box that puts its text in a label of its own as well (JUCE's alert windows do,
    // for readers that read only one of the two) would be read twice: the label says it.
    if (isWindow (*h))
        for (auto* child : h->getChildren())
            if (child->getRole() == juce::AccessibilityRole::label && child->getTitle() == description)
                return {};

    // Help stands in only for a missing description. When a label already says the description,
    // the return above leaves help out as well.
    return description.isNotEmpty() ? description : h->getHelp();
}

double AtkAccessible::valueOf (AtkObject* object)
{
    auto* h = handler (object);
    auto* v = h != nullptr ? h->getValueInterface() : nullptr;
    return v != nullptr ? v->getCurrentValue() : 0.0;
}

uint64_t AtkAccessible::statesOf (AtkObject* object)
{
    const auto& n = node (object);

    switch (n.kind)
    {
        case AtkNode::Kind::application:
            return bit (ATK_STATE_ENABLED) | bit (ATK_STATE_SENSITIVE) | bit (ATK_STATE_VISIBLE) | bit (ATK_STATE_SHOWING);

        case AtkNode::Kind::notification:
            // A notification has no handler to ask, so its states are the ones recorded in its
            // node.
            return n.told.states;

        case AtkNode::Kind::handler:
            break;
    }

    // A component or handler that has gone is noticed here even before markDefunct is called:
    // defunct is then the object's only state.
    auto* h = handler (object);
    return h != nullptr ? handlerStates (*h) : bit (ATK_STATE_DEFUNCT);
}

// Readers may still hold references, so the object stays usable but is cut off from the tree.
// Without a component, an object of the handler kind reports itself defunct, and its other answers
// fall back to empty ones.
void AtkAccessible::markDefunct (AtkObject* object)
{
    auto& n = node (object);
    n.component = nullptr;
    n.parent = nullptr;
    n.children.clear();
}

// There is one hook for all objects, and setting another replaces it. Null turns it off.
void AtkAccessible::setChildrenReadHook (void (*hook)())
{
    childrenRead = hook;
}
