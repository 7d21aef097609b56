/*
 * Drives the native main view and its archive panel through NativeViewFixture. Clicks and wheel
 * notches go to pixel positions, snapshots are sampled for palette colours, and the processor
 * instance is checked after each gesture. The groups cover control bounds at three window sizes,
 * the cycle, engine and padlock buttons, the armed fracture, verdict timing on the fixture's
 * clock, and archive rows, filters, scrolling and renaming. They also cover tick cost counted
 * through the archive's copies, the save-failure notice, visual ranges, button colours, history
 * stepping and export/import. sevenRemnants fixes which rows the filters select, and one on-screen
 * test needs a real display.
 */
#include "ArchiveSharingFixture.h"
#include "NativeViewFixture.h"
#include "RemnantNames.h"

#include "PluginEditor/NativeLayout.h"
#include "PluginEditor/NativePalette.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace talvor::test
{
namespace
{
using R = juce::Rectangle<int>;

// Settings that carry only the four engine levels and valid = true, with every other field left at
// its default. playSettings with them sets what the level buttons and pills show.
EngineSettings settingsWithLevels (float erosion, float scatter, float veil, float mirror)
{
    EngineSettings s;
    s.erosionLevel = erosion;
    s.scatterLevel = scatter;
    s.veilLevel = veil;
    s.mirrorLevel = mirror;
    s.valid = true;
    return s;
}

::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 0)
{
    // Each channel is widened to int before subtracting, so the unsigned bytes cannot wrap.
    const auto diff = [] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b); };
    // All four channels, alpha included, must be within the tolerance; the default of 0 demands an
    // exact match.
    if (diff (actual.getRed(), expected.getRed()) <= tolerance && diff (actual.getGreen(), expected.getGreen()) <= tolerance
        && diff (actual.getBlue(), expected.getBlue()) <= tolerance && diff (actual.getAlpha(), expected.getAlpha()) <= tolerance)
        return ::testing::AssertionSuccess();
    // On failure, both colours are printed as display strings for the gtest message.
    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true) << " (tolerance " << tolerance << ")";
}

