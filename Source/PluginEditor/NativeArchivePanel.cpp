/*
 * Shows the session's remnant archive as an overlay: a filtered, scrolled list of rows with
 * per-engine level filter pills, tabs, export and import buttons, and one name editor per possible
 * row. `remnants` is a copy read from the session only when its revision changes. `filtered` holds
 * indices into that copy, and rowRemnantIndex with rowKey record which remnant each row showed
 * when last laid out. Every row action re-finds its remnant by stable key through targetForRow
 * before calling the session, since the archive may have changed. layoutArchiveRows brings
 * reading, filtering, scroll clamping and editor placement together, and most state changes end in
 * it.
 */
#include "NativeArchivePanel.h"

#include "NativePalette.h"

#include <cmath>

namespace talvor
{
namespace
{
float engineLevel (const Remnant& r, int engine) noexcept
{
    // `engine` is used directly as the index; the callers here pass 0 to numEngines - 1.
    return r.settings.values()[engine];
}

void outline (juce::Graphics& g, juce::Rectangle<int> r, juce::Colour colour)
{
    g.setColour (colour);
    g.drawRect (r, 1);
}
} // namespace

NativeArchivePanel::NativeArchivePanel (TalvorSession& p)
    : session (p),
      font8 (defaultFont (8.0f)), font10 (defaultFont (10.0f)), font13 (defaultFont (13.0f)),
      titleFont (georgiaFont (24.0f)), numberFont (georgiaFont (13.0f, true)),
      starOn (juce::CharPointer_UTF8 ("\xe2\x98\x85")), starOff (juce::CharPointer_UTF8 ("\xe2\x98\x86"))
{
    // -1 marks a row that shows no remnant.
    rowRemnantIndex.fill (-1);
    setInterceptsMouseClicks (true, true);
    setOpaque (false);

    for (int k = 0; k < ArchivePanelLayout::maxRows; ++k)
    {
        auto& editor = nameEditors[(size_t) k];
        editor.setMultiLine (false);
        editor.setJustification (juce::Justification::centredLeft);
        editor.setFont (defaultFont (11.0f));
        editor.setColour (juce::TextEditor::textColourId, palette::light);
        editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
        editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
        editor.setColour (juce::TextEditor::focusedOutlineColourId, palette::dark);
        editor.setColour (juce::TextEditor::highlightColourId, juce::Colour (0x44e06a1e));
        editor.setTextToShowWhenEmpty ("name...", palette::dim);
        editor.setMouseCursor (juce::MouseCursor::IBeamCursor);
        // The editor is tied to a row number, not a remnant, so each edit goes to whatever remnant
        // that row resolves to at the time.
        editor.onTextChange = [this, k] { nameEdited (k); };
        // Return and Escape only drop focus; each keystroke has already been sent as a rename
        // through onTextChange.
        editor.onReturnKey = [&editor] { editor.giveAwayKeyboardFocus(); };
        editor.onEscapeKey = [&editor] { editor.giveAwayKeyboardFocus(); };
        addChildComponent (editor);
    }
}

NativeArchivePanel::~NativeArchivePanel()
{
    // Detaches the rename callbacks first, so editors torn down after this cannot call back into
    // the panel.
    for (auto& editor : nameEditors)
        editor.onTextChange = nullptr;
}

//==================================================================================================
void NativeArchivePanel::open()
{
    panelOpen = true;
    // Opening always starts at the top of the list.
    archiveScroll = 0;
    readArchive();
    rebuildFiltered();
    setVisible (true);
    toFront (false);
    layoutArchiveRows();
    repaint();
}

void NativeArchivePanel::close()
{
    panelOpen = false;
    setVisible (false);
    layoutArchiveRows();
    // Called after the panel is hidden and its editors are put away.
    if (onClosed)
        onClosed();
}

void NativeArchivePanel::readArchive()
{
    auto view = session.getArchiveViewIfChanged (remnantsRevision);
    // The session reports no remnants when nothing has changed since `remnantsRevision`, and the
    // held copy stays.
    if (! view.remnantsIncluded)
        return;
    remnants = std::move (view.remnants);
    remnantsRevision = view.revision;
}

void NativeArchivePanel::refreshArchive()
{
    readArchive();
    rebuildFiltered();
    // While closed the filtered list is kept current, but no editors are placed.
    if (! panelOpen)
        return;

    // Relay out only when a row would now show another remnant (or none), so an editor being
    // typed in is not disturbed on every tick.
    const ArchivePanelLayout l (getWidth(), getHeight());
    bool changed = false;
    for (int k = 0; k < ArchivePanelLayout::maxRows && ! changed; ++k)
    {
        const int position = archiveScroll + k;
        const bool shown = k < l.visibleRows && position < (int) filtered.size();
        const int index = shown ? filtered[(size_t) position] : -1;
        // Compares keys too, so a different remnant now sitting at the same index also counts as a
        // change.
        changed = index != rowRemnantIndex[(size_t) k]
               || (index >= 0 && stableKey (remnants[(size_t) index]) != rowKey[(size_t) k]);
    }
    if (changed)
        layoutArchiveRows();
}

void NativeArchivePanel::rebuildFiltered()
{
    filtered.clear();
    favouriteCount = 0;
    // Favourites are counted over the whole archive, whatever the filters, for the tab label.
    for (size_t i = 0; i < remnants.size(); ++i)
    {
        const auto& r = remnants[i];
        if (r.favourite)
            ++favouriteCount;
        if (favouritesOnly && ! r.favourite)
            continue;

        bool passes = true;
        for (int e = 0; e < numEngines && passes; ++e)
            passes = levelFilter[(size_t) e] < 0 || levelIndexFor (engineLevel (r, e)) == levelFilter[(size_t) e];
        if (passes)
            filtered.push_back ((int) i);
    }
}

void NativeArchivePanel::clampScroll()
{
    const ArchivePanelLayout l (getWidth(), getHeight());
    // Example: 25 filtered rows and 10 visible allow scroll positions 0 to 15; with 10 or fewer
    // rows the only position is 0.
    archiveScroll = juce::jlimit (0, juce::jmax (0, (int) filtered.size() - l.visibleRows), archiveScroll);
}

void NativeArchivePanel::setScroll (int newScroll)
{
    archiveScroll = newScroll;
    clampScroll();
    layoutArchiveRows();
    repaint();
}

void NativeArchivePanel::layoutArchiveRows()
{
    // Only an open panel rereads the archive; when closed, every editor is hidden below.
    if (panelOpen)
    {
        readArchive();
        rebuildFiltered();
        clampScroll();
    }

    // Editors that stay in use are not hidden on the way: hiding one would take its focus away.
    const ArchivePanelLayout l (getWidth(), getHeight());
    for (int k = 0; k < ArchivePanelLayout::maxRows; ++k)
    {
        auto& editor = nameEditors[(size_t) k];
        const int position = archiveScroll + k;
        // Rows past the visible count or past the list end are hidden and forget what they showed.
        if (! panelOpen || k >= l.visibleRows || position >= (int) filtered.size())
        {
            editor.setVisible (false);
            rowRemnantIndex[(size_t) k] = -1;
            rowKey[(size_t) k].clear();
            continue;
        }

        const int index = filtered[(size_t) position];
        const auto& remnant = remnants[(size_t) index];
        auto key = stableKey (remnant);

        // Text typed for one remnant must never go to another that has moved into its row.
        bool focused = editor.hasKeyboardFocus (true);
        // Focus is dropped before the row's key is replaced, so the editor stops sending renames
        // before it is pointed at another remnant.
        if (focused && key != rowKey[(size_t) k])
        {
            editor.giveAwayKeyboardFocus();
            focused = false;
        }

        rowRemnantIndex[(size_t) k] = index;
        rowKey[(size_t) k] = std::move (key);
        editor.setBounds (l.nameEditor (k));
        // A focused editor's text is left alone so typing is not reset on each refresh; setText
        // without notification triggers no rename.
        if (! focused && editor.getText() != remnant.name)
            editor.setText (remnant.name, false);
        editor.setVisible (true);
        editor.toFront (false);
    }
}

void NativeArchivePanel::resized()
{
    layoutArchiveRows();
}

//==================================================================================================
NativeArchivePanel::RowTarget NativeArchivePanel::targetForRow (int row)
{
    // A row that showed nothing yields a default target.
    const int drawnAt = rowRemnantIndex[(size_t) row];
    if (drawnAt < 0)
        return {};

    // Another instance or a background merge may have moved the list since the row was drawn.
    readArchive();
    const auto& key = rowKey[(size_t) row];
    const auto holdsKey = [this, &key] (int i) { return i >= 0 && i < (int) remnants.size() && stableKey (remnants[(size_t) i]) == key; };

    // The fast path covers a remnant still at its drawn index; otherwise a linear search by key. A
    // key found nowhere yields a default target.
    if (holdsKey (drawnAt))
        return { drawnAt, key };
    for (int i = 0; i < (int) remnants.size(); ++i)
        if (holdsKey (i))
            return { i, key };
    return {};
}

// Each call names the row's remnant by its stableKey: the instance ignores it when a background
// merge has moved another remnant to that position.
void NativeArchivePanel::recallRemnant (const RowTarget& target)
{
    session.loadRemnant (target.index, target.key);
}

void NativeArchivePanel::renameRemnant (const RowTarget& target, const juce::String& name)
{
    session.renameRemnant (target.index, name, target.key);
}

void NativeArchivePanel::toggleFavourite (const RowTarget& target)
{
    if (target.index < 0 || target.index >= (int) remnants.size())
        return;
    // The new state is the flip of the held copy's flag.
    session.setRemnantFavourite (target.index, ! remnants[(size_t) target.index].favourite, target.key);
}

void NativeArchivePanel::nameEdited (int row)
{
    if (! panelOpen || rowRemnantIndex[(size_t) row] < 0)
        return;
    // Each keystroke renames at once; the refresh picks up the new name without overwriting the
    // focused editor.
    renameRemnant (targetForRow (row), nameEditors[(size_t) row].getText());
    refreshArchive();
    repaint();
}

//==================================================================================================
juce::StringArray NativeArchivePanel::shownKeys() const
{
    juce::StringArray keys;
    // Keys of every filtered remnant in list order, including those scrolled out of view.
    for (const int index : filtered)
        keys.add (stableKey (remnants[(size_t) index]));
    return keys;
}

void NativeArchivePanel::setNotice (const juce::String& text)
{
    if (text != notice)
    {
        notice = text;
        repaint();
    }
}

void NativeArchivePanel::mouseDown (const juce::MouseEvent& e)
{
    if (! panelOpen)
        return;

    const ArchivePanelLayout l (getWidth(), getHeight());
    const int x = e.x, y = e.y, w = getWidth(), h = getHeight();

    // A fixed box near the top right acts as the close button.
    if (x >= w - 88 && x < w - 34 && y >= 22 && y <= 45)
    {
        close();
        return;
    }
    if (l.exportButton().contains (x, y))
    {
        // Export is ignored while the filters leave nothing shown.
        if (onExport != nullptr && ! filtered.empty())
            onExport (shownKeys());
        return;
    }
    if (l.importButton().contains (x, y))
    {
        if (onImport != nullptr)
            onImport();
        return;
    }
    // The tab hit boxes; switching tabs resets the scroll to the top.
    if (x >= 38 && x <= 129 && y >= 66 && y < 100)
    {
        favouritesOnly = false;
        setScroll (0);
        return;
    }
    if (x > 153 && x < 322 && y > 65 && y < 100)
    {
        favouritesOnly = true;
        setScroll (0);
        return;
    }
    for (int i = 0; i < numEngines; ++i)
        for (int j = 0; j < numLevels; ++j)
            if (l.pill (i, j).contains (x, y))
            {
                auto& filter = levelFilter[(size_t) i];
                // Clicking the selected pill clears that engine's filter, and any other pill
                // selects its level.
                filter = filter == j ? -1 : j;
                setScroll (0);
                return;
            }
    // Editors are tested before rows, so a click on a name starts editing instead of recalling.
    for (auto& editor : nameEditors)
        if (editor.isVisible() && editor.getBounds().contains (x, y))
        {
            editor.grabKeyboardFocus();
            editor.toFront (true);
            return;
        }
    for (int k = 0; k < l.visibleRows; ++k)
    {
        const auto row = l.row (k);
        if (rowRemnantIndex[(size_t) k] < 0 || x < 32 || y < row.getY() || y >= row.getBottom())
            continue;
        // The leftmost 66 pixels (the star) toggle the favourite and the middle recalls; a click
        // in the right margin is taken but does nothing.
        if (x < 66)
        {
            toggleFavourite (targetForRow (k));
            layoutArchiveRows();
            repaint();
        }
        else if (x < w - 32)
        {
            const auto target = targetForRow (k);
            if (target.index >= 0 && canRecall (remnants[(size_t) target.index]))
            {
                recallRemnant (target);
                // The panel closes only after a recall is actually sent.
                close();
            }
            else
            {
                // Gone, hidden or damaged: nothing was loaded, so the panel stays, showing what is there now.
                layoutArchiveRows();
                repaint();
            }
        }
        return;
    }
    // A click inside the 10-pixel inset frame that hit nothing is ignored; one outside it closes
    // the panel.
    if (x > 10 && x < w - 10 && y > 10 && y < h - 10)
        return;
    close();
}

void NativeArchivePanel::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! panelOpen)
        return;
    const ArchivePanelLayout l (getWidth(), getHeight());
    const int x = e.x, y = e.y;
    // Only wheel movement over the list area scrolls it.
    if (x < 32 || x >= getWidth() - 32 || y < l.fH + 128 || y >= getHeight() - 48)
        return;
    // A purely sideways movement (a trackpad's horizontal swipe) is no step up or down.
    if (wheel.deltaY == 0.0f)
        return;
    // One row per wheel event, whatever its size; downward movement (negative deltaY) moves
    // further down the list.
    setScroll (archiveScroll + (wheel.deltaY < 0.0f ? 1 : -1));
}

