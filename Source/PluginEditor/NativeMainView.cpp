/*
 * Builds and paints the plugin's native main view, wiring its buttons, lock toggles, mute toggles
 * and timing box to TalvorSession calls. Each timer tick reads the session into the controls
 * through refreshControls, unless a verdict is on screen, the web page covers the view or the
 * archive panel is open. keeperDecided starts a verdict that lasts verdictShowMs: during it
 * refreshControls does nothing, the hidden statusLabel holds the verdict's text and colour for
 * paint, and endVerdict restores the normal display. Opening the archive panel hides the native
 * controls and limits painting to the panel's margin, and closing it brings them back.
 */
#include "NativeMainView.h"

#include "NativeLayout.h"
#include "NativePalette.h"
#include "processor/FractureTiming.h"

namespace talvor
{
namespace
{
// Milliseconds of clock time a verdict stays up; timerTick calls endVerdict once verdictEndsMs has
// been reached.
constexpr std::int64_t verdictShowMs = 2300;

struct StatusText
{
    const char* text;
    juce::Colour colour;
};

const StatusText* statusFor (CycleState state)
{
    // Indexed by the CycleState's integer value, so the order of these entries must follow the
    // enum's order; a value outside 0..3 yields nullptr, which refreshControls skips and paint
    // replaces with WAITING.
    static const StatusText texts[] { { "WAITING", palette::dim }, { "FRACTURING", palette::orange },
                                      { "LIMINAL", palette::grey }, { "THE KEEPER CONSIDERS", palette::red } };
    const auto i = (int) state;
    return i >= 0 && i < 4 ? &texts[i] : nullptr;
}

void makeTransparent (juce::TextButton& b)
{
    // Makes both toggle states' fills transparent, so the button gets no filled background of its
    // own.
    b.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    b.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    b.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void setTextColours (juce::TextButton& b, juce::Colour c)
{
    // Off and on text share one colour, so a toggled button, such as a muted level button, keeps
    // the colour it was given.
    b.setColour (juce::TextButton::textColourOffId, c);
    b.setColour (juce::TextButton::textColourOnId, c);
}

// Counts engines whose value is 100 or more. The result indexes the five-entry banners table in
// paint, so it covers 0 to 4 engines: for example, values 100, 40, 100, 100 give 3.
int countAtMax (const EngineSettings& s) noexcept
{
    int n = 0;
    for (int i = 0; i < numEngines; ++i)
        n += s.values()[i] >= 100.0f ? 1 : 0;
    return n;
}
} // namespace

// Every click handler ends with refreshNativeControls, so the controls show the new state at once
// rather than on the next tick.
NativeMainView::NativeMainView (TalvorSession& p)
    : session (p), archivePanel (p),
      titleFont (georgiaFont (25.0f)), smallFont (defaultFont (8.0f)), verdictFont (georgiaFont (26.0f, true))
{
    setOpaque (true);

    makeTransparent (fractureButton);
    setTextColours (fractureButton, palette::white);
    fractureButton.setComponentID ("fracture");
    fractureButton.onClick = [this]
    {
        // Both the parameter pulse and the direct trigger are sent. The label is set to FRACTURING
        // before the session's state is read back.
        session.pulseFractureParameter();
        session.triggerFracture();
        statusLabel.setText ("FRACTURING", juce::dontSendNotification);
        statusLabel.setColour (juce::Label::textColourId, palette::orange);
        refreshNativeControls();
    };

    makeTransparent (offerButton);
    setTextColours (offerButton, palette::dim);
    // Disabled at first; refreshControls enables it only in the liminal state when the fragment
    // did not come from the archive.
    offerButton.setEnabled (false);
    offerButton.setComponentID ("offer");
    offerButton.onClick = [this]
    {
        session.pulseOfferParameter();
        session.triggerOffer();
        // Shows "..." until refreshControls or keeperDecided relabels the button.
        offerButton.setButtonText ("...");
        refreshNativeControls();
    };

    makeTransparent (archiveButton);
    setTextColours (archiveButton, palette::dim);
    archiveButton.setComponentID ("archive");
    archiveButton.onClick = [this] { openArchivePanel(); };

    for (int i = 0; i < numEngines; ++i)
    {
        auto& label = engineLabels[(size_t) i];
        label.setText (nativeEngineNames[(size_t) i], juce::dontSendNotification);
        label.setFont (defaultFont (9.0f));
        label.setColour (juce::Label::textColourId, palette::dim);
        label.setJustificationType (juce::Justification::centred);
        label.setInterceptsMouseClicks (false, false);
        label.setComponentID ("engineLabel" + juce::String (i));
        addAndMakeVisible (label);

        auto& button = engineLevelButtons[(size_t) i];
        // The same placeholder that refreshControls shows when the settings are not valid.
        button.setButtonText (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")));
        button.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff1a1a1a));
        setTextColours (button, palette::dark);
        button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        button.setComponentID ("engineLevel" + juce::String (i));
        button.onClick = [this, i]
        {
            // Flips the session's own mute state, not the button's toggle state.
            session.setEngineMute (i, ! session.isEngineMuted (i));
            refreshNativeControls();
        };
        button.setLookAndFeel (&lookAndFeel);
        button.setBufferedToImage (true);
        addAndMakeVisible (button);

        auto& lock = engineLockButtons[(size_t) i];
        lock.setEngineColour (engineColour (i));
        lock.setComponentID ("engineLock" + juce::String (i));
        lock.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        lock.onClick = [this, i]
        {
            // The toggle state mirrors the session's lock, since refreshControls sets it, so the
            // click asks for the opposite of what is shown.
            session.setEngineLock (i, ! engineLockButtons[(size_t) i].getToggleState());
            refreshNativeControls();
        };
        addAndMakeVisible (lock);
    }