// Seven remnants; those at 0, 2, 3, 5 and 6 have no Erosion drive (their Erosion level is 0,
// "NULL"), those at 0, 1, 3, 4 and 6 are favourites.
// With TALVOR_NATIVE_SNAPSHOTS naming a folder, writes the frame there as a PNG file to look at.
void keep (const juce::Image& image, const char* name)
{
    // An unset or empty variable means no file is written and the function returns.
    const auto folder = juce::SystemStats::getEnvironmentVariable ("TALVOR_NATIVE_SNAPSHOTS", {});
    if (folder.isEmpty())
        return;
    juce::File (folder).createDirectory();
    juce::FileOutputStream out (juce::File (folder).getChildFile (juce::String (name) + ".png"));
    // FileOutputStream opens an existing file positioned at its end, so rewinding and truncating
    // make a rerun replace the old PNG instead of appending to it.
    out.setPosition (0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream (image, out);
}

std::vector<Remnant> sevenRemnants()
{
    std::vector<Remnant> list;
    // The drive sets each remnant's Erosion level: index 0, 2, 3, 5 and 6 get 0, so Erosion's NULL
    // filter matches those five.
    const float drives[] { 0, 50, 0, 0, 50, 0, 0 };
    const bool favourites[] { true, true, false, true, true, false, true };
    for (int i = 0; i < 7; ++i)
    {
        auto r = makeRemnant ("r" + juce::String (i), drives[i]);
        // A per-index string in the date field keeps the seven identities apart; otherwise
        // identically made remnants could share one.
        r.date = juce::String (i + 1) + " Mar 2026"; // distinct identities
        r.favourite = favourites[i];
        list.push_back (r);
    }
    return list;
}

//==================================================================================================
TEST (NativeMainView, ControlsSitWhereTheLayoutPutsThemAtBothEndsOfTheScale)
{
    struct Case
    {
        int w, h;
        // The derived bounds follow simple rules that can be checked from the table. At 1000 x
        // 420: the archive button sits at W - side + 26 = 826 and is side - 52 = 148 wide, centred
        // on midY (174 + 31 = 205). The status line spans side to W - side (600 wide). Label 3
        // starts at side + 3 * columns = 650, and the level buttons are inset by 10 on each side.
        R fracture, offer, archive, status, label0, label3, level0, level3;
    };
    // 1000 x 420: header 60, footer 60, side 200, columns 150, midY 205.
    // 750 x 315: header and footer 54 (315 / 7 = 45, clamped), side 190, columns 92, midY 153.
    // 2000 x 840: header 74, footer 76, side 290, columns 355, midY 414.
    const Case cases[] {
        { 1000, 420, { 26, 135, 148, 62 }, { 26, 217, 148, 52 }, { 826, 174, 148, 62 }, { 200, 321, 600, 24 },
          { 200, 360, 150, 14 }, { 650, 360, 150, 14 }, { 210, 381, 130, 19 }, { 660, 381, 130, 19 } },
        { 750, 315, { 26, 83, 138, 62 }, { 26, 165, 138, 52 }, { 586, 122, 138, 62 }, { 190, 222, 370, 24 },
          { 190, 261, 92, 14 }, { 466, 261, 92, 14 }, { 200, 282, 72, 19 }, { 476, 282, 72, 19 } },
        { 2000, 840, { 26, 344, 238, 62 }, { 26, 426, 238, 52 }, { 1736, 383, 238, 62 }, { 290, 725, 1420, 24 },
          { 290, 764, 355, 14 }, { 1355, 764, 355, 14 }, { 300, 785, 335, 19 }, { 1365, 785, 335, 19 } },
    };

    for (const auto& c : cases)
    {
        // SCOPED_TRACE tags each failure with the window size, since one loop checks all three.
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        // A fresh fixture per size with an empty archive, so nothing sounds and the status label
        // stays hidden.
        NativeViewFixture f ({}, c.w, c.h);
        EXPECT_EQ (f.child ("fracture").getBounds(), c.fracture);
        EXPECT_EQ (f.child ("offer").getBounds(), c.offer);
        EXPECT_EQ (f.child ("archive").getBounds(), c.archive);
        EXPECT_EQ (f.child ("status").getBounds(), c.status);
        EXPECT_EQ (f.child ("engineLabel0").getBounds(), c.label0);
        EXPECT_EQ (f.child ("engineLabel3").getBounds(), c.label3);
        EXPECT_EQ (f.child ("engineLevel0").getBounds(), c.level0);
        EXPECT_EQ (f.child ("engineLevel3").getBounds(), c.level3);
        EXPECT_FALSE (f.child ("status").isVisible());
    }
}

TEST (NativeArchivePanel, RowsAndNameEditorsFollowTheWindowSize)
{
    struct Case
    {
        int w, h, visibleRows;
        R editor0, editorLast;
    };
    // fH: 1000 x 420 -> 400 / 4 = 100, clamped to 106; 750 x 315 -> 106; 2000 x 840 -> 820 / 4 = 205 -> 138.
    // Rows: (420 - 176 - 106) / 58 = 2; (315 - 176 - 106) / 58 = 0 -> 1; (840 - 176 - 138) / 58 = 9 -> 8.
    const Case cases[] {
        { 1000, 420, 2, { 144, 247, 176, 20 }, { 144, 305, 176, 20 } },
        { 750, 315, 1, { 144, 247, 176, 20 }, { 144, 247, 176, 20 } },
        { 2000, 840, 8, { 144, 279, 176, 20 }, { 144, 279 + 7 * 58, 176, 20 } },
    };
    // Ten remnants, more than the eight name editors, so the window height, not the list length,
    // decides how many rows show.
    std::vector<Remnant> ten;
    for (int i = 0; i < 10; ++i)
    {
        ten.push_back (makeRemnant ("n" + juce::String (i), 10.0f * (float) i));
        ten.back().date = juce::String (i + 1) + " Mar 2026";
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        NativeViewFixture f (ten, c.w, c.h);
        // onClick opens the panel directly, without depending on the button's position at this
        // size.
        f.button ("archive").onClick();
        auto& panel = f.panel();
        int shown = 0;
        // Eight editors exist; the test counts how many are visible.
        for (int k = 0; k < 8; ++k)
            shown += panel.getNameEditor (k).isVisible() ? 1 : 0;
        EXPECT_EQ (shown, c.visibleRows);
        EXPECT_EQ (panel.getNameEditor (0).getBounds(), c.editor0);
        // Rows are 58 pixels apart: at 1000 x 420 the second row's editor is at 247 + 58 = 305.
        EXPECT_EQ (panel.getNameEditor (c.visibleRows - 1).getBounds(), c.editorLast);
        // The list is unfiltered and unscrolled, so row k shows remnant nk.
        EXPECT_EQ (panel.getNameEditor (c.visibleRows - 1).getText(), "n" + juce::String (c.visibleRows - 1));
    }
}

//==================================================================================================
TEST (NativeMainView, PaintsThePaletteAtKnownPoints)
{
    // The sampled points are at 1000 x 420, where side is 200 and header is 60.
    NativeViewFixture f;
    const auto idle = f.snapshot();

    EXPECT_TRUE (colourNear (idle.getPixelAt (5, 200), palette::background)) << "left column";
    EXPECT_TRUE (colourNear (idle.getPixelAt (100, 60), palette::lines)) << "header line at y = header";
    // The centre's translucent #66121212 starts at x = side and lies over the left line.
    EXPECT_TRUE (colourNear (idle.getPixelAt (200, 300), palette::lines.interpolatedWith (juce::Colour (0xff121212), 0.4f), 1))
        << "left column edge at x = side";
    // At x = 800 the line is not under the translucent centre, so it shows the plain line colour.
    EXPECT_TRUE (colourNear (idle.getPixelAt (800, 300), palette::lines)) << "right column edge at x = W - side";
    EXPECT_TRUE (colourNear (idle.getPixelAt (0, 200), palette::lines)) << "outline";
    // The pill (704, 70, 74, 22) without values: outline #ff383838, no fill.
    EXPECT_TRUE (colourNear (idle.getPixelAt (740, 70), palette::dark)) << "NO SIGNAL pill, top edge";
    EXPECT_TRUE (colourNear (idle.getPixelAt (704, 80), palette::dark)) << "NO SIGNAL pill, left edge";

    // Engine 1's footer cell (350, 351, 150, 60) turns red at alpha 0.25 with a dot at (423, 356).
    f.processor->instance().setEngineMute (1, true);
    // Called directly so the snapshot shows the mute without waiting for drained notifications.
    f.view->refreshNativeControls();
    const auto muted = f.snapshot();
    EXPECT_TRUE (colourNear (muted.getPixelAt (424, 357), palette::red)) << "mute dot";
    // Two points near opposite corners of engine 1's cell (350, 351, 150, 60).
    for (auto [x, y] : { std::pair { 355, 354 }, std::pair { 495, 405 } })
    {
        const auto under = idle.getPixelAt (x, y);
        // The expected colour is the idle pixel at the same point moved 25 % toward red; a
        // tolerance of 2 allows for blending rounding.
        const auto expected = under.interpolatedWith (palette::red, 0.25f);
        EXPECT_TRUE (colourNear (muted.getPixelAt (x, y), expected, 2)) << "muted cell at " << x << ", " << y;
    }
    // x = 205 lies in engine 0's cell, which must look as it did while idle.
    EXPECT_TRUE (colourNear (muted.getPixelAt (205, 354), idle.getPixelAt (205, 354))) << "engine 0 is not muted";

    // Non-zero levels give the pill values, which turns its outline orange.
    f.processor->instance().playSettings (settingsWithLevels (20, 20, 20, 20));
    const auto active = f.snapshot();
    EXPECT_TRUE (colourNear (active.getPixelAt (740, 70), palette::orange)) << "ACTIVE pill outline";
}

TEST (NativeMainView, EngineButtonsShowLevelsInTheirColoursAndMutesFaded)
{
    NativeViewFixture f;
    for (int i = 0; i < 4; ++i)
    {
        auto& b = f.button ("engineLevel" + juce::String (i));
        // The placeholder text shown while no settings have been played.
        EXPECT_EQ (b.getButtonText(), juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94"))) << "no values yet";
        EXPECT_EQ (b.findColour (juce::TextButton::textColourOffId), palette::dark);
    }

    // The mute is set before the levels, so engine 0's text comes out faded.
    f.processor->instance().setEngineMute (0, true);
    f.processor->instance().playSettings (settingsWithLevels (55, 0, 100, 95));

    struct Expected { const char* text; juce::Colour colour; };
    // Expected per engine: 55 is HIGH in the orange at alpha 0.3 because engine 0 is muted, 0 is
    // NULL in dark, 100 is SINGULARITY in white, and 95 is VOID in red.
    const Expected expected[] { { "HIGH", juce::Colour (0xffe8a030).withAlpha (0.3f) },
                                { "NULL", juce::Colour (0xff383838) },
                                { "SINGULARITY", juce::Colour (0xffffffff) },
                                { "VOID", juce::Colour (0xffcc2a1a) } };
    for (int i = 0; i < 4; ++i)
    {
        auto& b = f.button ("engineLevel" + juce::String (i));
        EXPECT_EQ (b.getButtonText(), expected[i].text);
        EXPECT_EQ (b.findColour (juce::TextButton::textColourOffId), expected[i].colour);
        // The on and off text colours are both set to the level's colour, so toggling does not
        // change it; only engine 0 is toggled, as the muted one.
        EXPECT_EQ (b.findColour (juce::TextButton::textColourOnId), expected[i].colour);
        EXPECT_EQ (b.getToggleState(), i == 0);
    }
}

TEST (NativeMainView, LevelNamesFollowTheThresholds)
{
    // Boundaries: 0 and below (and NaN) give NULL, values under 10 give TRACE, [10, 30) gives LOW,
    // and then MEDIUM, HIGH and EXTREME start at 30, 50 and 70. VOID covers [90, 100), and
    // SINGULARITY is exactly 100.
    const std::pair<float, const char*> cases[] { { -5.0f, "NULL" }, { 0.0f, "NULL" }, { 0.01f, "TRACE" }, { 9.99f, "TRACE" },
                                                  { 10.0f, "LOW" }, { 29.9f, "LOW" }, { 30.0f, "MEDIUM" }, { 50.0f, "HIGH" },
                                                  { 70.0f, "EXTREME" }, { 90.0f, "VOID" }, { 99.99f, "VOID" },
                                                  { 100.0f, "SINGULARITY" }, { std::nanf (""), "NULL" } };
    // levelIndexFor maps a value to an index and levelName maps the index to a name; both are
    // tested together here.
    for (auto [value, name] : cases)
        EXPECT_STREQ (levelName (levelIndexFor (value)), name) << value;
}

//==================================================================================================
TEST (NativeMainView, FractureOfferAndEngineButtonsDriveTheProcessor)
{
    // With nothing sounding, offer starts disabled.
    NativeViewFixture f;
    auto& p = *f.processor;
    EXPECT_FALSE (f.button ("offer").isEnabled());

    // (100, 166) lies inside FRACTURE's bounds (26, 135, 148, 62) at 1000 x 420.
    f.clickAt (100, 166); // FRACTURE
    EXPECT_EQ (p.instance().getCycleState(), CycleState::liminal);
    EXPECT_TRUE (p.instance().getCurrentSettings().valid);
    EXPECT_TRUE (f.button ("offer").isEnabled());
    EXPECT_EQ (f.button ("offer").findColour (juce::TextButton::textColourOffId), palette::grey);
    // A fracture plays settings, so the level buttons leave the placeholder.
    EXPECT_NE (f.button ("engineLevel0").getButtonText(), juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")));

    // (100, 240) lies inside offer's bounds (26, 217, 148, 52).
    f.clickAt (100, 240); // offer
    EXPECT_EQ (p.instance().getCycleState(), CycleState::deciding);
    // While the keeper decides, offer shows "..." and both cycle buttons are disabled.
    EXPECT_EQ (f.button ("offer").getButtonText(), "...");
    EXPECT_FALSE (f.button ("offer").isEnabled());
    EXPECT_FALSE (f.button ("fracture").isEnabled());

    // (425, 390) lies inside engine 1's level button (360, 381, 130, 19); a click toggles the mute
    // and the button's toggle state.
    f.clickAt (425, 390); // engine 1's level button
    EXPECT_TRUE (p.instance().isEngineMuted (1));
    EXPECT_TRUE (f.button ("engineLevel1").getToggleState());
    f.clickAt (425, 390);
    EXPECT_FALSE (p.instance().isEngineMuted (1));
    // (425, 365) lies on engine 1's label (350, 360, 150, 14), not its level button, so the mute
    // stays off.
    f.clickAt (425, 365); // the engine's name label passes clicks through to the canvas
    EXPECT_FALSE (p.instance().isEngineMuted (1));
}

// The padlocks lock engines (never muting them), locking needs a sounding fragment and a lock
// can always be released; the timing box sets Fracture Timing, and an armed fracture turns
// FRACTURE and the status line amber until its grid point comes.
TEST (NativeMainView, PadlocksLockEnginesAndAnArmedFractureShows)
{
    {
        // The inner scope destroys the first fixture before the second is built.
        NativeViewFixture f;
        auto& p = *f.processor;
        auto& lock1 = dynamic_cast<juce::Button&> (f.child ("engineLock1"));
        EXPECT_EQ (f.child ("engineLock0").getBounds(), R (326, 357, 20, 20));
        EXPECT_EQ (f.child ("engineLock3").getBounds(), R (776, 357, 20, 20));
        EXPECT_EQ (f.child ("fractureTiming").getBounds(), R (26, 111, 148, 16));
        EXPECT_FALSE (lock1.isEnabled()); // nothing sounds

        f.clickAt (100, 166); // FRACTURE
        EXPECT_TRUE (lock1.isEnabled());
        // (486, 367) lies inside engine 1's padlock: the locks are 150 apart, from 326 for engine
        // 0, so lock 1 is (476, 357, 20, 20).
        f.clickAt (486, 367); // engine 1's padlock
        EXPECT_EQ (p.instance().getEngineLocks(), (std::array<bool, 4> { false, true, false, false }));
        // Locking leaves the mute untouched.
        EXPECT_FALSE (p.instance().isEngineMuted (1));
        EXPECT_TRUE (lock1.getToggleState());

        f.clickAt (100, 240); // offer: the keeper decides
        // Once offered, an unlocked padlock is disabled, but a locked one stays enabled so it can
        // still be released.
        EXPECT_FALSE (f.child ("engineLock0").isEnabled());
        EXPECT_TRUE (lock1.isEnabled());
        f.clickAt (486, 367);
        EXPECT_EQ (p.instance().getEngineLocks(), (std::array<bool, 4> {}));
    }

    NativeViewFixture f;
    auto& p = *f.processor;
    FixedPlayHead head;
    head.ppq = 0.99; // 128 BPM: the next beat is 225 samples into the next block
    p.setPlayHead (&head);
    // One block lets the processor read the play head's position before a timing is chosen.
    f.processBlock();

    auto& box = dynamic_cast<juce::ComboBox&> (f.child ("fractureTiming"));
    // The sync notification runs the box's change handler before the next line reads Fracture
    // Timing.
    box.setSelectedItemIndex (3, juce::sendNotificationSync);
    EXPECT_EQ (p.instance().getFractureTiming(), 3);

    f.clickAt (100, 166); // FRACTURE: armed
    EXPECT_TRUE (p.instance().isFracturePending());
    EXPECT_EQ (f.button ("fracture").findColour (juce::TextButton::textColourOffId), palette::amber);
    // Scans the status line's band for a pixel in the amber range: bright red, middling green, low
    // blue.
    auto amberInStatusLine = [&f]
    {
        const auto image = f.snapshot();
        for (int y = 313; y < 337; ++y)
            for (int x = 200; x < 800; ++x)
                if (const auto c = image.getPixelAt (x, y); c.getRed() > 0xc0 && c.getGreen() > 0x70 && c.getGreen() < 0xb0 && c.getBlue() < 0x60)
                    return true;
        return false;
    };
    EXPECT_TRUE (amberInStatusLine()) << "the status line says ARMED in amber";

    // The next block reaches the grid point; draining the notifications delivers the state change
    // that turns FRACTURE back to white.
    f.processBlock();
    f.processor->instance().drainNotifications();
    EXPECT_EQ (p.instance().getCycleState(), CycleState::liminal);
    EXPECT_EQ (f.button ("fracture").findColour (juce::TextButton::textColourOffId), palette::white);
    EXPECT_FALSE (amberInStatusLine());
    // The play head is a local declared after the fixture, so it is destroyed first; clearing the
    // pointer keeps the processor from holding it past that.
    p.setPlayHead (nullptr);
}

TEST (NativeMainView, RecalledRemnantCannotBeOffered)
{
    NativeViewFixture f ({ makeRemnant ("kept", 40) });
    // Loading a remnant puts the cycle into liminal without a fracture.
    f.processor->instance().loadRemnant (0);
    f.processor->instance().drainNotifications(); // delivers the state change to the view
    EXPECT_EQ (f.processor->instance().getCycleState(), CycleState::liminal);
    // A recalled remnant cannot be offered again, so offer stays disabled even though something
    // sounds.
    EXPECT_FALSE (f.button ("offer").isEnabled());
    // The archive button's text carries the remnant count.
    EXPECT_EQ (f.button ("archive").getButtonText(), "ARCHIVE  1");
}

TEST (NativeMainView, VerdictShowsFor2300MsWhateverTheStateDoes)
{
    for (const bool preserved : { true, false })
    {
        SCOPED_TRACE (preserved ? "preserved" : "lost");
        NativeViewFixture f ({}, 1000, 420);
        // seedForVerdict picks a seed that makes the keeper's random decision come out as
        // preserved or lost, as asked.
        f.processor->instance().setRandomSeed (seedForVerdict (preserved));
        int ended = 0;
        // Counts onVerdictEnded calls; the verdict's end must fire it exactly once.
        f.view->onVerdictEnded = [&ended] { ++ended; };
        auto& status = dynamic_cast<juce::Label&> (f.child ("status"));
        const auto colour = preserved ? palette::amber : palette::red;

        f.clickAt (100, 166);
        f.clickAt (100, 240);
        f.advance (2600); // the keeper decides
        ASSERT_TRUE (f.view->isVerdictShowing());
        EXPECT_EQ (status.getText(), preserved ? "PRESERVED" : "LOST");
        EXPECT_EQ (status.findColour (juce::Label::textColourId), colour);
        EXPECT_EQ (f.button ("offer").getButtonText(), preserved ? "preserved" : "lost");
        EXPECT_EQ (f.button ("offer").findColour (juce::TextButton::textColourOffId), colour);

        // The cycle has moved on (liminal or idle) but the verdict texts stay.
        f.view->refreshNativeControls();
        // 2299 ms is one short of the 2300 ms showing time, so the verdict and its texts stay and
        // FRACTURE stays disabled.
        f.clock.advance (2299);
        f.view->timerTick();
        EXPECT_TRUE (f.view->isVerdictShowing());
        EXPECT_EQ (status.getText(), preserved ? "PRESERVED" : "LOST");
        EXPECT_FALSE (f.button ("fracture").isEnabled());
        EXPECT_EQ (ended, 0);

        // The extra millisecond reaches 2300 ms; the tick that sees it hides the verdict and fires
        // the callback.
        f.clock.advance (1);
        f.view->timerTick();
        EXPECT_FALSE (f.view->isVerdictShowing());
        EXPECT_EQ (ended, 1);
        EXPECT_TRUE (f.button ("fracture").isEnabled());
        EXPECT_EQ (f.button ("offer").getButtonText(), "offer");
        // After the verdict, the status shows the cycle's real state: LIMINAL when the fragment
        // was kept, WAITING when lost.
        EXPECT_EQ (status.getText(), preserved ? "LIMINAL" : "WAITING");
    }
}

//==================================================================================================
TEST (NativeArchivePanel, OpensFromArchiveAndClosesOnCloseOrAClickOutside)
{
    NativeViewFixture f (sevenRemnants());
    EXPECT_EQ (f.button ("archive").getButtonText(), "ARCHIVE  7");

    // (900, 205) lies inside ARCHIVE's bounds (826, 174, 148, 62).
    f.clickAt (900, 205); // ARCHIVE
    ASSERT_TRUE (f.view->isArchivePanelOpen());
    EXPECT_FALSE (f.child ("fracture").isVisible());
    EXPECT_FALSE (f.child ("engineLevel0").isVisible());
    // getComponentAt reaches the panel, not the FRACTURE button under it, so main-view controls
    // take no clicks while it is open.
    EXPECT_EQ (f.view->getComponentAt (juce::Point<int> (100, 166)), &f.panel()) << "the panel covers the buttons";

    // A click on an empty part of the panel keeps it open; only the margin outside or CLOSE shuts
    // it.
    f.clickAt (500, 80); // inside the panel, on nothing
    EXPECT_TRUE (f.view->isArchivePanelOpen());

    f.clickAt (5, 5); // the dark margin outside the panel
    EXPECT_FALSE (f.view->isArchivePanelOpen());
    EXPECT_TRUE (f.child ("fracture").isVisible());
    EXPECT_TRUE (f.child ("engineLevel0").isVisible());
    // Closing also hides the row name editors.
    EXPECT_FALSE (f.panel().getNameEditor (0).isVisible());

    f.clickAt (900, 205);
    f.clickAt (950, 30); // CLOSE (912, 22, 54, 24)
    EXPECT_FALSE (f.view->isArchivePanelOpen());
}

// The drawn view's ticks do not grow with the archive: it copies the list only when the list
// changed, and nothing at all while the page is the interface.
TEST (NativeMainView, TicksCopyTheArchiveOnlyWhenItChanged)
{
    NativeViewFixture f (sevenRemnants());
    auto& p = *f.processor;
    // Each tick here stands in for one timer callback of the view.
    const auto ticks = [&f] (int n) { for (int i = 0; i < n; ++i) f.view->timerTick(); };

    // The first tick may copy the list; the baseline is taken after it.
    ticks (1);
    auto before = p.instance().getArchive().copyCount();
    ticks (60);
    // Calling the hook directly stands for a state change that leaves the archive as it was.
    p.instance().getNotifications().onStateChanged();
    EXPECT_EQ (p.instance().getArchive().copyCount(), before) << "idle ticks and a state change with the same archive";

    // Deleting by index with the row's stable key changes the archive, so the next ticks must copy
    // it.
    p.instance().deleteRemnant (6, stableKey (p.instance().getArchive().snapshot()[6]));
    before = p.instance().getArchive().copyCount();
    ticks (60);
    // 60 ticks over one change copy exactly once.
    EXPECT_EQ (p.instance().getArchive().copyCount(), before + 1) << "a changed archive is read once";
    EXPECT_EQ (f.button ("archive").getButtonText(), "ARCHIVE  6");

    f.clickAt (900, 205); // ARCHIVE
    ASSERT_TRUE (f.view->isArchivePanelOpen());
    before = p.instance().getArchive().copyCount();
    ticks (60);
    EXPECT_EQ (p.instance().getArchive().copyCount(), before) << "an open panel over an unchanged archive";

    // With the web page in front, the drawn view does no archive work at all.
    f.view->setWebViewPresent (true);
    before = p.instance().getArchive().copyCount();
    p.instance().deleteRemnant (0, stableKey (p.instance().getArchive().snapshot()[0]));
    // The snapshot() call that read the key is itself a copy, so it is added to the baseline.
    before += 1; // the snapshot above
    ticks (60);
    p.instance().getNotifications().onStateChanged();
    EXPECT_EQ (p.instance().getArchive().copyCount(), before) << "behind the page";
}

TEST (NativeArchivePanel, RowClickRecallsAndClosesStarClickTogglesAndSaves)
{
    NativeViewFixture f (sevenRemnants());
    auto& p = *f.processor;
    f.clickAt (900, 205);

    // Row 1 is (32, 292, 936, 46); its star is left of x = 66.
    f.clickAt (45, 310);
    // Remnant 1 starts as a favourite, so the star click clears it and saves; the second click
    // sets it again.
    EXPECT_FALSE (p.instance().getArchive().snapshot()[1].favourite);
    // reloaded() reads the archive file back from disk, showing the toggle was written, not just
    // kept in memory.
    EXPECT_FALSE (f.reloaded()[1].favourite) << "the archive file was saved";
    EXPECT_TRUE (f.view->isArchivePanelOpen());
    f.clickAt (45, 310);
    EXPECT_TRUE (p.instance().getArchive().snapshot()[1].favourite);
    EXPECT_TRUE (f.reloaded()[1].favourite);

    // The same row away from its star recalls remnant 1 and closes the panel.
    f.clickAt (600, 310);
    EXPECT_EQ (p.instance().getCurrentRemnantIndex(), 1);
    EXPECT_EQ (p.instance().getRemnantName(), "r1");
    EXPECT_FALSE (f.view->isArchivePanelOpen());
}

// A row acts on the remnant it shows, wherever that remnant stands now; a remnant that is gone
// is neither recalled nor renamed, and nothing else is in its place.
TEST (NativeArchivePanel, RowsActOnTheRemnantTheyShowAfterTheListMoved)
{
    NativeViewFixture f (sevenRemnants());
    auto& p = *f.processor;
    f.clickAt (900, 205);
    // Before anything moves, row 1 shows index 1.
    ASSERT_EQ (f.panel().getRowRemnantIndex (1), 1);

    // Another part of the plug-in removes the first remnant between two ticks: row 1 still shows
    // r1, which now stands at index 0, while index 1 holds r2.
    p.instance().deleteRemnant (0);
    f.clickAt (600, 310);
    // The row follows its remnant's identity: r1, now at index 0, is recalled.
    EXPECT_EQ (p.instance().getCurrentRemnantIndex(), 0);
    EXPECT_EQ (p.instance().getRemnantName(), "r1") << "r1 was recalled where it is now, not r2";
    EXPECT_FALSE (f.view->isArchivePanelOpen());

    f.clickAt (900, 205);
    ASSERT_EQ (f.panel().getNameEditor (1).getText(), "r2");
    // After reopening, row 1 shows r2; this deletion moves r2 to index 0 before the rows are laid
    // out again.
    p.instance().deleteRemnant (0);
    // The keystroke's notification comes before anything lays the rows out again.
    auto& editor = f.panel().getNameEditor (1);
    editor.setText ("renamed", false);
    editor.onTextChange();
    // The rename reaches r2 by identity, so the name at index 0 changes, not that of r3, which now
    // stands at index 1.
    EXPECT_EQ (namesOf (p.instance().getArchive().snapshot()), juce::StringArray ({ "renamed", "r3", "r4", "r5", "r6" }));
    // Delivers any queued text-change messages so they cannot rename anything in the next step.
    pumpMessages();

    // The row's remnant itself is deleted: a press loads nothing and the panel stays.
    ASSERT_EQ (f.panel().getNameEditor (0).getText(), "renamed");
    // Deleting the remnant row 0 shows leaves that row pointing at nothing.
    p.instance().deleteRemnant (0);
    const auto current = p.instance().getCurrentRemnantIndex();
    // (600, 250) lies in row 0 (the list starts at y = 234, and rows are 46 high).
    f.clickAt (600, 250);
    EXPECT_EQ (p.instance().getCurrentRemnantIndex(), current) << "nothing else was recalled";
    EXPECT_TRUE (f.view->isArchivePanelOpen());
    EXPECT_EQ (f.panel().getNameEditor (0).getText(), "r3") << "the row shows what it holds now";
}

// A remnant with a broken seal or hidden by a merge is shown marked, and pressing it neither
// recalls it nor closes the panel as if it had loaded.
TEST (NativeArchivePanel, RowsThatCannotBeRecalledAreMarkedAndStay)
{
    auto list = sevenRemnants();
    // Marked invalid, and given a seal that fails to verify, so it loads back as damaged.
    list[0].invalid = true;
    list[0].sealAsRead = "0"; // a seal no values give, so it reads back broken
    list[1].hiddenByMerge = true;
    list[3].origin = origins::merged; // the merge that hides r1, or loading would reveal it
    // The merged remnant lists r1's identity key among its sources; that source list is what keeps
    // r1 hidden.
    list[3].mergedSourceKeys = { identityKey (list[1]) };
    NativeViewFixture f (list);
    auto& p = *f.processor;
    // The asserts show both marks survived the archive round trip before the panel is opened.
    ASSERT_TRUE (p.instance().getArchive().snapshot()[0].invalid);
    ASSERT_TRUE (p.instance().getArchive().snapshot()[1].hiddenByMerge);

    f.clickAt (900, 205);
    // Counts clearly red pixels in x 318..419 of a row 46 pixels high starting at rowY.
    const auto redPixelsInWaveArea = [&f] (int rowY)
    {
        const auto image = f.snapshot();
        int n = 0;
        for (int y = rowY; y < rowY + 46; ++y)
            for (int x = 318; x < 420; ++x)
                n += image.getPixelAt (x, y).getRed() > 150 && image.getPixelAt (x, y).getGreen() < 90 ? 1 : 0;
        return n;
    };
    keep (f.snapshot(), "archive-damaged-and-hidden-rows");
    // Row 0 starts at y = 234 and row 1 at 292, 58 pixels lower.
    EXPECT_GT (redPixelsInWaveArea (234), 20) << "the damaged row says so";
    EXPECT_GT (redPixelsInWaveArea (292), 20) << "the hidden row says so";

    for (const int y : { 250, 310 })
    {
        f.clickAt (600, y);
        // Neither marked row loads: the current index stays -1 and the panel stays open.
        EXPECT_EQ (p.instance().getCurrentRemnantIndex(), -1) << y;
        EXPECT_TRUE (f.view->isArchivePanelOpen()) << y;
    }

    wheel (*f.view, { 500, 300 }, -1.0f);
    // Two notches down put r2, an ordinary row, in row 0, so the same press now recalls and
    // closes.
    wheel (*f.view, { 500, 300 }, -1.0f); // r2, an ordinary row, in row 0
    EXPECT_EQ (redPixelsInWaveArea (234), 0);
    f.clickAt (600, 250);
    EXPECT_EQ (p.instance().getCurrentRemnantIndex(), 2);
    EXPECT_FALSE (f.view->isArchivePanelOpen());
}

TEST (NativeArchivePanel, NameEditorsRenameOnEveryKeystroke)
{
    NativeViewFixture f (sevenRemnants());
    auto& p = *f.processor;
    f.clickAt (900, 205);
    auto& editor = f.panel().getNameEditor (0);
    ASSERT_EQ (editor.getText(), "r0");

    // Sending a notification queues the change; pumpMessages delivers it, and the rename is
    // applied and saved.
    editor.setText ("Ash", true);
    pumpMessages();
    EXPECT_EQ (p.instance().getArchive().snapshot()[0].name, "Ash");
    EXPECT_EQ (f.reloaded()[0].name, "Ash");

    editor.moveCaretToEnd();
    // Typing at the caret renames on that one keystroke, without a commit key.
    editor.insertTextAtCaret ("x");
    pumpMessages();
    EXPECT_EQ (p.instance().getArchive().snapshot()[0].name, "Ashx");

    // Closed, the editors are hidden and rename nothing.
    f.clickAt (5, 5);
    // The editor is hidden after closing, and its queued change renames nothing.
    editor.setText ("late", true);
    pumpMessages();
    EXPECT_EQ (p.instance().getArchive().snapshot()[0].name, "Ashx");

    // A rename from elsewhere shows when the panel lays out again.
    p.instance().renameRemnant (1, "elsewhere");
    f.clickAt (900, 205);
    EXPECT_EQ (f.panel().getNameEditor (1).getText(), "elsewhere");
}

TEST (NativeArchivePanel, FiltersTabsAndWheelScrolling)
{
    NativeViewFixture f (sevenRemnants());
    auto& panel = f.panel();
    f.clickAt (900, 205);
    // With no filter, every index shows in archive order.
    EXPECT_EQ (panel.getFilteredIndices(), (std::vector<int> { 0, 1, 2, 3, 4, 5, 6 }));

    // Erosion's NULL pill is (34, 142, 45, 18).
    f.clickAt (40, 150);
    EXPECT_EQ (panel.getLevelFilter (0), 0);
    // The five zero-drive remnants from sevenRemnants.
    ASSERT_EQ (panel.getFilteredIndices(), (std::vector<int> { 0, 2, 3, 5, 6 }));
    EXPECT_TRUE (panel.getNameEditor (1).isVisible());
    EXPECT_FALSE (panel.getNameEditor (2).isVisible()) << "two rows fit at 1000 x 420";

    // Five matches, two rows: the wheel walks positions 0..3 and stops there.
    const juce::Point<int> overList { 600, 300 };
    // Five matches and two visible rows give a largest scroll of 5 - 2 = 3; further notches stay
    // there.
    const int expectedScroll[] { 1, 2, 3, 3 };
    for (int expected : expectedScroll)
    {
        wheel (*f.view, overList, -1.0f);
        EXPECT_EQ (panel.getArchiveScroll(), expected);
    }
    // At scroll 3, row 0 shows filtered[3] = 5 and row 1 shows filtered[4] = 6.
    EXPECT_EQ (panel.getRowRemnantIndex (0), 5);
    EXPECT_EQ (panel.getNameEditor (1).getText(), "r6");
    wheel (*f.view, { 600, 150 }, 1.0f); // over the filters: no scrolling
    EXPECT_EQ (panel.getArchiveScroll(), 3);
    // (200, 257) lies on row 0's name editor (144, 247, 176, 20), which forwards the wheel; one
    // notch up moves 3 to 2.
    wheel (*f.view, { 200, 257 }, 1.0f); // over a name editor, which hands the wheel to the list
    EXPECT_EQ (panel.getArchiveScroll(), 2);
    // Four notches up from 2 clamp at 0.
    for (int i = 0; i < 4; ++i)
        wheel (*f.view, overList, 1.0f);
    EXPECT_EQ (panel.getArchiveScroll(), 0);

    // The FAVOURITES tab narrows further; a second click on the pill lifts the level filter.
    f.clickAt (200, 80);
    EXPECT_TRUE (panel.isFavouritesOnly());
    // The favourites among the NULL matches: {0, 1, 3, 4, 6} and {0, 2, 3, 5, 6} share 0, 3 and 6.
    EXPECT_EQ (panel.getFilteredIndices(), (std::vector<int> { 0, 3, 6 }));
    f.clickAt (40, 150);
    // A second click on the same pill sets the filter back to -1, meaning no filter.
    EXPECT_EQ (panel.getLevelFilter (0), -1);
    EXPECT_EQ (panel.getFilteredIndices(), (std::vector<int> { 0, 1, 3, 4, 6 }));
    // (80, 80) is the other tab, which shows all remnants again.
    f.clickAt (80, 80);
    EXPECT_FALSE (panel.isFavouritesOnly());

    // Filters and tab outlive closing; the scroll starts at the top again.
    f.clickAt (200, 80);
    wheel (*f.view, overList, -1.0f);
    f.clickAt (5, 5);
    f.clickAt (900, 205);
    EXPECT_TRUE (panel.isFavouritesOnly());
    // The tab is still FAVOURITES after reopening, but the scroll from before closing is reset.
    EXPECT_EQ (panel.getArchiveScroll(), 0);
}

// The horizontal extent of text-coloured ink inside an area.
juce::Range<int> inkColumns (const juce::Image& image, R area, juce::Colour ink)
{
    // Starts inverted (left at the right edge, right at the left edge), so the first ink pixel
    // sets both ends.
    int left = area.getRight(), right = area.getX();
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // Ink is a grey pixel (red and green within 8) brighter than 40 but no brighter than
            // the text colour plus 4, which leaves out brighter outlines.
            if (c.getRed() > 40 && std::abs ((int) c.getRed() - (int) c.getGreen()) < 8 && c.getRed() <= ink.getRed() + 4)
                left = std::min (left, x), right = std::max (right, x + 1);
        }
    // An area with no ink gives an empty range, length 0.
    return left < right ? juce::Range<int> (left, right) : juce::Range<int>();
}

TEST (NativeArchivePanel, EmptyListsSayWhy)
{
    // One remnant that is not a favourite, so the FAVOURITES tab has nothing to show.
    NativeViewFixture f ({ makeRemnant ("plain", 30) });
    f.clickAt (900, 205);
    f.clickAt (200, 80); // FAVOURITES, and there are none
    EXPECT_TRUE (f.panel().getFilteredIndices().empty());
    EXPECT_FALSE (f.panel().getNameEditor (0).isVisible());

    // The list area at 1000 x 420; it is reduced by 2 before the scan, so its border is not
    // counted as ink.
    const R list { 32, 234, 936, 138 };
    const auto font = defaultFont (10.0f);
    // Measures the message's width from its glyph bounding box in the same 10-point font.
    const auto widthOf = [&font] (const char* text)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        return glyphs.getBoundingBox (0, -1, true).getWidth();
    };

    const auto ink = inkColumns (f.snapshot(), list.reduced (2), palette::dim);
    // The drawn message is within 3 pixels of the measured text width.
    EXPECT_NEAR (ink.getLength(), widthOf ("NO FAVOURITES MATCH"), 3.0f);
    EXPECT_NEAR ((float) ink.getStart() + ink.getLength() / 2.0f, (float) list.getCentreX(), 2.0f) << "centred";

    // An empty archive gives the other message, on whichever tab is shown.
    NativeViewFixture empty;
    empty.clickAt (900, 205);
    const auto emptyInk = inkColumns (empty.snapshot(), list.reduced (2), palette::dim);
    EXPECT_NEAR (emptyInk.getLength(), widthOf ("NO REMNANTS PRESERVED"), 3.0f);
}
} // namespace
} // namespace talvor::test