//==================================================================================================
void NativeArchivePanel::paint (juce::Graphics& g)
{
    const ArchivePanelLayout l (getWidth(), getHeight());
    const int w = getWidth(), h = getHeight();

    // The dark cover over the canvas; under the panel's opaque fill it would not show.
    const auto panelArea = l.panel();
    // The cover is four strips around the panel, because the panel's own fill is opaque.
    g.setColour (juce::Colour (0xee000000));
    g.fillRect (0, 0, w, panelArea.getY());
    g.fillRect (0, panelArea.getBottom(), w, h - panelArea.getBottom());
    g.fillRect (0, panelArea.getY(), panelArea.getX(), panelArea.getHeight());
    g.fillRect (panelArea.getRight(), panelArea.getY(), w - panelArea.getRight(), panelArea.getHeight());
    g.setColour (juce::Colour (0xff0f0f0f));
    g.fillRect (panelArea);
    outline (g, l.panel(), palette::dark);
    g.setColour (palette::background);
    g.fillRect (10, 10, w - 20, 52);
    g.setColour (palette::lines);
    g.fillRect (10, 62, w - 20, 1);

    g.setColour (palette::white);
    g.setFont (titleFont);
    g.drawText ("A R C H I V E", 36, 18, 260, 34, juce::Justification::centredLeft, false);

    // Clamped again here in case the size or the list changed since the last layout.
    clampScroll();

    g.setFont (font8);
    g.setColour (palette::dim);
    g.drawText (juce::String ((int) remnants.size()) + " REMNANTS", 10, 22, w - 136, 26, juce::Justification::centredRight, false);

    const auto closeArea = l.closeButton();
    g.setColour (juce::Colour (0x22080808));
    g.fillRect (closeArea);
    outline (g, closeArea, palette::dark);
    g.setColour (palette::grey);
    g.drawText ("CLOSE", closeArea, juce::Justification::centred, false);

    const auto button = [&] (juce::Rectangle<int> area, const juce::String& text, bool enabled)
    {
        g.setColour (juce::Colour (0x22080808));
        g.fillRect (area);
        outline (g, area, palette::dark);
        g.setColour (enabled ? palette::grey : palette::dark);
        g.drawText (text, area, juce::Justification::centred, false);
    };
    // The label counts what export would write: the filtered remnants.
    button (l.exportButton(), "EXPORT " + juce::String ((int) filtered.size()), ! filtered.empty());
    button (l.importButton(), "IMPORT", true);
    if (notice.isNotEmpty())
    {
        g.setColour (palette::light);
        g.drawFittedText (notice.toUpperCase(), l.notice(), juce::Justification::centredRight, 1);
    }

    const auto tab = [&] (juce::Rectangle<int> area, const juce::String& text, bool selected)
    {
        g.setColour (selected ? palette::light : palette::dim);
        g.drawText (text, area, juce::Justification::centred, false);
        if (selected)
        {
            g.setColour (palette::orange);
            g.fillRect (area.getX(), area.getBottom() - 3, area.getWidth(), 3);
        }
    };
    tab (l.allTab(), "ALL " + juce::String ((int) remnants.size()), ! favouritesOnly);
    tab (l.favouritesTab(), "FAVOURITES " + juce::String (favouriteCount), favouritesOnly);

    g.setColour (palette::lines);
    g.fillRect (10, 106, w - 20, 1);

    paintFilters (g, l);

    const auto list = l.listArea();
    outline (g, list.expanded (1), palette::lines);

    const int length = (int) filtered.size();
    // Each row is drawn with its remnant's index in the full archive, not its filtered position.
    for (int k = 0; k < l.visibleRows && archiveScroll + k < length; ++k)
        paintRow (g, l.row (k), filtered[(size_t) (archiveScroll + k)]);

    g.setFont (font10);
    g.setColour (palette::dim);
    if (length == 0)
        g.drawText (favouritesOnly ? "NO FAVOURITES MATCH" : "NO REMNANTS PRESERVED", list, juce::Justification::centred, false);

    if (length > l.visibleRows)
    {
        g.setColour (palette::lines);
        g.fillRect (list.getRight() - 4, list.getY(), 2, list.getHeight());
        // The thumb is proportional to the visible share, at least 18 pixels. Example: a 460-pixel
        // list showing 10 of 25 gives a 184-pixel thumb.
        const int thumb = juce::jmax (18, list.getHeight() * l.visibleRows / length);
        // At the largest scroll, the thumb's bottom meets the list's bottom.
        const int top = list.getY() + (list.getHeight() - thumb) * archiveScroll / juce::jmax (1, length - l.visibleRows);
        g.setColour (palette::dim);
        g.fillRect (list.getRight() - 4, top, 2, thumb);
    }

    g.setFont (font8);
    g.setColour (palette::dim);
    g.drawText (juce::String (length) + " SHOWN", 10, h - 36, w - 46, 18, juce::Justification::centredRight, false);
}