    timingBox.setComponentID ("fractureTiming");
    timingBox.addItemList (fractureTimingNames(), 1);
    timingBox.setTooltip ("Fracture Timing: when the transport plays, a fracture waits for this point of the bar");
    timingBox.setColour (juce::ComboBox::backgroundColourId, palette::background);
    timingBox.setColour (juce::ComboBox::outlineColourId, palette::lines);
    timingBox.setColour (juce::ComboBox::textColourId, palette::grey);
    timingBox.setColour (juce::ComboBox::arrowColourId, palette::dim);
    timingBox.setLookAndFeel (&lookAndFeel);
    timingBox.onChange = [this]
    {
        // A negative index means nothing is selected and is not passed on. refreshControls selects
        // without notification, so its updates never come back here.
        if (const int choice = timingBox.getSelectedItemIndex(); choice >= 0)
            session.setFractureTiming (choice);
    };
    addAndMakeVisible (timingBox);

    statusLabel.setComponentID ("status");
    statusLabel.setFont (defaultFont (9.0f));
    statusLabel.setColour (juce::Label::textColourId, palette::dim);
    statusLabel.setJustificationType (juce::Justification::centred);
    addChildComponent (statusLabel); // never shown: it carries the verdict's text and colour

    archiveNotSavedLabel.setComponentID ("archiveNotSaved");
    archiveNotSavedLabel.setFont (defaultFont (8.0f));
    archiveNotSavedLabel.setColour (juce::Label::textColourId, palette::orange);
    archiveNotSavedLabel.setJustificationType (juce::Justification::centred);
    archiveNotSavedLabel.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    addChildComponent (archiveNotSavedLabel);

    backButton.setComponentID ("historyBack");
    forwardButton.setComponentID ("historyForward");
    // These handlers refresh nothing themselves: the next refreshControls updates the buttons'
    // enabled state and their position tooltips.
    backButton.onClick = [this] { session.stepFractureHistory (false); };
    forwardButton.onClick = [this] { session.stepFractureHistory (true); };