namespace talvor::test
{
namespace
{
//==================================================================================================
// Mean brightness (0..255) of an area.
double meanLevel (const juce::Image& image, R area)
{
    // The mean of the three channels of each pixel, averaged over the area; the area must be
    // non-empty.
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            sum += (c.getRed() + c.getGreen() + c.getBlue()) / 3.0;
        }
    return sum / (double) (area.getWidth() * area.getHeight());
}

// How many pixels of an area are clearly red (the verdict and alarm colour) rather than grey.
int redPixels (const juce::Image& image, R area)
{
    // A pixel counts as red when its red is above 90 and more than twice its green.
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            n += c.getRed() > 90 && c.getRed() > 2 * c.getGreen() ? 1 : 0;
        }
    return n;
}

// Renders the four states worth looking at; with TALVOR_NATIVE_SNAPSHOTS naming a folder, the
// frames are also written there as PNG files.
TEST (NativeMainView, RendersIdleLiminalVerdictAndArchiveStates)
{
    for (auto [w, h] : { std::pair { 1000, 420 }, std::pair { 750, 315 }, std::pair { 2000, 840 } })
    {
        SCOPED_TRACE (juce::String (w) + " x " + juce::String (h));
        const juce::String size = "-" + juce::String (w) + "x" + juce::String (h);
        NativeViewFixture f (sevenRemnants(), w, h);
        // The same layout values the view uses at this size, so the sampled areas scale with the
        // window.
        const MainViewLayout l (w, h);
        // The centre panel, one pixel inside the side columns, from 43 below the header to 9 above
        // the footer.
        const R centre { l.side + 1, l.header + 43, l.centreW - 2, l.footerTop - 9 - l.header - 43 };
        // A 120-pixel strip at the middle of the width, in the middle third of the header.
        const R banner { w / 2 - 60, l.header / 3, 120, l.header / 3 };

        // Pinned animation phases make the idle and maximum snapshots comparable.
        f.view->setAnimationPhases (40.0f, 0.0f);
        const auto idle = f.snapshot();
        keep (idle, ("idle" + size).toRawUTF8());
        EXPECT_EQ (redPixels (idle, banner), 0) << "VONMIR AUDIO is grey";

        f.processor->instance().setEngineMute (1, true);
        f.processor->instance().playSettings (settingsWithLevels (100, 100, 100, 100));
        f.view->setAnimationPhases (40.0f, 0.0f);
        const auto singular = f.snapshot();
        keep (singular, ("liminal-all-at-maximum" + size).toRawUTF8());
        EXPECT_GT (meanLevel (singular, centre), meanLevel (idle, centre) + 10.0) << "the white flash lights the centre";

        // Three engines at 100 and one at 40 give the COLLAPSE state, unlike four at 100.
        f.processor->instance().playSettings (settingsWithLevels (100, 100, 100, 40));
        const auto collapse = f.snapshot();
        keep (collapse, ("liminal-three-at-maximum" + size).toRawUTF8());
        EXPECT_GT (redPixels (collapse, banner), 5) << "COLLAPSE is red";

        // Erosion and Veil locked: their padlocks closed and bright in the engine's colour.
        f.processor->instance().setEngineLock (0, true);
        f.processor->instance().setEngineLock (2, true);
        f.view->refreshNativeControls();
        const auto locked = f.snapshot();
        keep (locked, ("liminal-locked" + size).toRawUTF8());
        const auto veilLock = l.engineLockButton (2);
        EXPECT_GT (meanLevel (locked, veilLock), meanLevel (collapse, veilLock) + 10.0) << "a closed padlock is filled";
        // Erosion's padlock, closed, shows more of its red than when open.
        EXPECT_GT (redPixels (locked, l.engineLockButton (0)), redPixels (collapse, l.engineLockButton (0)));

        // The verdict is handed to the view directly, without running the keeper.
        f.view->keeperDecided (false);
        f.view->setAnimationPhases (60.0f, 20.0f);
        const auto lost = f.snapshot();
        keep (lost, ("verdict-lost" + size).toRawUTF8());
        const R verdictText { l.side, l.footerTop - 79, l.centreW, 42 };
        EXPECT_GT (redPixels (lost, verdictText), 40) << "LOST in large red letters";

        // 2300 ms and a tick end the lost verdict before the preserved one starts.
        f.clock.advance (2300);
        f.view->timerTick();
        f.view->keeperDecided (true);
        f.view->setAnimationPhases (60.0f, 30.0f);
        keep (f.snapshot(), ("verdict-preserved" + size).toRawUTF8());

        f.clock.advance (2300);
        f.view->timerTick();
        // w - side + 60 lies inside the archive button, which starts at w - side + 26 and is side
        // - 52 wide, at every size.
        f.clickAt (w - l.side + 60, l.midY); // ARCHIVE
        ASSERT_TRUE (f.view->isArchivePanelOpen());
        f.clickAt (40, 150);                 // Erosion: NULL
        const auto panel = f.snapshot();
        keep (panel, ("archive-open" + size).toRawUTF8());
        EXPECT_TRUE (colourNear (panel.getPixelAt (5, h / 2), juce::Colour (0xff000000), 1)) << "dark cover outside the panel";
        EXPECT_TRUE (colourNear (panel.getPixelAt (10, h - 25), palette::dark)) << "panel outline";
    }
}

