#pragma once

#include "MainContentComponent.h"
#include "MessageLoop.h"
#include "VirtualUnit.h"

#include <gtest/gtest.h>

#include <functional>

// A wizard on the real message loop, with a fresh virtual unit. The unit comes
// back quickly between its two boot loaders unless a test is about that delay.
class WizardTest : public ::testing::Test
{
protected:
    using WizardState = MainContentComponent::WizardState;

    static constexpr int quickReenumerationMs = 50;

    // The engine's connection time-out (40 ticks of 50 ms) with room to spare.
    static constexpr int connectTimeoutMs = 2000;

    void SetUp() override
    {
        virtualunit::reset (quick());
        wizard = std::make_unique<MainContentComponent>();
    }

    void TearDown() override
    {
        wizard.reset();
    }

    static virtualunit::Config quick()
    {
        virtualunit::Config config;
        config.reenumerationMs = quickReenumerationMs;
        return config;
    }

    static virtualunit::Config absent()
    {
        auto config = quick();
        config.present = false;
        return config;
    }

    static bool runUntil (const std::function<bool()>& condition, int timeoutMs = eventDeadlineMs)
    {
        return runMessageLoopUntil (condition, timeoutMs);
    }

    // Runs the message loop for a while, for tests about what must not happen.
    static void runFor (int milliseconds)
    {
        runUntil ([] { return false; }, milliseconds);
    }

    bool reaches (WizardState expected, int timeoutMs = eventDeadlineMs)
    {
        return runUntil ([&] { return wizard->getState() == expected; }, timeoutMs);
    }

    juce::Button& button (const char* id = "actionButton")
    {
        auto* b = dynamic_cast<juce::Button*> (wizard->findChildWithID (id));
        EXPECT_NE (b, nullptr) << id;
        return *b;
    }

    juce::Component& child (const char* id)
    {
        auto* c = wizard->findChildWithID (id);
        EXPECT_NE (c, nullptr) << id;
        return *c;
    }

    // Delivers every message posted so far: a marker posted now runs after them.
    static void settle()
    {
        bool delivered = false;
        juce::MessageManager::callAsync ([&delivered] { delivered = true; });
        ASSERT_TRUE (runUntil ([&delivered] { return delivered; }));
    }

    // A click reaches the button as a message.
    void click()
    {
        auto& b = button();
        ASSERT_TRUE (b.isVisible()) << "no button on " << getStateName (wizard->getState());
        b.triggerClick();
        settle();
    }

    // START, NEXT and CONTINUE.
    void walkToPart1()
    {
        click();
        click();
        click();
        ASSERT_EQ (wizard->getState(), WizardState::Part1Ready);
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<MainContentComponent> wizard;
};
