#pragma once

#include "NativeLayout.h"
#include "processor/TalvorSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

namespace talvor
{
// The native archive browser: a modal panel over the whole main view with the remnant count and
// CLOSE, the ALL / FAVOURITES tabs, a level filter per engine, and a scrolling list of rows that
// recall a remnant on click, flip its favourite star and rename it in place. It keeps a copy of
// the archive, re-read on opening, on every tick while open and after each of its own edits, so
// painting never copies the archive. Message thread.
class NativeArchivePanel : public juce::Component
{
public:
    explicit NativeArchivePanel (TalvorSession& session);
    ~NativeArchivePanel() override;

    // Shows the panel with the scroll at the top; filters and tab stay as they were.
    void open();
    // Hides the panel and calls onClosed.
    void close();
    bool isOpen() const noexcept { return panelOpen; }
    std::function<void()> onClosed;
    // EXPORT (the remnants the tab and filters show, by stableKey) and IMPORT; the editor opens
    // the file dialogs.
    std::function<void (const juce::StringArray& keys)> onExport;
    std::function<void()> onImport;
    // The stableKeys of the rows the tab and filters show.
    juce::StringArray shownKeys() const;
    // A short message under the tabs (an import's report); empty hides it.
    void setNotice (const juce::String& text);

    // Re-reads the archive; relays the rows out when what they show has changed.
    void refreshArchive();

    // Hides every name editor, then places and fills one per visible row of the filtered list.
    // A name editor that has keyboard focus keeps its text.
    void layoutArchiveRows();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    // What the panel shows (tests and the editor read these).
    bool isFavouritesOnly() const noexcept { return favouritesOnly; }
    int getArchiveScroll() const noexcept { return archiveScroll; }
    int getLevelFilter (int engine) const noexcept { return levelFilter[(size_t) engine]; }
    int getRowRemnantIndex (int row) const noexcept { return rowRemnantIndex[(size_t) row]; }
    const std::vector<int>& getFilteredIndices() const noexcept { return filtered; }
    int getArchiveSize() const noexcept { return (int) remnants.size(); }
    juce::TextEditor& getNameEditor (int row) noexcept { return nameEditors[(size_t) row]; }

private:
    // A row's remnant where it stands now: the stableKey the row was drawn for, found again in the
    // newest archive (index -1 when that remnant is gone).
    struct RowTarget
    {
        int index = -1;
        juce::String key;
    };

    // Every operation on a row's remnant goes through these three, which pass the remnant's
    // identity along, so a remnant that moved (a background merge, another instance's delete)
    // is never recalled, renamed or starred in place of the one the user saw.
    void recallRemnant (const RowTarget& target);
    void renameRemnant (const RowTarget& target, const juce::String& name);
    void toggleFavourite (const RowTarget& target);

    RowTarget targetForRow (int row);
    // Hidden by a merge or with a broken seal: shown, marked, never recalled.
    static bool canRecall (const Remnant& remnant) noexcept { return ! remnant.invalid && ! remnant.hiddenByMerge; }
    void rebuildFiltered();
    // Copies the archive only when it changed since the last reading.
    void readArchive();
    void clampScroll();
    void setScroll (int newScroll);
    void nameEdited (int row);

    void paintFilters (juce::Graphics& g, const ArchivePanelLayout& l) const;
    void paintRow (juce::Graphics& g, juce::Rectangle<int> row, int remnantIndex) const;

    TalvorSession& session;

    std::vector<Remnant> remnants; // the archive as last read
    std::uint64_t remnantsRevision = ~std::uint64_t {}; // the revision `remnants` holds; none yet
    std::vector<int> filtered;     // indices into remnants that pass the tab and filters
    int favouriteCount = 0;

    bool panelOpen = false;
    bool favouritesOnly = false;
    int archiveScroll = 0;
    std::array<int, 4> levelFilter { -1, -1, -1, -1 };
    std::array<int, ArchivePanelLayout::maxRows> rowRemnantIndex;
    std::array<juce::String, ArchivePanelLayout::maxRows> rowKey;
    std::array<juce::TextEditor, ArchivePanelLayout::maxRows> nameEditors;

    juce::Font font8, font10, font13, titleFont, numberFont;
    juce::String starOn, starOff;
    juce::String notice;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NativeArchivePanel)
};
} // namespace talvor