TEST (NativeMainView, ArchiveNotSavedShowsWhileSavesFailWithTheReasonAsItsTooltip)
{
    // The temporary file's path is used as a folder, created here.
    juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    const auto files = ArchiveFiles::inFolder (folder.getFile());
    // The archive file starts with one remnant, so rename has an entry to change.
    ASSERT_TRUE (saveArchiveFile (files, { numberedRemnant (1) }));
    auto storage = std::make_unique<FlakyStorage> (files);
    // A reference is kept before ownership moves into the processor, so writesFail can still be
    // switched.
    auto& disk = *storage;
    TalvorAudioProcessor p (std::move (storage));
    int renames = 0;
    // Each call gives a new name (r1, r2, ...), so every call really changes the archive and needs
    // saving.
    const auto rename = [&] { p.instance().renameRemnant (0, "r" + juce::String (++renames), stableKey (p.instance().getArchive().snapshot()[0])); };
    for (auto [w, h] : { std::pair { 1000, 420 }, std::pair { 750, 315 }, std::pair { 2000, 840 } })
    {
        SCOPED_TRACE (juce::String (w) + " x " + juce::String (h));
        // A new view per size, all on the same processor and its archive.
        NativeMainView view (p.instance());
        view.setSize (w, h);
        view.setVisible (true);
        auto& notice = dynamic_cast<juce::Label&> (*view.findChildWithID ("archiveNotSaved"));
        const auto area = MainViewLayout (w, h).archiveNotSaved();
        const auto orangePixels = [&]
        {
            const auto image = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
            int n = 0;
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                {
                    const auto c = image.getPixelAt (x, y);
                    // Orange here: red above 120 and at least 40 above green, green at least 20
                    // above blue.
                    n += c.getRed() > 120 && c.getGreen() > c.getBlue() + 20 && c.getRed() > c.getGreen() + 40 ? 1 : 0;
                }
            return n;
        };

        // Before any failure, a tick leaves the notice hidden and draws nothing orange.
        view.timerTick();
        EXPECT_FALSE (notice.isVisible());
        EXPECT_EQ (orangePixels(), 0);

        // A disk that refuses writes: the change stays in memory and the notice says so.
        disk.writesFail = true;
        rename();
        // flush reports the failed write; the tick after it shows the notice, with the reason in
        // its tooltip.
        EXPECT_FALSE (p.instance().getArchive().flush());
        view.timerTick();
        EXPECT_TRUE (notice.isVisible());
        EXPECT_EQ (notice.getText(), "ARCHIVE NOT SAVED");
        EXPECT_TRUE (notice.getTooltip().contains ("could not be written")) << notice.getTooltip();
        EXPECT_TRUE (notice.getTooltip().contains ("(since ")) << notice.getTooltip();
        EXPECT_GT (orangePixels(), 20) << "the notice is drawn in orange under ARCHIVE";
        if (w == 1000)
            keep (view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f), "archive-not-saved");

        // Under the archive panel it is not shown; back on the view it is.
        dynamic_cast<juce::Button&> (*view.findChildWithID ("archive")).onClick();
        ASSERT_TRUE (view.isArchivePanelOpen());
        view.timerTick();
        EXPECT_FALSE (notice.isVisible());
        view.getArchivePanel().close();
        view.timerTick();
        EXPECT_TRUE (notice.isVisible());

        // Saved at last: the notice goes at the next tick.
        disk.writesFail = false;
        // A successful flush clears the failure; the next tick hides the notice and empties the
        // tooltip.
        EXPECT_TRUE (p.instance().getArchive().flush());
        view.timerTick();
        EXPECT_FALSE (notice.isVisible());
        EXPECT_TRUE (notice.getTooltip().isEmpty());

        disk.writesFail = true;
        rename();
        EXPECT_FALSE (p.instance().getArchive().flush());
        // With the web page present, the notice stays hidden even though saving has failed.
        view.setWebViewPresent (true);
        view.timerTick();
        p.instance().getNotifications().onStateChanged = [&view] { view.refreshNativeControls(); };
        p.instance().getNotifications().onStateChanged();
        // The hook captures the loop's view by reference, so it is cleared before the view is
        // destroyed at the end of the iteration.
        p.instance().getNotifications().onStateChanged = nullptr;
        EXPECT_FALSE (notice.isVisible()) << "behind the page, which shows its own";
        disk.writesFail = false;
        // Saving again leaves the archive written before the next size runs.
        EXPECT_TRUE (p.instance().getArchive().flush());
    }
}

