#pragma once

#include "EngineLockButton.h"
#include "NativeArchivePanel.h"
#include "NativeVisuals.h"
#include "TalvorButtonLookAndFeel.h"
#include "processor/TalvorSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace talvor
{
// The plug-in's drawn interface for when there is no web view: a canvas with the title, the
// banner, the cycle status and three animated figures; FRACTURE (with its timing), offer and
// ARCHIVE; four engine level buttons that toggle mutes, each with a padlock for its lock; the keeper's verdict on display for 2300 ms; and the archive
// panel over everything. It fills its parent (the editor), which forwards three things to it:
// its 16 ms timer tick (timerTick), and the session's callbacks for a state change
// (refreshNativeControls) and for the keeper's verdict (keeperDecided). Message thread only.
class NativeMainView : public juce::Component
{
public:
    explicit NativeMainView (TalvorSession& session);
    ~NativeMainView() override;

    // The editor's 16 ms tick: advances the animation, ends a verdict that is due, re-reads the
    // session (or, with the archive panel open, only the archive) and repaints.
    void timerTick();

    // Brings the controls in line with the session and repaints; does nothing while a verdict
    // is showing, so the verdict's texts stay for their whole time.
    void refreshNativeControls() { refreshControls (Repaint::everything); }

    // Shows PRESERVED or LOST for 2300 ms (ended by the first tick at or after that time).
    void keeperDecided (bool preserved);
    bool isVerdictShowing() const noexcept { return resultShowing; }
    // Called when a verdict's display ends (the editor sends a new state document then).
    std::function<void()> onVerdictEnded;

    // While a web view is present the child controls stay hidden and the panel cannot open.
    void setWebViewPresent (bool present);
    // Shows the buttons and engine controls (only without a web view) or hides them.
    void setNativeControlsVisible (bool show);

    bool isArchivePanelOpen() const noexcept { return archivePanel.isOpen(); }
    static constexpr std::int64_t noticeMs = 4000;
    // The notice showing now, empty when none.
    juce::String getShownNotice() const;
    NativeArchivePanel& getArchivePanel() noexcept { return archivePanel; }

    // Replaces the time source of the verdict's 2300 ms (tests move a clock by hand). Not owned.
    void setClock (const CycleClock* newClock) noexcept { clock = newClock != nullptr ? newClock : &systemClock; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The animation's position in ticks; tests set it to render a given frame.
    void setAnimationPhases (float ambient, float result) noexcept { ambientPhase = ambient; resultPhase = result; }

private:
    // A tick repaints only the centre, where the figures move, unless what the canvas draws
    // around it (the banner) changed; the columns' buttons repaint themselves when they change.
    enum class Repaint { everything, centre };
    void refreshControls (Repaint area);
    void repaintCentre();

    void openArchivePanel();
    void archivePanelClosed();
    void endVerdict();
    void updateFonts();
    void showArchiveSaveFailure (const SharedArchive::SaveFailure& failure);
    void readNotice();
    VisualState readVisualState (const EngineSettings& settings, CycleState state) const;

    TalvorSession& session;
    TalvorButtonLookAndFeel lookAndFeel;

    juce::TextButton fractureButton { "FRACTURE" }, offerButton { "offer" }, archiveButton { "ARCHIVE  0" };
    juce::TextButton backButton { "BACK" }, forwardButton { "FORWARD" };
    // The session's latest notice, shown for noticeMs from when it arrived.
    int noticeId = -1; // -1: not read yet (a notice from before the window opened is not shown)
    juce::String noticeText;
    std::int64_t noticeEndsMs = 0;
    juce::Label statusLabel { {}, "WAITING" };
    // Shown under ARCHIVE while saves fail; the reason is its tooltip.
    juce::Label archiveNotSavedLabel { {}, "ARCHIVE NOT SAVED" };
    juce::TooltipWindow tooltipWindow { this, 300 };
    bool archiveNotSaved = false;
    std::array<juce::Label, numEngines> engineLabels;
    std::array<juce::TextButton, numEngines> engineLevelButtons;
    std::array<EngineLockButton, numEngines> engineLockButtons;
    juce::ComboBox timingBox;
    bool fractureArmed = false;
    NativeArchivePanel archivePanel;
    NativeVisuals visuals;

    bool webViewPresent = false;
    bool resultShowing = false;
    bool lastResultPreserved = false;
    float resultPhase = 0.0f;
    float ambientPhase = 0.0f;
    int bannerShown = -1; // how many engines at maximum the banner drew, or -1 before the first paint
    std::int64_t verdictEndsMs = 0;

    SystemCycleClock systemClock;
    const CycleClock* clock = &systemClock;

    juce::Font titleFont, smallFont, verdictFont;
    int titleFontHeader = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NativeMainView)
};
} // namespace talvor
