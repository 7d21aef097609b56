#pragma once

#include "ArchiveFixture.h"
#include "PluginEditor/NativeMainView.h"

#include <gtest/gtest.h>

namespace juce::detail
{
// The framework's own step of its message loop (defined in juce_events on Linux).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace talvor::test
{
// Runs whatever the message queue holds (text editors report changes through it).
inline void pumpMessages()
{
    for (int i = 0; i < 1000 && juce::detail::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

// A left click at a point of `root`, delivered the way the framework would: to the deepest
// visible component there that takes clicks, as a press and a release.
inline void click (juce::Component& root, juce::Point<int> at)
{
    auto* target = root.getComponentAt (at);
    ASSERT_NE (target, nullptr) << "nothing at " << at.toString();
    const auto local = target->getLocalPoint (&root, at).toFloat();
    const auto now = juce::Time::getCurrentTime();
    const auto event = [&] (juce::ModifierKeys mods)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), local, mods, 1.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, target, target, now, local, now, 1, false);
    };
    juce::Component::SafePointer<juce::Component> alive (target);
    target->mouseDown (event (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    if (alive != nullptr)
        alive->mouseUp (event ({}));
}

// One notch of the mouse wheel over a point of `root` (deltaY < 0 is a step down the list).
inline void wheel (juce::Component& root, juce::Point<int> at, float deltaY)
{
    auto* target = root.getComponentAt (at);
    ASSERT_NE (target, nullptr);
    const auto local = target->getLocalPoint (&root, at).toFloat();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), local, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                              target, target, now, local, now, 0, false);
    juce::MouseWheelDetails details;
    details.deltaX = 0.0f;
    details.deltaY = deltaY;
    details.isReversed = false;
    details.isSmooth = false;
    details.isInertial = false;
    target->mouseWheelMove (e, details);
}

// A processor on a temporary archive and the native view on it, wired the way the editor wires
// them: state changes refresh the controls and the keeper's verdict goes to the view.
struct NativeViewFixture : ArchiveFixture
{
    explicit NativeViewFixture (std::vector<Remnant> remnants = {}, int width = 1000, int height = 420)
        : ArchiveFixture (std::move (remnants))
    {
        view = std::make_unique<NativeMainView> (processor->instance());
        view->setClock (&clock);
        view->setSize (width, height);
        view->setVisible (true); // what the editor does; hidden components take no clicks
        processor->instance().getNotifications().onStateChanged = [this] { view->refreshNativeControls(); };
        processor->instance().getNotifications().onKeeperDecision = [this] (bool preserved) { view->keeperDecided (preserved); };
    }

    ~NativeViewFixture()
    {
        processor->instance().getNotifications().onStateChanged = nullptr;
        processor->instance().getNotifications().onKeeperDecision = nullptr;
        view.reset();
    }

    juce::Image snapshot() { return view->createComponentSnapshot (view->getLocalBounds(), true, 1.0f); }

    juce::Component& child (const juce::String& id)
    {
        auto* c = view->findChildWithID (id);
        if (c == nullptr)
            throw std::runtime_error (("no child " + id).toStdString());
        return *c;
    }

    juce::TextButton& button (const juce::String& id) { return dynamic_cast<juce::TextButton&> (child (id)); }
    NativeArchivePanel& panel() { return view->getArchivePanel(); }

    void clickAt (int x, int y) { click (*view, { x, y }); }

    std::unique_ptr<NativeMainView> view;
};
} // namespace talvor::test