TEST (NativeVisuals, GlowAndCoreStayInTheirRanges)
{
    VisualState s;
    // Every integer phase from 0 to 199 is checked, so the ranges hold across the whole animation.
    for (float phase = 0.0f; phase < 200.0f; phase += 1.0f)
    {
        s.ambientPhase = phase;
        s.levelsAtMax = 0;
        s.cycle = CycleState::idle;
        // When idle, the glow is exactly 0 and the core intensity is a constant, whatever the
        // phase.
        EXPECT_EQ (NativeVisuals::glowAlpha (s), 0.0f);
        EXPECT_FLOAT_EQ (NativeVisuals::coreIntensity (s), 0.018f);
        s.cycle = CycleState::fracturing;
        EXPECT_GE (NativeVisuals::glowAlpha (s), 0.05f);
        EXPECT_LE (NativeVisuals::glowAlpha (s), 0.08f + 1e-6f);
        s.cycle = CycleState::deciding;
        EXPECT_GE (NativeVisuals::glowAlpha (s), 0.075f);
        EXPECT_LE (NativeVisuals::glowAlpha (s), 0.125f + 1e-6f);

        s.cycle = CycleState::liminal;
        s.levelsAtMax = 3;
        EXPECT_GE (NativeVisuals::glowAlpha (s), 0.105f);
        EXPECT_LE (NativeVisuals::glowAlpha (s), 0.16f + 1e-6f);
        s.levelsAtMax = 4;
        EXPECT_GE (NativeVisuals::glowAlpha (s), 0.16f);
        s.levelsAtMax = 1;
        EXPECT_GE (NativeVisuals::coreIntensity (s), 0.072f + 0.035f - 1e-6f);
        EXPECT_LE (NativeVisuals::coreIntensity (s), 0.072f + 0.035f + 0.06f + 1e-6f);
        s.levelsAtMax = 4;
        EXPECT_LE (NativeVisuals::coreIntensity (s), 0.072f + 0.14f + 0.18f + 1e-6f);

        // A lost verdict fixes the glow and core to constants, ignoring the phase.
        s.verdict = VisualState::Verdict::lost;
        EXPECT_FLOAT_EQ (NativeVisuals::glowAlpha (s), 0.135f);
        EXPECT_FLOAT_EQ (NativeVisuals::coreIntensity (s), 0.36f);
        s.verdict = VisualState::Verdict::preserved;
        s.resultPhase = phase;
        EXPECT_FLOAT_EQ (NativeVisuals::glowAlpha (s), 0.105f);
        // When preserved, the opening follows resultPhase and stays within 0.22..1.
        EXPECT_GE (NativeVisuals::almondOpening (s), 0.22f - 1e-6f);
        EXPECT_LE (NativeVisuals::almondOpening (s), 1.0f + 1e-6f);
        // s is reused across iterations, so the verdict is reset before the next idle checks.
        s.verdict = VisualState::Verdict::none;
    }
}
} // namespace
} // namespace talvor::test