void NativeArchivePanel::paintFilters (juce::Graphics& g, const ArchivePanelLayout& l) const
{
    g.setFont (font8);
    for (int i = 0; i < numEngines; ++i)
    {
        const auto column = l.filterColumn (i);
        g.setColour (juce::Colour (0x441a1a1a));
        g.fillRect (column);
        outline (g, column, palette::lines);
        g.setColour (palette::dim);
        g.drawText (nativeEngineNames[(size_t) i], i * l.colW + 38, 120, l.colW - 56, 12, juce::Justification::centredLeft, false);

        for (int j = 0; j < numLevels; ++j)
        {
            const auto pill = l.pill (i, j);
            const auto colour = levelColour (j);
            const bool selected = levelFilter[(size_t) i] == j;
            g.setColour (selected ? colour.withAlpha (0.18f) : juce::Colour (0x16080808));
            g.fillRect (pill);
            outline (g, pill, selected ? colour.withAlpha (0.72f) : palette::lines);
            g.setColour (selected ? colour : palette::dim);
            g.drawFittedText (levelName (j), pill.getX() + 4, pill.getY(), pill.getWidth() - 8, pill.getHeight(),
                              juce::Justification::centredLeft, 1);
        }
    }
}

void NativeArchivePanel::paintRow (juce::Graphics& g, juce::Rectangle<int> row, int n) const
{
    const auto& remnant = remnants[(size_t) n];
    const int x = row.getX(), y = row.getY(), w = row.getWidth();

    g.setColour (remnant.favourite ? juce::Colour (0x18e8a030) : palette::background);
    g.fillRect (row);
    outline (g, row, remnant.favourite ? juce::Colour (0x66e8a030) : palette::lines);

    g.setFont (font13);
    g.setColour (remnant.favourite ? palette::amber : palette::dim);
    g.drawText (remnant.favourite ? starOn : starOff, x + 10, y, 24, 46, juce::Justification::centred, false);

    g.setFont (numberFont);
    g.setColour (palette::grey);
    // Numbers count from 1 through the whole archive, padded to two digits.
    g.drawText (juce::String (n + 1).paddedLeft ('0', 2), x + 54, y, 36, 46, juce::Justification::centredLeft, false);

    g.setColour (palette::lines);
    g.fillRect (x + 112, y + 31, 176, 1);

    if (canRecall (remnant))
    {
        g.setColour (juce::Colour (0xa6606060));
        for (int j = 0; j < 22; ++j)
        {
            // Decorative bars derived only from the bar number and `n`, so a row draws the same
            // wave on each paint, with heights from 5 to 24.
            const float height = std::abs (std::sin (0.72f * (float) j + 1.7f * (float) (n + 1))) * 19.0f + 5.0f;
            g.fillRect ((float) x + 286.0f + 4.3f * (float) j, (float) y + 23.0f - height / 2.0f, 2.0f, height);
        }
    }
    else
    {
        // Where the wave would be: the same words the page uses for a broken seal.
        g.setFont (font8);
        g.setColour (palette::red);
        // A remnant that cannot be recalled is either invalid (rejected) or otherwise hidden by a
        // merge.
        if (remnant.invalid)
        {
            g.drawText ("THE KEEPER REJECTS", x + 286, y + 10, 150, 12, juce::Justification::centredLeft, false);
            g.drawText ("THIS FALSE MEMORY", x + 286, y + 24, 150, 12, juce::Justification::centredLeft, false);
        }
        else
        {
            g.drawText ("HIDDEN BY A MERGE", x + 286, y + 17, 150, 12, juce::Justification::centredLeft, false);
        }
    }

    g.setFont (font8);
    g.setColour (palette::dim);
    g.drawText (remnant.date + "  " + remnant.time, x + w - 150, y, 138, 46, juce::Justification::centredRight, false);

    // Engine columns start at 48% of the row's width and are at least 72 pixels each.
    const int x0 = x + (int) (0.48 * w);
    const int cw = juce::jmax (72, (x + w - 162 - x0) / 4);
    for (int e = 0; e < numEngines; ++e)
    {
        const int level = levelIndexFor (engineLevel (remnant, e));
        g.setColour (palette::dim);
        g.drawText (nativeEngineNames[(size_t) e], x0 + e * cw, y + 8, cw - 4, 10, juce::Justification::centredLeft, false);
        g.setColour (levelColour (level));
        g.drawText (levelName (level), x0 + e * cw, y + 22, cw - 4, 12, juce::Justification::centredLeft, false);
    }
}
} // namespace talvor