    // The buttons change only when pressed, hovered or relabelled, and their gradients cost as
    // much as the canvas: each keeps its last drawing, which every repaint of the window reuses.
    for (auto* b : { &fractureButton, &offerButton, &archiveButton, &backButton, &forwardButton })
    {
        b->setLookAndFeel (&lookAndFeel);
        b->setBufferedToImage (true);
        addAndMakeVisible (b);
    }

    // Closing the panel restores the native controls through archivePanelClosed.
    archivePanel.onClosed = [this] { archivePanelClosed(); };
    addChildComponent (archivePanel);

    // Setting the size runs resized, which places every control before the first refresh.
    setSize (1000, 420);
    refreshNativeControls();
}

NativeMainView::~NativeMainView()
{
    // Clears the look-and-feel from each control that was given it, so none keeps a pointer to
    // lookAndFeel while members are destroyed; the lock buttons never received it.
    for (auto* b : { &fractureButton, &offerButton, &archiveButton, &backButton, &forwardButton })
        b->setLookAndFeel (nullptr);
    for (auto& b : engineLevelButtons)
        b.setLookAndFeel (nullptr);
    timingBox.setLookAndFeel (nullptr);
}

//==================================================================================================
void NativeMainView::timerTick()
{
    // Advances once per tick in every state, including under the web page; paint passes it to the
    // visuals through readVisualState.
    ambientPhase += 1.0f;

    // Checked before the web-view return, so a verdict still ends and onVerdictEnded still fires
    // while the page covers the view.
    if (resultShowing && clock->nowMs() >= verdictEndsMs)
        endVerdict();

    // Hidden behind the page: only the verdict's timing above matters.
    if (webViewPresent)
        return;

    // While the panel is open, only the notice and the archive copy are kept fresh and the whole
    // view is repainted; the hidden native controls are not refreshed.
    if (archivePanel.isOpen())
    {
        readNotice();
        archivePanel.setNotice (getShownNotice());
        archivePanel.refreshArchive();
        repaint();
        return;
    }

    // Outside a verdict, refreshControls repaints the centre (or everything if the banner
    // changed); during a verdict only the result animation advances.
    if (! resultShowing)
    {
        refreshControls (Repaint::centre);
    }
    else
    {
        resultPhase += 1.0f;
        repaintCentre();
    }
}

void NativeMainView::repaintCentre()
{
    repaint (MainViewLayout (getWidth(), getHeight()).centre());
}

void NativeMainView::refreshControls (Repaint area)
{
    // The early return keeps the verdict's labels and colours, set by keeperDecided, until
    // endVerdict clears resultShowing.
    if (resultShowing || webViewPresent)
        return;

    const auto state = session.getCycleState();
    const auto settings = session.getCurrentSettings();

    if (const auto* status = statusFor (state))
    {
        statusLabel.setText (status->text, juce::dontSendNotification);
        statusLabel.setColour (juce::Label::textColourId, status->colour);
    }

    // Offer is allowed only in the liminal state and never for a fragment recalled from the
    // archive.
    offerButton.setEnabled (state == CycleState::liminal && ! session.isFromArchive());
    offerButton.setButtonText (state == CycleState::deciding ? "..." : "offer");
    setTextColours (offerButton, state == CycleState::deciding ? palette::red
                               : state == CycleState::liminal ? palette::grey
                                                              : palette::dark);

    fractureButton.setEnabled (state != CycleState::fracturing && state != CycleState::deciding);
    // Also read by paint, which shows an ARMED line while a fracture waits.
    fractureArmed = session.isFracturePending();
    setTextColours (fractureButton, fractureArmed ? palette::amber : palette::white);

    const int timing = session.getFractureTiming();
    // Selecting without notification keeps onChange from writing the same timing back to the
    // session each tick.
    if (timingBox.getSelectedItemIndex() != timing)
        timingBox.setSelectedItemIndex (timing, juce::dontSendNotification);

    const auto history = session.getHistoryState();
    backButton.setEnabled (history.canBack);
    forwardButton.setEnabled (history.canForward);
    // For example, position 2 of count 5 gives "3 of 5", a negative position gives "- of 5", and a
    // count of 0 gives "no fragments yet".
    const auto where = history.count == 0 ? juce::String ("no fragments yet")
                                          : (history.position >= 0 ? juce::String (history.position + 1) : juce::String ("-"))
                                                + " of " + juce::String (history.count);
    backButton.setTooltip ("Back: the fragment before this one (" + where + ")");
    forwardButton.setTooltip ("Forward: the fragment after this one (" + where + ")");
    for (auto* b : { &backButton, &forwardButton })
        setTextColours (*b, b->isEnabled() ? palette::grey : palette::dark);
    readNotice();

    // Locking needs a sounding fragment; a lock can always be released.
    const auto locks = session.getEngineLocks();
    const bool canLock = state == CycleState::liminal && settings.valid;
    for (int i = 0; i < numEngines; ++i)
    {
        auto& lock = engineLockButtons[(size_t) i];
        const bool locked = locks[(size_t) i];
        lock.setToggleState (locked, juce::dontSendNotification);
        // A lock can be set only when canLock holds, but an existing lock stays clickable so it
        // can be released.
        lock.setEnabled (locked || canLock);
        lock.setTooltip (locked ? "Release the " + juce::String (nativeEngineNames[(size_t) i]) + " lock"
                                : "Lock " + juce::String (nativeEngineNames[(size_t) i]) + ": keep its settings through fractures");
    }

    for (int i = 0; i < numEngines; ++i)
    {
        auto& button = engineLevelButtons[(size_t) i];
        const bool muted = session.isEngineMuted (i);
        // Level buttons are always enabled, even without valid settings, so muting works at any
        // time.
        button.setEnabled (true);
        if (settings.valid)
        {
            const int level = levelIndexFor (settings.values()[i]);
            button.setButtonText (levelName (level));
            // A muted engine keeps its level colour at 30% opacity.
            setTextColours (button, levelColour (level).withAlpha (muted ? 0.3f : 1.0f));
        }
        else
        {
            button.setButtonText (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")));
            setTextColours (button, palette::dark);
        }
        button.setToggleState (muted, juce::dontSendNotification);
    }

    // The archive is refreshed before its size is read, so the button's count is current.
    archivePanel.refreshArchive();
    archiveButton.setButtonText ("ARCHIVE  " + juce::String (archivePanel.getArchiveSize()));
    archiveButton.setEnabled (true);
    showArchiveSaveFailure (session.getArchiveSaveFailure());

    const int banner = settings.valid ? countAtMax (settings) : 0;
    // The banner lies in the header, outside the centre, so a change in the at-max count forces a
    // full repaint; otherwise only the centre is redrawn.
    if (area == Repaint::everything || banner != bannerShown)
    {
        bannerShown = banner;
        repaint();
    }
    else
    {
        repaintCentre();
    }
}

void NativeMainView::showArchiveSaveFailure (const SharedArchive::SaveFailure& failure)
{
    // Stored for setNativeControlsVisible. The tooltip is set only when its text changes, and the
    // label stays hidden under the web page or the open panel.
    archiveNotSaved = failure.failing;
    const auto reason = failure.describe();
    if (archiveNotSavedLabel.getTooltip() != reason)
        archiveNotSavedLabel.setTooltip (reason);
    archiveNotSavedLabel.setVisible (archiveNotSaved && ! webViewPresent && ! archivePanel.isOpen());
}

void NativeMainView::keeperDecided (bool preserved)
{
    // The hidden statusLabel carries the verdict's text and colour, which paint draws in
    // verdictFont. resultShowing then keeps refreshControls from overwriting them until
    // verdictEndsMs.
    lastResultPreserved = preserved;
    resultPhase = 0.0f;

    const auto colour = preserved ? palette::amber : palette::red;
    statusLabel.setText (preserved ? "PRESERVED" : "LOST", juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, colour);
    offerButton.setButtonText (preserved ? "preserved" : "lost");
    setTextColours (offerButton, colour);

    resultShowing = true;
    verdictEndsMs = clock->nowMs() + verdictShowMs;
    repaint();
}

void NativeMainView::endVerdict()
{
    // resultShowing is cleared before refreshNativeControls, since refreshControls returns early
    // while it is set.
    resultShowing = false;
    fractureButton.setEnabled (true);
    offerButton.setButtonText ("offer");
    refreshNativeControls();
    if (onVerdictEnded)
        onVerdictEnded();
}

//==================================================================================================
void NativeMainView::setWebViewPresent (bool present)
{
    webViewPresent = present;
    // Closing the panel runs onClosed and so archivePanelClosed. The controls still stay hidden,
    // because setNativeControlsVisible requires that no web view is present.
    if (present && archivePanel.isOpen())
        archivePanel.close();
    setNativeControlsVisible (true);
}

void NativeMainView::setNativeControlsVisible (bool show)
{
    // The request is combined with the web-view flag. statusLabel is not touched and stays hidden.
    const bool visible = show && ! webViewPresent;
    for (auto* b : { &fractureButton, &offerButton, &archiveButton })
        b->setVisible (visible);
    timingBox.setVisible (visible);
    backButton.setVisible (visible);
    forwardButton.setVisible (visible);
    for (auto& lock : engineLockButtons)
        lock.setVisible (visible);
    archiveNotSavedLabel.setVisible (visible && archiveNotSaved);
    for (int i = 0; i < numEngines; ++i)
    {
        engineLabels[(size_t) i].setVisible (visible);
        engineLevelButtons[(size_t) i].setVisible (visible);
    }
    if (visible)
        archivePanel.layoutArchiveRows();
}

void NativeMainView::openArchivePanel()
{
    // Ignored under the web page. The native controls are hidden before the panel opens, and the
    // repaint redraws the canvas so that only the panel's margin is painted.
    if (webViewPresent)
        return;
    setNativeControlsVisible (false);
    archivePanel.open();
    repaint();
}

void NativeMainView::readNotice()
{
    const auto notice = session.getNotice();
    // The same notice id means nothing new to show.
    if (notice.id == noticeId)
        return;
    // A negative noticeId means nothing has been read yet. The first reading only records the id,
    // so a notice that already existed when the view started is never shown.
    const bool first = noticeId < 0;
    noticeId = notice.id;
    if (first)
        return;
    noticeText = notice.text;
    // The notice then shows until noticeEndsMs, both in the view's centre and, through timerTick,
    // in the archive panel.
    noticeEndsMs = clock->nowMs() + noticeMs;
    repaint();
}

juce::String NativeMainView::getShownNotice() const
{
    // Empty once the notice has expired; paint and the panel both treat empty as "show nothing".
    return clock->nowMs() < noticeEndsMs ? noticeText : juce::String();
}

void NativeMainView::archivePanelClosed()
{
    setNativeControlsVisible (true);
    refreshNativeControls();
}

//==================================================================================================
void NativeMainView::resized()
{
    const MainViewLayout l (getWidth(), getHeight());
    fractureButton.setBounds (l.fractureButton());
    offerButton.setBounds (l.offerButton());
    archiveButton.setBounds (l.archiveButton());
    archiveNotSavedLabel.setBounds (l.archiveNotSaved());
    statusLabel.setBounds (l.statusLabel());
    for (int i = 0; i < numEngines; ++i)
    {
        engineLabels[(size_t) i].setBounds (l.engineLabel (i));
        engineLevelButtons[(size_t) i].setBounds (l.engineLevelButton (i));
        engineLockButtons[(size_t) i].setBounds (l.engineLockButton (i));
    }
    timingBox.setBounds (l.timingBox());
    backButton.setBounds (l.historyButton (false));
    forwardButton.setBounds (l.historyButton (true));
    updateFonts();
    archivePanel.setBounds (getLocalBounds()); // lays the rows out again
}

void NativeMainView::updateFonts()
{
    const MainViewLayout l (getWidth(), getHeight());
    // Fonts are rebuilt only when the header height changes: the title is 0.42 of the header, so a
    // header of 60 gives 25.2.
    if (l.header != titleFontHeader)
    {
        titleFont = georgiaFont ((float) l.header * 0.42f);
        titleFontHeader = l.header;
    }
}

VisualState NativeMainView::readVisualState (const EngineSettings& settings, CycleState state) const
{
    VisualState s;
    s.cycle = state;
    // The verdict is none unless one is showing; otherwise it follows the last decision.
    s.verdict = ! resultShowing ? VisualState::Verdict::none
              : lastResultPreserved ? VisualState::Verdict::preserved : VisualState::Verdict::lost;
    s.hasValues = settings.valid;
    for (int i = 0; i < numEngines; ++i)
        s.levels[i] = settings.values()[i];
    s.levelsAtMax = settings.valid ? countAtMax (settings) : 0;
    s.ambientPhase = ambientPhase;
    s.resultPhase = resultPhase;
    return s;
}

void NativeMainView::paint (juce::Graphics& g)
{
    const MainViewLayout l (getWidth(), getHeight());
    const int w = l.w, h = l.h;
    const auto state = session.getCycleState();
    const auto settings = session.getCurrentSettings();
    const auto vs = readVisualState (settings, state);

    // With the archive panel open only its 10-pixel margin shows the canvas (darkened): the rest
    // is under the panel's opaque fill, so it is not drawn at all.
    juce::RectangleList<int> shown (l.centre());
    if (archivePanel.isOpen())
    {
        g.excludeClipRegion (ArchivePanelLayout (w, h).panel());
        shown.subtract (ArchivePanelLayout (w, h).panel());
    }

    // Frame. Only what shows is filled: the background and its faint scan lines lie entirely
    // under the inner panel and the outline, and the inner panel shows only through the
    // translucent centre, every other part of it being covered by the header and the columns.
    // The centre lies under a translucent veil: the backdrop below starts from the panel's and
    // the lines' colours blended with it once.
    const juce::Colour veil (0x66121212);
    g.setColour (palette::background);
    // Three fills cover the header band and both side columns, down to one pixel above the bottom
    // outline.
    g.fillRect (0, 0, w, l.header);
    g.fillRect (0, l.header, l.side, h - l.header - 1);
    g.fillRect (w - l.side, l.header, l.side, h - l.header - 1);

    g.setColour (palette::lines);
    g.drawRect (0, 0, w, h, 1);
    g.fillRect (0, l.header, w, 1);
    g.fillRect (w - l.side, l.header, 1, h - 1 - l.header);

    // Header: title, banner, version.
    g.setFont (titleFont);
    g.setColour (palette::white);
    g.drawText ("T A L V O R", 28, 0, 230, l.header, juce::Justification::centredLeft, false);

    static const StatusText banners[] { { "VONMIR AUDIO", palette::dim }, { "KEEPER'S GAZE", palette::red },
                                        { "INSTABILITY", palette::orange }, { "COLLAPSE", palette::red },
                                        { "SINGULARITY", palette::amber } };
    // levelsAtMax (0 to 4) picks the header banner: with no engine at max, the first entry is
    // shown.
    const auto& banner = banners[vs.levelsAtMax];
    g.setFont (smallFont);
    g.setColour (banner.colour);
    g.drawText (banner.text, 0, 0, w, l.header, juce::Justification::centred, false);
    g.setColour (palette::dim);
    // The version is joined to "v" at compile time from the JUCE plugin macro.
    g.drawText ("v" JucePlugin_VersionString, w - 132, 0, 104, l.header, juce::Justification::centredRight, false);

    // Centre: backdrop (panel, glow, light, the core's glows), core, top strip, signal pill, wave.
    visuals.paintBackdrop (g, l.centre(), shown, l.core().toFloat(), vs, palette::panel.overlaidWith (veil), palette::lines.overlaidWith (veil));
    visuals.paintCore (g, l.core().toFloat(), vs);

    // A translucent strip across the top of the centre, with a one-pixel line under it.
    g.setColour (juce::Colour (0xaa080808));
    g.fillRect (l.side, l.header, l.centreW, 42);
    g.setColour (palette::lines);
    g.fillRect (l.side, l.header + 42, l.centreW, 1);
    g.setFont (smallFont);
    g.setColour (palette::dim);
    g.drawText ("F R A G M E N T", l.side + 22, l.header, juce::jmax (0, l.centreW - 44), 42, juce::Justification::centredLeft, false);

    const auto pill = l.signalPill();
    if (settings.valid)
    {
        g.setColour (juce::Colour (0x33224a1e));
        g.fillRect (pill);
        g.setColour (palette::orange);
    }
    else
    {
        g.setColour (palette::dark);
    }
    g.drawRect (pill, 1);
    g.drawText (settings.valid ? "ACTIVE" : "NO SIGNAL", pill, juce::Justification::centred, false);

    visuals.paintWave (g, l.wave().toFloat(), vs);

    if (! resultShowing)
    {
        const auto* status = statusFor (state);
        juce::String text (status != nullptr ? status->text : "WAITING");
        if (fractureArmed)
        {
            const auto names = fractureTimingNames();
            // The index is clamped into the names list, so a timing box with nothing selected (-1)
            // shows the first name.
            text = "ARMED  " + names[juce::jlimit (0, names.size() - 1, timingBox.getSelectedItemIndex())];
        }
        g.setColour (fractureArmed ? palette::amber : palette::dim);
        g.drawText (text, l.side, l.footerTop - 47, l.centreW, 24, juce::Justification::centred, false);
    }

    // Footer: strip, separators, muted cells.
    g.setColour (juce::Colour (0xaa080808));
    g.fillRect (l.side, l.footerTop - 9, l.centreW, l.footer);
    g.setColour (palette::lines);
    g.fillRect (l.side, l.footerTop - 9, l.centreW, 1);
    for (int k = 1; k < numEngines; ++k)
        g.fillRect (l.side + k * l.colW, l.footerTop - 9, 1, h - 1 - (l.footerTop - 9));

    // Muted engines get a red tint over their footer cell and a 4-pixel marker. centreW / 8 is
    // half a column, so with side 200 and colW 150, engine 1's marker spans x 423 to 427, centred
    // on 425.
    for (int k = 0; k < numEngines; ++k)
    {
        if (! session.isEngineMuted (k))
            continue;
        g.setColour (juce::Colour (0x40cc2a1a));
        g.fillRect (l.footerCell (k));
        g.setColour (palette::red);
        g.fillRect (l.side + k * l.colW + l.centreW / 8 - 2, l.footerTop - 4, 4, 4);
    }

    if (const auto notice = getShownNotice(); notice.isNotEmpty())
    {
        g.setFont (smallFont);
        g.setColour (palette::light);
        g.drawFittedText (notice.toUpperCase(), l.notice(), juce::Justification::centred, 1);
    }

    // The verdict text and colour come from the hidden statusLabel, as keeperDecided set them.
    if (resultShowing)
    {
        g.setFont (verdictFont);
        g.setColour (statusLabel.findColour (juce::Label::textColourId));
        g.drawText (statusLabel.getText(), l.side, l.footerTop - 79, l.centreW, 42, juce::Justification::centred, false);
    }
    // The archive panel is a child drawn over all of this.
}
} // namespace talvor