namespace talvor::test
{
namespace
{
// Only standalone applications get the framework's X error handler (hosts install their own);
// without one, Xlib's default handler ends the process on the harmless errors that opening a
// window on a bare X server causes.
void ignoreXErrors()
{
    // RTLD_NOLOAD only returns a handle if the library is already loaded, which is why the display
    // is opened first.
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD))
    {
        using Handler = int (*) (void*, void*);
        // Looked up by name, with the handler's arguments reduced to void*.
        if (auto* setHandler = reinterpret_cast<Handler (*) (Handler)> (dlsym (x11, "XSetErrorHandler")))
            setHandler ([] (void*, void*) { return 0; });
        // This drops only the reference dlopen added; the library stays loaded for the open
        // display.
        dlclose (x11);
    }
}

// Keyboard focus needs a window on a screen; ctest runs this group under xvfb-run.
TEST (NativeViewOnScreen, FocusedNameEditorKeepsWhatIsBeingTyped)
{
    // Without a display there is no window and no keyboard focus, so the test is skipped.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (ctest runs it under xvfb-run)";

    NativeViewFixture f (sevenRemnants());
    juce::Desktop::getInstance().getDisplays(); // opens the display (and loads Xlib)
    ignoreXErrors();
    // A real desktop window gives the view a peer, which keyboard focus needs.
    f.view->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    f.view->setVisible (true);
    pumpMessages();
    f.clickAt (900, 205);
    auto& panel = f.panel();
    auto& editor = panel.getNameEditor (0);

    // A click on a name editor's place gives it the focus, nothing else.
    const auto at = editor.getBounds().getCentre();
    const auto now = juce::Time::getCurrentTime();
    // The press goes to the panel at the editor's centre; the panel hands the focus to the editor
    // rather than recalling the row.
    panel.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at.toFloat(), {}, 1.0f, 0.0f,
                                       0.0f, 0.0f, 0.0f, &panel, &panel, now, at.toFloat(), now, 1, false));
    pumpMessages();
    ASSERT_TRUE (editor.hasKeyboardFocus (true));
    EXPECT_TRUE (f.view->isArchivePanelOpen());
    EXPECT_EQ (f.processor->instance().getCurrentRemnantIndex(), -1);

    // Without a notification the text stays half typed and nothing is renamed.
    editor.setText ("half typ", false);
    f.processor->instance().renameRemnant (0, "from elsewhere");
    f.processor->instance().renameRemnant (1, "also elsewhere");
    panel.layoutArchiveRows();
    // Relaying the rows leaves the focused editor alone but updates the others.
    EXPECT_EQ (editor.getText(), "half typ") << "the focused editor is not overwritten";
    EXPECT_EQ (panel.getNameEditor (1).getText(), "also elsewhere");

    editor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pumpMessages();
    EXPECT_FALSE (editor.hasKeyboardFocus (true)) << "Return gives the focus away";
    panel.layoutArchiveRows();
    // Once the focus has gone, the next layout shows the stored name.
    EXPECT_EQ (editor.getText(), "from elsewhere");

    // When the focused editor's row comes to hold another remnant, the half-typed text must not
    // rename that one: the editor lets go of the focus and shows the new remnant's name.
    auto& second = panel.getNameEditor (1);
    second.grabKeyboardFocus();
    pumpMessages();
    ASSERT_TRUE (second.hasKeyboardFocus (true));
    second.setText ("meant for r1", false);
    // Deleting index 0 puts r2 in the focused editor's row.
    f.processor->instance().deleteRemnant (0);
    panel.layoutArchiveRows();
    EXPECT_FALSE (second.hasKeyboardFocus (true));
    EXPECT_EQ (second.getText(), "r2");
    // r2 keeps its name: the half-typed text was dropped, not applied to the remnant the row now
    // holds.
    EXPECT_EQ (namesOf (f.processor->instance().getArchive().snapshot()), juce::StringArray ({ "also elsewhere", "r2", "r3", "r4", "r5", "r6" }));

    // The view leaves the desktop before the fixture destroys it.
    f.view->removeFromDesktop();
}
} // namespace
} // namespace talvor::test

namespace talvor::test
{
namespace
{
TEST (TalvorButtonLookAndFeel, TextColourDimsWhenDisabledAndBrightensWhenPressed)
{
    juce::TextButton b ("offer");
    b.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff606060));
    b.setColour (juce::TextButton::textColourOnId, juce::Colour (0xffe8a030));

    // Neither argument set gives the plain off colour, unchanged.
    EXPECT_EQ (TalvorButtonLookAndFeel::textColourFor (b, false, false), juce::Colour (0xff606060));
    // 255 - (255 - 96) / 1.36 = 138.1; 255 - (255 - 96) / 1.2 = 122.5.
    EXPECT_TRUE (colourNear (TalvorButtonLookAndFeel::textColourFor (b, false, true), juce::Colour (0xff8a8a8a), 1));
    EXPECT_TRUE (colourNear (TalvorButtonLookAndFeel::textColourFor (b, true, false), juce::Colour (0xff7a7a7a), 1));

    // A toggled-on button uses the on colour instead.
    b.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (TalvorButtonLookAndFeel::textColourFor (b, false, false), juce::Colour (0xffe8a030)) << "the on colour";

    juce::Component parent;
    parent.addAndMakeVisible (b);
    parent.setEnabled (false);
    // A child of a disabled component counts as disabled, so it gets the dimmed alpha even though
    // the button itself is enabled.
    EXPECT_EQ (TalvorButtonLookAndFeel::textColourFor (b, false, false).getAlpha(), 87) << "a disabled parent disables";
}

TEST (TalvorButtonLookAndFeel, AccentFollowsTheButtonText)
{
    TalvorButtonLookAndFeel lookAndFeel;
    // Renders a 120 x 40 button with the look-and-feel and reads the pixel on its top line, where
    // the accent is drawn; the look-and-feel is detached before the button goes out of scope.
    const auto topLine = [&lookAndFeel] (const char* text)
    {
        juce::TextButton b (text);
        b.setLookAndFeel (&lookAndFeel);
        b.setBounds (0, 0, 120, 40);
        const auto image = b.createComponentSnapshot (b.getLocalBounds(), true, 1.0f);
        b.setLookAndFeel (nullptr);
        return image.getPixelAt (60, 1);
    };
    // The accent is chosen from the button's text: FRACTURE red, Archive orange, and offer grey.
    const auto fracture = topLine ("FRACTURE"), archive = topLine ("Archive  3"), offer = topLine ("offer");
    EXPECT_GT (fracture.getRed(), 2 * fracture.getGreen()) << "red";
    EXPECT_GT (archive.getRed(), archive.getGreen());
    EXPECT_GT (archive.getGreen(), fracture.getGreen()) << "orange, not red";
    EXPECT_EQ (offer.getRed(), offer.getGreen()) << "grey";
}
} // namespace
} // namespace talvor::test

namespace talvor::test
{
namespace
{
// BACK and FORWARD step through the fragments; each is enabled only when there is somewhere to go.
TEST (NativeMainView, BackAndForwardStepThroughTheFractureHistory)
{
    NativeViewFixture f;
    auto& instance = f.processor->instance();
    // With no fragments, there is nowhere to step back to.
    EXPECT_FALSE (f.button ("historyBack").isEnabled());

    f.clickAt (100, 166); // FRACTURE
    const auto first = instance.getCurrentSettings();
    // A second fracture gives two history entries at position 1, so only BACK is enabled.
    f.clickAt (100, 166);
    EXPECT_TRUE (f.button ("historyBack").isEnabled());
    EXPECT_FALSE (f.button ("historyForward").isEnabled());

    // At 1000 x 420 the two sit side by side under offer: (26, 277, 71, 22) and (103, 277, 71, 22).
    f.clickAt (60, 288);
    EXPECT_EQ (instance.getHistoryState().position, 0);
    // Stepping back replays the first fragment's settings.
    EXPECT_EQ (instance.getCurrentSettings().erosionDrive, first.erosionDrive);
    EXPECT_FALSE (f.button ("historyBack").isEnabled());
    EXPECT_TRUE (f.button ("historyForward").isEnabled());
    // (140, 288) lies on FORWARD (103, 277, 71, 22); it returns to position 1.
    f.clickAt (140, 288);
    EXPECT_EQ (instance.getHistoryState().position, 1);
}

// EXPORT hands the rows the tab shows to the dialog, IMPORT opens it; the session's notice shows
// in the panel and on the main view for four seconds.
TEST (NativeArchivePanel, ExportAndImportHandTheShownRowsToTheDialogs)
{
    NativeViewFixture f (sevenRemnants());
    std::vector<juce::StringArray> exported;
    int imports = 0;
    // The hooks record what the dialogs would get, without opening them.
    f.panel().onExport = [&] (const juce::StringArray& keys) { exported.push_back (keys); };
    f.panel().onImport = [&] { ++imports; };
    // The keys are read before the panel opens, to compare against what export hands over.
    const auto archive = f.processor->instance().getArchive().snapshot();

    f.clickAt (900, 205); // ARCHIVE
    // With the ALL tab, export gets all seven keys in archive order.
    f.clickAt (840, 82);  // EXPORT (804, 70, 84, 24)
    f.clickAt (230, 80);  // FAVOURITES
    // On the FAVOURITES tab, export gets only the five favourites' keys.
    f.clickAt (840, 82);
    f.clickAt (930, 82);  // IMPORT (896, 70, 70, 24)
    ASSERT_EQ (exported.size(), 2u);
    EXPECT_EQ (exported[0].size(), 7);
    EXPECT_EQ (exported[0][3], stableKey (archive[3]));
    EXPECT_EQ (exported[1], (juce::StringArray { stableKey (archive[0]), stableKey (archive[1]), stableKey (archive[3]),
                                                 stableKey (archive[4]), stableKey (archive[6]) }));
    EXPECT_EQ (imports, 1);

    f.processor->instance().postNotice ("2 imported, 0 already present, 0 damaged");
    // The tick picks up the posted notice for the view to show.
    f.view->timerTick();
    EXPECT_EQ (f.view->getShownNotice(), "2 imported, 0 already present, 0 damaged");
    f.clock.advance (NativeMainView::noticeMs);
    // getShownNotice goes by the clock: after noticeMs it is empty without another tick.
    EXPECT_TRUE (f.view->getShownNotice().isEmpty());
}
} // namespace
} // namespace talvor::test
